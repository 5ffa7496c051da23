// A thread that runs posted tasks one after another, in posting order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace libwebrtc::runtime {

class TaskQueue {
 public:
  explicit TaskQueue(std::string name);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // False once the queue is stopped; the task is then dropped.
  bool post(std::function<void()> task);
  // Waits until every task posted before has run; false when stopped first.
  // Must not be called on the queue's own thread.
  bool flush();
  // Drops the tasks not yet run and joins the thread. Idempotent; from the
  // queue's own thread it only marks the queue stopped (the thread ends after
  // the current task and is joined by the next stop from elsewhere).
  void stop();
  bool running() const;
  bool isCurrent() const;

 private:
  void run();

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> tasks_;
  uint64_t posted_ = 0;
  uint64_t finished_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace libwebrtc::runtime
