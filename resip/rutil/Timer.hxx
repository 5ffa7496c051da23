#pragma once

#include <cstdint>

namespace resip
{

// Clocks of the stack. Every age and timer uses the monotonic clock, so a
// change of the wall clock never fires or stalls a timer.
class Timer
{
   public:
      // CLOCK_MONOTONIC in milliseconds.
      static std::uint64_t getTimeMs();
      // Wall clock in microseconds since the epoch; only for values that must
      // relate to calendar time (SDP origin versions).
      static std::uint64_t getTimeMicroSec();
};

} // namespace resip
