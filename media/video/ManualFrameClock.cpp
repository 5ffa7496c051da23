/*
 * A hand-driven clock: Advance() wakes the sleepers, which recheck their deadlines and count
 * themselves again if they must go on waiting, so WaitForSleepers() can tell when threads have
 * settled.
 */
#include "orvane_media_testing_video.h"

namespace libwebrtc::testing {

int64_t ManualFrameClock::NowUs() {
  std::lock_guard lock(mutex_);
  return nowUs_;
}

bool ManualFrameClock::SleepUntil(int64_t deadlineUs, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  uint64_t counted = ~uint64_t{0};
  while (nowUs_ < deadlineUs) {
    if (stop.stop_requested()) return false;
    // Counts this thread once per epoch; Advance() zeroes sleepers_, so a thread still short of
    // its deadline must register again.
    if (counted != epoch_) {
      counted = epoch_;
      ++sleepers_;
      sleeping_.notify_all();
    }
    moved_.wait(lock, stop, [&] { return epoch_ != counted; });
  }
  return !stop.stop_requested();
}

void ManualFrameClock::Advance(std::chrono::microseconds step) {
  std::lock_guard lock(mutex_);
  nowUs_ += step.count();
  ++epoch_;
  sleepers_ = 0;
  moved_.notify_all();
}

bool ManualFrameClock::WaitForSleepers(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return sleeping_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

} // namespace libwebrtc::testing
