/*
 * Moves messages from posting threads to a single consumer. Posts go to the immediate list or to a
 * heap ordered by trigger time, both under lock_, and then wake the socket server. get() shifts
 * due entries from the heap to the list, takes the front one, and otherwise sleeps in the socket
 * server. Messages carry raw payload pointers, so a path that drops a message must also delete its
 * payload or hand it on.
 */
#include "orvn_rtc/messagequeue.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "logging/Logger.h"
#include "orvn_rtc/messagehandler.h"
#include "orvn_rtc/messagequeuemanager.h"

namespace orvn_rtc {

namespace {

// Heap order: std::*_heap keep the greatest on top, so "greater" is "later".
bool laterThan(const DelayedMessage& a, const DelayedMessage& b) {
  // The smallest trigger ends up on top; with equal triggers, sequence 3 comes before sequence 4,
  // which keeps posting order.
  if (a.triggerMs != b.triggerMs) return a.triggerMs > b.triggerMs;
  return a.sequence > b.sequence;
}

int toWaitMs(int64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

}  // namespace

MessageQueue::MessageQueue(SocketServer* socketServer, const Clock& clock)
    : clock_(clock), socketServer_(socketServer) {
  socketServer_->setMessageQueue(this);
}

MessageQueue::MessageQueue(std::unique_ptr<SocketServer> socketServer, const Clock& clock)
    : clock_(clock), socketServer_(socketServer.get()), ownedSocketServer_(std::move(socketServer)) {
  socketServer_->setMessageQueue(this);
}

MessageQueue::~MessageQueue() { unregisterQueue(); }

void MessageQueue::registerQueue() {
  if (initialized_) return;
  initialized_ = true;
  MessageQueueManager::add(this);
}

// Leaving the manager's list first keeps clearHandler() from reaching this queue while it is torn
// down. The socket server must still exist for the last call. destroyed_ makes the base
// destructor's call a no-op when a derived destructor has already made it.
void MessageQueue::unregisterQueue() {
  if (destroyed_) return;
  destroyed_ = true;
  signalQueueDestroyed();
  if (initialized_) MessageQueueManager::remove(this);
  clear(nullptr, kMessageIdAny, nullptr);
  socketServer_->setMessageQueue(nullptr);
}

void MessageQueue::wakeUpSocketServer() { socketServer_->wakeUp(); }

void MessageQueue::quit() {
  stopping_ = true;
  wakeUpSocketServer();
}

bool MessageQueue::isQuitting() { return stopping_; }

void MessageQueue::restart() { stopping_ = false; }

bool MessageQueue::peek(Message& msg, int waitMs) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (peekKeep_) {
      msg = peekedMessage_;
      return true;
    }
  }
  if (!get(msg, waitMs)) return false;
  std::lock_guard<std::mutex> lock(lock_);
  // Both copies hold the same payload pointer. The queue keeps ownership until get() hands the
  // message out, so a peeking caller must not delete it.
  peekedMessage_ = msg;
  peekKeep_ = true;
  return true;
}

bool MessageQueue::get(Message& msg, int waitMs, bool processIo) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (peekKeep_) {
      msg = std::exchange(peekedMessage_, Message());
      peekKeep_ = false;
      return true;
    }
  }

  const int64_t start = clock_.timeMillis();
  int64_t now = start;
  for (;;) {
    receiveSends();

    int64_t nextDelay = kForever;
    std::unique_lock<std::mutex> lock(lock_);
    // Due delayed messages queue up behind the immediate ones already waiting.
    while (!delayedMessages_.empty()) {
      DelayedMessage& first = delayedMessages_.front();
      if (now < first.triggerMs) {
        nextDelay = first.triggerMs - now;
        break;
      }
      // Copied before pop_heap, which moves the entry that first refers to. With now at 1000,
      // triggers 990 and 1000 move over, while 1040 stays and gives a nextDelay of 40.
      messages_.push_back(first.message);
      std::pop_heap(delayedMessages_.begin(), delayedMessages_.end(), laterThan);
      delayedMessages_.pop_back();
    }

    while (!messages_.empty()) {
      msg = messages_.front();
      messages_.pop_front();
      // Released before discardData(), since a payload destructor that posted to this queue would
      // otherwise block on lock_.
      lock.unlock();
      if (msg.deadline != 0 && now > msg.deadline) {
        // A message posted at 1000 has deadline 1150; taken at 1200, it logs 50 + 150 = 200 ms
        // since posting.
        ORVN_LOG(Orvane::LogLevel::Warning, "id: " << msg.messageId << "  delay: " << (now - msg.deadline + kMaxMessageLatencyMs) << "ms");
      }
      if (msg.messageId != kMessageIdDispose) return true;
      msg.discardData();
      msg = Message();
      lock.lock();
    }
    lock.unlock();

    // Tested only once the list is empty, so that messages already due are still delivered after
    // quit().
    if (isQuitting()) return false;

    int64_t waitNext = nextDelay;
    if (waitMs != kForever) {
      // With waitMs 100, start 1000 and now 1030, 70 ms remain; a delayed message due in 20 ms
      // shortens the wait to 20.
      waitNext = std::max<int64_t>(waitMs - (now - start), 0);
      if (nextDelay != kForever && nextDelay < waitNext) waitNext = nextDelay;
    }
    if (!socketServer_->wait(waitNext == kForever ? kForever : toWaitMs(waitNext), processIo)) return false;

    now = clock_.timeMillis();
    // A waitMs of 0 thus allows a single pass; a message that falls due during the final wait
    // stays queued for the next get().
    if (waitMs != kForever && now - start >= waitMs) return false;
  }
}

