/*
 * Wraps a non-blocking monotonic timerfd whose owner arms it, waits for it to become readable and
 * then acknowledges it.
 */
#include "transport/PeriodicTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace libwebrtc::transport {

std::unique_ptr<PeriodicTimer> PeriodicTimer::create() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<PeriodicTimer>(new PeriodicTimer(fd));
}

PeriodicTimer::~PeriodicTimer() { ::close(fd_); }

void PeriodicTimer::arm(std::chrono::milliseconds period) {
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(period.count() / 1000);
  spec.it_interval.tv_nsec = static_cast<long>((period.count() % 1000) * 1000000);
  // The first expiry comes one full period from now: 1500 ms gives 1 s and 500000000 ns. A zero
  // value disarms.
  spec.it_value = spec.it_interval;
  ::timerfd_settime(fd_, 0, &spec, nullptr);
}

void PeriodicTimer::acknowledge() {
  uint64_t expirations = 0;
  // The first read takes the count and resets it; the next one normally fails with EAGAIN, which
  // ends the loop.
  while (::read(fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) {
  }
}

} // namespace libwebrtc::transport
