// What one side of an ICE benchmark waits for: its gathering done and the
// moment ICE completed (the nominated pair), noted from the engine's threads
// and waited for by the benchmark's with a watchdog; and how the ICE
// benchmarks sum up their times.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BenchFail.h"

namespace mediabench {

using Clock = std::chrono::steady_clock;

class IceProgress {
 public:
  void gathered() {
    note([this] { gathered_ = true; });
  }
  // Each report of completion moves the moment on.
  void completed() {
    note([this] { completed_ = Clock::now(); });
  }
  bool waitGathered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWatchdog, [this] { return gathered_; });
  }
  std::optional<Clock::time_point> waitCompleted() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWatchdog, [this] { return completed_.has_value(); });
    return completed_;
  }

 private:
  template <typename Fn>
  void note(Fn fn) {
    {
      std::lock_guard lock(mutex_);
      fn();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gathered_ = false;
  std::optional<Clock::time_point> completed_;
};

// "median .. ms, p90 .. ms, worst .. ms" of the times in milliseconds.
inline std::string spread(std::vector<double> ms) {
  if (ms.empty()) return "no times";
  std::sort(ms.begin(), ms.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.1f ms, p90 %.1f ms, worst %.1f ms", ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back());
  return text;
}

}  // namespace mediabench
