#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "orvn_rtc/clock.h"
#include "orvn_rtc/message.h"
#include "orvn_rtc/sigslot.h"
#include "orvn_rtc/socketserver.h"

namespace orvn_rtc {

using MessageList = std::list<Message>;

// An entry of the delayed set: earlier trigger first, equal triggers in
// posting order.
struct DelayedMessage {
  int64_t triggerMs = 0;
  uint32_t sequence = 0;
  Message message;
};

// Carries messages from any thread to the one consumer that calls get() and
// dispatch(). Immediate messages are delivered in posting order; a delayed
// message joins the end of the immediate ones when it falls due.
class MessageQueue {
 public:
  static constexpr int kForever = -1;
  // A time-sensitive message taken later than this after posting is logged.
  static constexpr int64_t kMaxMessageLatencyMs = 150;
  // A handler running at least this long is logged.
  static constexpr int64_t kSlowDispatchMs = 50;

  // The socket server is not owned.
  explicit MessageQueue(SocketServer* socketServer, const Clock& clock = systemClock());
  explicit MessageQueue(std::unique_ptr<SocketServer> socketServer, const Clock& clock = systemClock());
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  virtual ~MessageQueue();

  sigslot::signal0<sigslot::single_threaded> signalQueueDestroyed;

  // After quit, posts are dropped and get() returns false once the messages
  // already waiting are taken.
  virtual void quit();
  virtual bool isQuitting();
  virtual void restart();

  // Consumer side. Takes the next due message, waiting up to `waitMs`
  // (-1: until one is due or the queue quits).
  virtual bool get(Message& msg, int waitMs = kForever, bool processIo = true);
  // get() and keep the message for the next get().
  virtual bool peek(Message& msg, int waitMs = 0);

  // Any thread. Each post takes ownership of `data`, also when it drops it.
  virtual void post(const Location& from, MessageHandler* handler, uint32_t id = 0,
                    MessageData* data = nullptr, bool timeSensitive = false);
  virtual void postDelayed(const Location& from, int delayMs, MessageHandler* handler,
                           uint32_t id = 0, MessageData* data = nullptr);
  virtual void postAt32(const Location& from, uint32_t triggerMs, MessageHandler* handler,
                        uint32_t id = 0, MessageData* data = nullptr);
  virtual void postAt(const Location& from, int64_t triggerMs, MessageHandler* handler,
                      uint32_t id = 0, MessageData* data = nullptr);

  // Removes the messages of `handler` (null: any) with `id` (kMessageIdAny:
  // any). They go to `removed` when given, else their payloads are deleted.
  virtual void clear(MessageHandler* handler, uint32_t id = kMessageIdAny, MessageList* removed = nullptr);

  // Hands the message to its handler, which owns the payload from then on.
  virtual void dispatch(Message& msg);

  virtual void receiveSends();

  // 0 when a message is ready, else milliseconds to the first delayed
  // trigger (never negative); -1 when nothing waits.
  virtual int getDelay();

  SocketServer* socketServer() { return socketServer_; }
  const Clock& clock() const { return clock_; }
  void wakeUpSocketServer();

  // Joins the process-wide list of live queues, so that dying handlers drop
  // their messages here too. Runs once.
  void registerQueue();

 protected:
  // Leaves the list of live queues and drops every message. Runs once; the
  // most derived destructor must call it so that its own clear() runs.
  void unregisterQueue();

  static bool matches(const Message& msg, const MessageHandler* handler, uint32_t id) {
    return (handler == nullptr || handler == msg.handler) && (id == kMessageIdAny || id == msg.messageId);
  }

  // Guards the queue's messages; Thread adds its send list.
  std::mutex lock_;

 private:
  void doDelayPost(const Location& from, int64_t triggerMs, MessageHandler* handler, uint32_t id,
                   MessageData* data);
  void clearLocked(MessageHandler* handler, uint32_t id, MessageList& sink);

  bool peekKeep_ = false;
  Message peekedMessage_;
  std::deque<Message> messages_;
  std::vector<DelayedMessage> delayedMessages_;  // a heap, see laterThan
  uint32_t nextSequence_ = 0;

  bool initialized_ = false;
  bool destroyed_ = false;
  std::atomic<bool> stopping_{false};

  const Clock& clock_;
  SocketServer* socketServer_;
  std::unique_ptr<SocketServer> ownedSocketServer_;
};

}  // namespace orvn_rtc
