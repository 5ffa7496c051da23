/*
 * Paces threads by the steady clock, so changes to the wall time do not move deadlines.
 */
#include "RealFrameClock.h"

#include <chrono>

namespace libwebrtc::video {

namespace {
using Steady = std::chrono::steady_clock;
}

int64_t RealFrameClock::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count();
}

bool RealFrameClock::SleepUntil(int64_t deadlineUs, std::stop_token stop) {
  // NowUs() counts from the same steady epoch, so its values plus an offset are valid deadlines
  // here.
  const Steady::time_point deadline{std::chrono::microseconds(deadlineUs)};
  std::unique_lock lock(mutex_);
  // Only a stop ends the wait early.
  stopped_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

} // namespace libwebrtc::video
