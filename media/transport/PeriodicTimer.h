// A timerfd that the network thread watches like a socket: the owner's
// handler runs on that thread at every period while the timer is armed.
#pragma once

#include <chrono>
#include <memory>

#include "rtc_types.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API PeriodicTimer {
 public:
  // Empty when the system has no timer left.
  static std::unique_ptr<PeriodicTimer> create();
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  int fd() const { return fd_; }
  // A zero period disarms.
  void arm(std::chrono::milliseconds period);
  // Reads the expirations so that the descriptor is quiet until the next one.
  void acknowledge();

 private:
  explicit PeriodicTimer(int fd) : fd_(fd) {}
  const int fd_;
};

} // namespace libwebrtc::transport
