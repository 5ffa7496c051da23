/*
 * Runs one epoll loop on its own thread and serves watched descriptors and posted tasks from it.
 * Callers register handlers or queue tasks under mutex_, and an eventfd in the same epoll set
 * wakes the loop for a new task or a stop. A round runs the ready handlers first and then the
 * queued tasks, with mutex_ released during the calls so that they may add, remove or post.
 * joinMutex_ guards starting and joining the thread, and is taken before mutex_ where both are
 * held.
 */
#include "transport/NetworkThread.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/Log.h"
#include "runtime/Runtime.h"

namespace libwebrtc::transport {

namespace {
// Watch ids start at 1, so 0 is free to mark the eventfd here and to mean "no handler" in
// inFlight_.
constexpr uint64_t kWakeId = 0;
} // namespace

NetworkThread::NetworkThread(std::string name) : name_(std::move(name)) {}

NetworkThread::~NetworkThread() {
  stop();
  std::lock_guard join(joinMutex_);
  // stop() returns without joining when the loop has already ended by itself, and destroying a
  // std::thread that is still joinable terminates the process.
  if (thread_.joinable()) thread_.join();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

NetworkThread& NetworkThread::engine() {
  static NetworkThread thread("network");
  static const bool registered = [] {
    runtime::Runtime::instance().addService([] { thread.start(); }, [] { thread.stop(); });
    return true;
  }();
  (void)registered;
  return thread;
}

bool NetworkThread::start() {
  std::lock_guard join(joinMutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return true;
  }
  // A loop that was asked to end from inside is joined before a new one starts.
  if (thread_.joinable()) thread_.join();
  if (epollFd_ < 0) epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wakeFd_ < 0) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ >= 0 && wakeFd_ >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kWakeId;
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    }
  }
  if (epollFd_ < 0 || wakeFd_ < 0) {
    runtime::log(kError, "network thread: cannot create its event loop");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Set before the thread exists, so that add and post succeed as soon as start returns and run
    // does not see the previous stop.
    running_ = true;
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void NetworkThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    tasks_.clear();
  }
  wake();
  // Joining itself would deadlock, so the thread stays joinable until the next start or the
  // destructor.
  if (isCurrent()) return;
  std::lock_guard join(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

bool NetworkThread::running() const {
  std::lock_guard lock(mutex_);
  return running_ && !stopping_;
}

bool NetworkThread::isCurrent() const {
  std::lock_guard lock(mutex_);
  return running_ && id_ == std::this_thread::get_id();
}

bool NetworkThread::add(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return false;
  std::lock_guard lock(mutex_);
  if (!running_ || stopping_ || idByFd_.contains(fd)) return false;
  const uint64_t id = nextId_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  // The event may fire before the maps are filled, but run looks the id up under mutex_, which is
  // held here until both entries exist.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  watches_.emplace(id, std::make_shared<Watch>(Watch{fd, std::move(onReadable)}));
  idByFd_.emplace(fd, id);
  return true;
}

void NetworkThread::remove(int fd) {
  std::shared_ptr<Watch> gone;  // the handler is destroyed outside the lock
  std::unique_lock lock(mutex_);
  const auto it = idByFd_.find(fd);
  if (it == idByFd_.end()) return;
  const uint64_t id = it->second;
  idByFd_.erase(it);
  auto w = watches_.find(id);
  gone = std::move(w->second);
  watches_.erase(w);
  if (epollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  // Handlers run only on the loop, so on the loop nothing else can be in flight.
  if (id_ == std::this_thread::get_id()) return;
  // Ids are not reused, so the wait also ends rightly when the loop has moved on to another
  // watch's handler.
  idle_.wait(lock, [&] { return inFlight_ != id; });
  lock.unlock();
}

bool NetworkThread::post(std::function<void()> task) {
  if (!task) return false;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake();
  return true;
}

void NetworkThread::wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

void NetworkThread::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void NetworkThread::run() {
  {
    std::lock_guard lock(mutex_);
    id_ = std::this_thread::get_id();
  }
  // Linux refuses thread names longer than 15 characters plus the terminator.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::vector<epoll_event> events(64);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    const int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      runtime::log(kError, "network thread: its event loop failed");
      break;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
      if (id == kWakeId) {
        uint64_t count = 0;
        // Resets the counter to zero; otherwise the level-triggered eventfd would keep epoll_wait
        // returning at once.
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
        continue;
      }
      std::shared_ptr<Watch> watch;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Removed by an earlier handler of this round: the event is stale.
        const auto it = watches_.find(id);
        if (it == watches_.end()) continue;
        // The shared copy keeps the handler alive while it runs, even if it removes its own watch.
        watch = it->second;
        inFlight_ = id;
      }
      watch->handler();
      {
        std::lock_guard lock(mutex_);
        inFlight_ = 0;
      }
      idle_.notify_all();
    }
    runTasks();
  }
  std::lock_guard lock(mutex_);
  // Reached after an epoll failure too, so add and post return false from then on.
  running_ = false;
  inFlight_ = 0;
  tasks_.clear();
  id_ = {};
  idle_.notify_all();
}

} // namespace libwebrtc::transport