void MessageQueue::post(const Location& from, MessageHandler* handler, uint32_t id, MessageData* data,
                        bool timeSensitive) {
  Message msg{from, handler, id, data, 0};
  if (isQuitting()) {
    msg.discardData();
    return;
  }
  if (timeSensitive) msg.deadline = clock_.timeMillis() + kMaxMessageLatencyMs;
  {
    std::lock_guard<std::mutex> lock(lock_);
    messages_.push_back(msg);
  }
  wakeUpSocketServer();
}

void MessageQueue::postDelayed(const Location& from, int delayMs, MessageHandler* handler, uint32_t id,
                               MessageData* data) {
  doDelayPost(from, clock_.timeMillis() + delayMs, handler, id, data);
}

void MessageQueue::postAt32(const Location& from, uint32_t triggerMs, MessageHandler* handler, uint32_t id,
                            MessageData* data) {
  doDelayPost(from, static_cast<int64_t>(triggerMs), handler, id, data);
}

void MessageQueue::postAt(const Location& from, int64_t triggerMs, MessageHandler* handler, uint32_t id,
                          MessageData* data) {
  doDelayPost(from, triggerMs, handler, id, data);
}

void MessageQueue::doDelayPost(const Location& from, int64_t triggerMs, MessageHandler* handler, uint32_t id,
                               MessageData* data) {
  Message msg{from, handler, id, data, 0};
  if (isQuitting()) {
    msg.discardData();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    delayedMessages_.push_back(DelayedMessage{triggerMs, nextSequence_++, msg});
    std::push_heap(delayedMessages_.begin(), delayedMessages_.end(), laterThan);
  }
  // Needed even for a future trigger: a consumer sleeping for 500 ms has to recompute its wait
  // when this message is due in 20.
  wakeUpSocketServer();
}

void MessageQueue::clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  MessageList doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    clearLocked(handler, id, removed ? *removed : doomed);
  }
  // Payload destructors never run under the lock.
  for (Message& msg : doomed) msg.discardData();
}

// Compacts both containers in place: clearing A from A, B, A, C leaves B, C and erases the
// two-entry tail. Erasing deletes no payload, because sink now holds the pointers. The caller must
// hold lock_.
void MessageQueue::clearLocked(MessageHandler* handler, uint32_t id, MessageList& sink) {
  if (peekKeep_ && matches(peekedMessage_, handler, id)) {
    sink.push_back(std::exchange(peekedMessage_, Message()));
    peekKeep_ = false;
  }

  auto keep = messages_.begin();
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (matches(*it, handler, id)) {
      sink.push_back(*it);
    } else {
      *keep++ = *it;
    }
  }
  messages_.erase(keep, messages_.end());

  auto keepDelayed = delayedMessages_.begin();
  for (auto it = delayedMessages_.begin(); it != delayedMessages_.end(); ++it) {
    if (matches(it->message, handler, id)) {
      sink.push_back(it->message);
    } else {
      *keepDelayed++ = *it;
    }
  }
  delayedMessages_.erase(keepDelayed, delayedMessages_.end());
  // Filtering can break the heap order that get() and push_heap rely on.
  std::make_heap(delayedMessages_.begin(), delayedMessages_.end(), laterThan);
}

void MessageQueue::dispatch(Message& msg) {
  const int64_t start = clock_.timeMillis();
  msg.handler->onMessage(msg);
  const int64_t took = clock_.timeMillis() - start;
  if (took >= kSlowDispatchMs) {
    ORVN_LOG(Orvane::LogLevel::Info, "Message took " << took << "ms to dispatch.");
  }
}

void MessageQueue::receiveSends() {}

int MessageQueue::getDelay() {
  std::lock_guard<std::mutex> lock(lock_);
  if (peekKeep_ || !messages_.empty()) return 0;
  if (delayedMessages_.empty()) return kForever;
  return toWaitMs(std::max<int64_t>(delayedMessages_.front().triggerMs - clock_.timeMillis(), 0));
}

}  // namespace orvn_rtc
