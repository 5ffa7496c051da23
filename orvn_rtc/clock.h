#pragma once

#include <cstdint>

namespace orvn_rtc {

// Monotonic time in nanoseconds with millisecond granularity. 64-bit and
// never wraps, so no wrap bookkeeping is needed.
int64_t timeNanos();

// Millisecond source of a queue. Tests inject their own so that lateness and
// ordering can be checked without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t timeMillis() const = 0;
};

// timeNanos() in milliseconds; the default source of every queue.
const Clock& systemClock();

}  // namespace orvn_rtc
