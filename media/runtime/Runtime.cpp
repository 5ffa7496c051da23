/*
 * Counts Initialize and Terminate calls and does the real work only on the first and the last.
 * `lifecycle_` is held through whole starts and stops, while `mutex_` guards the count and lists
 * just briefly, so callbacks and tasks can still use newQueue and initialized. `lifecycle_` is
 * taken before `mutex_`.
 */
#include "runtime/Runtime.h"

#include "runtime/Log.h"

namespace libwebrtc::runtime {

Runtime& Runtime::instance() {
  static Runtime runtime;
  return runtime;
}

bool Runtime::initialize() {
  {
    // A concurrent second caller waits here until the services have started. Start and stop
    // callbacks must not call initialize, terminate or addService, as this mutex is not recursive.
    std::lock_guard life(lifecycle_);
    std::vector<Service> services;
    {
      std::lock_guard lock(mutex_);
      if (count_++ > 0) return true;
      services = services_;
    }
    for (auto& s : services) s.start();
  }
  // Logged after `lifecycle_` is released, so the log handler does not run under it.
  log(kInfo, "media engine started");
  return true;
}

void Runtime::terminate() {
  {
    std::lock_guard life(lifecycle_);
    std::vector<std::weak_ptr<TaskQueue>> queues;
    std::vector<Service> services;
    {
      std::lock_guard lock(mutex_);
      // A terminate without a matching initialize is ignored, so the count cannot go negative.
      if (count_ == 0 || --count_ > 0) return;
      queues.swap(queues_);
      services = services_;
    }
    for (auto& weak : queues) {
      // stop joins the queue's thread, so it runs without `mutex_`; a running task may need that
      // mutex to finish.
      if (auto queue = weak.lock()) queue->stop();
    }
    for (auto it = services.rbegin(); it != services.rend(); ++it) it->stop();
  }
  log(kInfo, "media engine stopped");
}

bool Runtime::initialized() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

std::shared_ptr<TaskQueue> Runtime::newQueue(const std::string& name) {
  auto queue = std::make_shared<TaskQueue>(name);
  std::lock_guard lock(mutex_);
  // The count is checked under the mutex that terminate uses to take the list, so a new queue is
  // either on that list or stopped here. The caller gets a non-null queue in both cases, but a
  // stopped one refuses posts.
  if (count_ == 0) {
    queue->stop();
    return queue;
  }
  std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
  queues_.push_back(queue);
  return queue;
}

void Runtime::addService(std::function<void()> start, std::function<void()> stop) {
  std::lock_guard life(lifecycle_);
  bool running;
  {
    std::lock_guard lock(mutex_);
    services_.push_back({start, std::move(stop)});
    running = count_ > 0;
  }
  // A service added while the engine runs missed the first initialize, so it is started now.
  // `lifecycle_` keeps a terminate from stopping it before this start has returned.
  if (running) start();
}

} // namespace libwebrtc::runtime
