#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "orvn_rtc/event.h"
#include "orvn_rtc/messagequeue.h"

namespace orvn_rtc {

// An operating-system thread that runs get-and-dispatch on its own queue until
// it quits, or a stand-in for a thread it did not create (wrapCurrent). Also
// offers synchronous sends between threads.
class Thread : public MessageQueue {
 public:
  // Over a NullSocketServer of its own.
  Thread();
  explicit Thread(std::unique_ptr<SocketServer> socketServer, const Clock& clock = systemClock());
  // Quits, joins, drops every pending message and releases waiting senders.
  // Must not run on the thread itself.
  ~Thread() override;

  // The Thread standing for the calling thread, or null.
  static Thread* current();
  // The calling thread's slot. The first call in the process wraps the
  // calling thread in a Thread that lives until the process ends.
  static Thread*& currentThreadSlot();

  void clear(MessageHandler* handler, uint32_t id = kMessageIdAny, MessageList* removed = nullptr) override;
  void receiveSends() override;

  virtual bool isCurrent() const;
  // quit() then join(); senders still waiting are released.
  virtual void stop();
  // Dispatches for `milliseconds` (-1: until quit). False once the queue quits.
  virtual bool processMessages(int milliseconds);
  virtual void run();
  // Runs the handler on this thread and waits for it. Takes ownership of
  // `data`: a send to a quitting thread, or one released by clear() or stop()
  // before it ran, deletes it.
  virtual void send(const Location& from, MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);

  // Name of the operating-system thread (15 characters are kept); set before start().
  void setName(std::string name) { name_ = std::move(name); }
  // True once a thread runs the queue. A thread told to quit but not joined
  // yet is joined and replaced. False when the operating-system thread cannot
  // be created, when this object stands for a thread it did not create, or
  // when called on the quitting thread itself.
  bool start();
  void join();
  // Makes this object stand for the calling thread. False when it already
  // stands for a thread.
  bool wrapCurrent();
  // Serves the sends that `source` (null: any thread) waits on.
  void receiveSendsFromThread(const Thread* source);

  bool isRunning() const { return running_.isSet(); }
  // Kernel id of the thread, 0 while none runs.
  uint32_t threadId() const { return threadId_; }

 protected:
  // Quits, joins, leaves the current-thread slot and the list of live queues.
  // A subclass calls it first in its destructor: once the subclass part is
  // gone, another thread destroying a handler must no longer reach this queue.
  void shutDown();

 private:
  // Lives in the sender's frame until `ready` is set. It has its own mutex
  // so that a released sender never touches this thread again: the thread
  // may be destroyed right after releasing it.
  struct SendState {
    std::mutex mutex;
    bool ready = false;
  };
  struct SendEntry {
    Thread* source;
    Message message;
    SendState* state;
  };

  static void finishSend(const SendEntry& entry);

  void threadEntry();
  // Under lock_: removes the matching sends into `sink` and lets their senders go.
  void releaseSendsLocked(MessageHandler* handler, uint32_t id, MessageList& sink);
  void releaseAllSends();

  std::list<SendEntry> sendList_;
  // Whether sendList_ has entries: written under lock_, read without it so
  // that the dispatch loop takes the lock only when a send waits. A sender
  // wakes the thread after adding, and the wake-up makes the entry visible.
  std::atomic<bool> hasSends_{false};
  Event running_;
  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  bool owned_ = true;
  std::string name_ = "orvn-thread";
};

// Stands for a thread without a Thread for the length of one synchronous send.
class AutoThread final : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;
};

}  // namespace orvn_rtc
