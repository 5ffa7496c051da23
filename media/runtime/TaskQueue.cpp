#include "runtime/TaskQueue.h"

#include <pthread.h>

namespace libwebrtc::runtime {

TaskQueue::TaskQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
  // Named from here, so the name is there as soon as the constructor returns.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

TaskQueue::~TaskQueue() {
  stop();
  // Only when the last owner let go from inside one of the queue's own tasks.
  if (thread_.joinable()) thread_.detach();
}

bool TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    ++posted_;
  }
  wake_.notify_one();
  return true;
}

bool TaskQueue::flush() {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  const uint64_t target = posted_;
  done_.wait(lock, [&] { return stopping_ || finished_ >= target; });
  return finished_ >= target;
}

void TaskQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  done_.notify_all();
  if (!isCurrent() && thread_.joinable()) thread_.join();
  // `dropped` is destroyed here, outside the lock and after the thread ended.
}

bool TaskQueue::running() const {
  std::lock_guard lock(mutex_);
  return !stopping_;
}

bool TaskQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void TaskQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    task = nullptr;
    {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    done_.notify_all();
  }
}

} // namespace libwebrtc::runtime
