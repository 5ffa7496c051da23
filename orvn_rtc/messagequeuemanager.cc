/*
 * Keeps raw pointers to the live queues behind one mutex. A queue adds itself on registration and
 * removes itself on teardown, and a dying handler has its messages collected from each listed
 * queue.
 */
#include "orvn_rtc/messagequeuemanager.h"

#include <algorithm>

#include "orvn_rtc/messagequeue.h"

namespace orvn_rtc {

MessageQueueManager& MessageQueueManager::instance() {
  static MessageQueueManager* const manager = new MessageQueueManager;
  return *manager;
}

void MessageQueueManager::add(MessageQueue* queue) {
  MessageQueueManager& self = instance();
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.queues_.push_back(queue);
}

void MessageQueueManager::remove(MessageQueue* queue) {
  MessageQueueManager& self = instance();
  // Waits for a clearHandler() in progress, so that a queue is not torn down while the loop there
  // still uses it.
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.queues_.erase(std::remove(self.queues_.begin(), self.queues_.end(), queue), self.queues_.end());
}

void MessageQueueManager::clearHandler(MessageHandler* handler) {
  MessageQueueManager& self = instance();
  MessageList removed;
  {
    std::lock_guard<std::mutex> lock(self.mutex_);
    for (MessageQueue* queue : self.queues_) queue->clear(handler, kMessageIdAny, &removed);
  }
  // Payload destructors run without the manager's lock: one of them may
  // destroy another handler.
  for (Message& msg : removed) msg.discardData();
}

}  // namespace orvn_rtc
