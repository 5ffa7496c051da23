/*
 * Supplies monotonic time by cutting a steady_clock reading to whole milliseconds, scaling it to
 * nanoseconds and letting one shared clock object divide it back.
 */
#include "orvn_rtc/clock.h"

#include <chrono>

namespace orvn_rtc {

namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;

class SystemClock final : public Clock {
 public:
  int64_t timeMillis() const override { return timeNanos() / kNanosPerMilli; }
};

}  // namespace

int64_t timeNanos() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // A reading of 5,999,999 ns comes back as 5,000,000.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() * kNanosPerMilli;
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace orvn_rtc
