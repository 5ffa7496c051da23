#include "orvn_rtc/event.h"

#include <chrono>

namespace orvn_rtc {

Event::Event(bool manualReset, bool initiallySignaled)
    : manualReset_(manualReset), isSignaled_(initiallySignaled) {}

void Event::set() {
  // Setting a set event changes nothing. The exchange reads the latest value,
  // so a flag that a waiter has just taken is never mistaken for a set one;
  // this keeps a busy producer off the mutex while nobody waits.
  if (isSignaled_.exchange(true)) return;
  // A waiter tests the flag under the mutex before it sleeps, so taking the
  // mutex here orders this notify after that test.
  std::lock_guard<std::mutex> lock(mutex_);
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
    const auto signaled = [this] { return isSignaled_.load(); };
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

bool Event::isSet() const { return isSignaled_.load(); }

}  // namespace orvn_rtc
