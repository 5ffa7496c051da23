#pragma once

#include <mutex>
#include <vector>

namespace orvn_rtc {

class MessageHandler;
class MessageQueue;

// Process-wide list of live queues, so that a dying handler can be removed
// from all of them. Lock order: the manager before any queue.
class MessageQueueManager {
 public:
  static void add(MessageQueue* queue);
  static void remove(MessageQueue* queue);
  // Drops every pending message for `handler` from every live queue and
  // deletes the payloads.
  static void clearHandler(MessageHandler* handler);

 private:
  MessageQueueManager() = default;
  // Never destroyed, so registration works in any static construction or
  // destruction order.
  static MessageQueueManager& instance();

  std::mutex mutex_;
  std::vector<MessageQueue*> queues_;
};

}  // namespace orvn_rtc
