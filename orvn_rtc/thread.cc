#include "orvn_rtc/thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "orvn_rtc/messagehandler.h"
#include "orvn_rtc/nullsocketserver.h"
#include "platform/LibraryThread.h"

namespace orvn_rtc {

namespace {

thread_local Thread* currentThread = nullptr;

// Blocks SIGPIPE on the calling thread while it lives, so that threads
// created meanwhile inherit the block: a write to a closed socket on a
// library thread must not end the host.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

Thread::Thread() : Thread(std::make_unique<NullSocketServer>()) {}

Thread::Thread(std::unique_ptr<SocketServer> socketServer, const Clock& clock)
    : MessageQueue(std::move(socketServer), clock), running_(true, false) {
  registerQueue();
}

Thread::~Thread() { shutDown(); }

void Thread::shutDown() {
  quit();
  join();
  if (currentThread == this) currentThread = nullptr;
  unregisterQueue();
}

Thread* Thread::current() { return currentThread; }

Thread*& Thread::currentThreadSlot() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never freed: it stands for the first host thread until the process ends.
    auto* wrapper = new Thread;
    wrapper->wrapCurrent();
  });
  return currentThread;
}

bool Thread::isCurrent() const { return currentThread == this; }

bool Thread::start() {
  if (!owned_) return false;
  if (running_.isSet()) {
    if (!isQuitting()) return true;
    // Told to quit but never joined: its thread ends (or has ended) without
    // running anything more, so reap it and start a fresh one.
    if (isCurrent()) return false;
    join();
  }
  restart();
  currentThreadSlot();
  {
    SigpipeBlock block;
    try {
      thread_ = std::thread([this] { threadEntry(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  // The new thread signals once it has recorded its id.
  running_.wait(Event::kForever);
  return true;
}

void Thread::threadEntry() {
  currentThread = this;
  Orvane::prepareLibraryThread(name_.c_str());
  threadId_ = static_cast<uint32_t>(gettid());
  running_.set();
  run();
  // run() ends once the queue quits; a send that slipped in after the last
  // look at the send list would otherwise wait for ever.
  if (isQuitting()) releaseAllSends();
  currentThread = nullptr;
}

void Thread::run() {
  Message msg;
  while (get(msg, kForever, true)) dispatch(msg);
}

bool Thread::processMessages(int milliseconds) {
  const int64_t end = milliseconds == kForever ? 0 : clock().timeMillis() + milliseconds;
  int remaining = milliseconds;
  for (;;) {
    Message msg;
    if (!get(msg, remaining, true)) return !isQuitting();
    dispatch(msg);
    if (milliseconds != kForever) {
      const int64_t left = end - clock().timeMillis();
      if (left < 0) return true;
      remaining = static_cast<int>(left);
    }
  }
}

void Thread::join() {
  if (!running_.isSet()) return;
  // A wrapped thread is not ours to wait for.
  if (owned_ && thread_.joinable()) thread_.join();
  threadId_ = 0;
  running_.reset();
}

void Thread::stop() {
  quit();
  join();
  releaseAllSends();
}

bool Thread::wrapCurrent() {
  if (running_.isSet()) return false;
  threadId_ = static_cast<uint32_t>(gettid());
  owned_ = false;
  running_.set();
  currentThread = this;
  return true;
}

void Thread::send(const Location& from, MessageHandler* handler, uint32_t id, MessageData* data) {
  Message msg{from, handler, id, data, 0};
  if (isQuitting()) {
    msg.discardData();
    return;
  }
  if (isCurrent()) {
    handler->onMessage(msg);
    return;
  }

  std::optional<AutoThread> autoThread;
  Thread* caller = current();
  if (caller == nullptr) caller = &autoThread.emplace();

  SendState state;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Checked under the lock: once the thread has quit and released its
    // senders, nothing may join the list.
    if (isQuitting()) {
      msg.discardData();
      return;
    }
    sendList_.push_back(SendEntry{caller, msg, &state});
    hasSends_ = true;
    // Woken under the lock, so a destruction that releases us cannot finish first.
    wakeUpSocketServer();
  }

  bool waited = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.ready) break;
    }
    // Serve what this thread sends us meanwhile, so that two threads sending
    // to each other cannot block each other.
    caller->receiveSendsFromThread(this);
    caller->socketServer()->wait(kForever, true);
    waited = true;
  }
  // Our waits may have taken a wake-up meant for the caller's own queue.
  if (waited) caller->wakeUpSocketServer();
}

void Thread::finishSend(const SendEntry& entry) {
  // The sender reads `ready` under this mutex and may return as soon as it
  // sees it, so it is woken before the mutex is released.
  std::lock_guard<std::mutex> lock(entry.state->mutex);
  entry.state->ready = true;
  entry.source->wakeUpSocketServer();
}

void Thread::receiveSends() { receiveSendsFromThread(nullptr); }

void Thread::receiveSendsFromThread(const Thread* source) {
  if (!hasSends_) return;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    auto it = std::find_if(sendList_.begin(), sendList_.end(),
                           [source](const SendEntry& e) { return source == nullptr || e.source == source; });
    if (it == sendList_.end()) return;
    SendEntry entry = *it;
    sendList_.erase(it);
    hasSends_ = !sendList_.empty();
    lock.unlock();
    try {
      entry.message.handler->onMessage(entry.message);
    } catch (...) {
      // A throwing handler must not leave its sender waiting for ever.
      finishSend(entry);
      throw;
    }
    finishSend(entry);
    lock.lock();
  }
}

void Thread::releaseSendsLocked(MessageHandler* handler, uint32_t id, MessageList& sink) {
  for (auto it = sendList_.begin(); it != sendList_.end();) {
    if (!matches(it->message, handler, id)) {
      ++it;
      continue;
    }
    sink.push_back(it->message);
    finishSend(*it);
    it = sendList_.erase(it);
  }
  hasSends_ = !sendList_.empty();
}

void Thread::releaseAllSends() {
  MessageList doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    releaseSendsLocked(nullptr, kMessageIdAny, doomed);
  }
  for (Message& msg : doomed) msg.discardData();
}

void Thread::clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  MessageList doomed;
  MessageList& sink = removed ? *removed : doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    releaseSendsLocked(handler, id, sink);
  }
  MessageQueue::clear(handler, id, &sink);
  for (Message& msg : doomed) msg.discardData();
}

AutoThread::AutoThread() : Thread() {
  if (currentThread == nullptr) currentThread = this;
}

AutoThread::~AutoThread() { shutDown(); }

}  // namespace orvn_rtc
