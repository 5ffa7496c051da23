/*
 * Reads two system clocks through clock_gettime and folds seconds and nanoseconds into one
 * integer, dropping the remainder.
 */
#include "resip/rutil/Timer.hxx"

#include <time.h>

namespace resip
{

std::uint64_t Timer::getTimeMs()
{
   timespec ts{};
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   // 12 s and 345678901 ns give 12345.
   return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t Timer::getTimeMicroSec()
{
   timespec ts{};
   ::clock_gettime(CLOCK_REALTIME, &ts);
   return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace resip
