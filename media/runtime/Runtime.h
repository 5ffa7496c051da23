// Process-wide state behind LibWebRTC::Initialize/Terminate: the start count
// and every engine thread, so the last Terminate can stop and join them all.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/TaskQueue.h"

namespace libwebrtc::runtime {

class Runtime {
 public:
  static Runtime& instance();

  bool initialize();
  void terminate();
  bool initialized() const;

  // A new task thread; the last terminate stops it at the latest.
  std::shared_ptr<TaskQueue> newQueue(const std::string& name);

  // Parts of the engine that run threads of their own register a start and a
  // stop; starts run at the first Initialize, stops (in reverse) at the last Terminate.
  void addService(std::function<void()> start, std::function<void()> stop);

 private:
  Runtime() = default;

  struct Service {
    std::function<void()> start;
    std::function<void()> stop;
  };

  std::mutex lifecycle_;  // serialises initialize and terminate
  mutable std::mutex mutex_;
  int count_ = 0;
  std::vector<std::weak_ptr<TaskQueue>> queues_;
  std::vector<Service> services_;
};

} // namespace libwebrtc::runtime
