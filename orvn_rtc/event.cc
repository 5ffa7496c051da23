#include "orvn_rtc/event.h"

#include <chrono>

namespace orvn_rtc {

Event::Event(bool manualReset, bool initiallySignaled)
    : manualReset_(manualReset), isSignaled_(initiallySignaled) {}

void Event::set() {
  // Notify under the mutex: a waiter may destroy the event as soon as it sees
  // the flag, so nothing may touch the event after the mutex is released.
  std::lock_guard<std::mutex> lock(mutex_);
  isSignaled_ = true;
  if (waiters_ == 0) return;
  if (manualReset_) {
    signaled_.notify_all();
  } else {
    signaled_.notify_one();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  isSignaled_ = false;
}

bool Event::wait(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!isSignaled_ && milliseconds != 0) {
    ++waiters_;
    const auto signaled = [this] { return isSignaled_; };
    if (milliseconds == kForever) {
      signaled_.wait(lock, signaled);
    } else {
      signaled_.wait_for(lock, std::chrono::milliseconds(milliseconds), signaled);
    }
    --waiters_;
  }
  if (!isSignaled_) return false;
  if (!manualReset_) isSignaled_ = false;
  return true;
}

bool Event::isSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return isSignaled_;
}

}  // namespace orvn_rtc
