#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace orvn_rtc {

// A signalled flag that threads can wait for. An auto-reset event clears the
// flag when it releases one waiter; a manual-reset event stays signalled until
// reset.
class Event {
 public:
  static constexpr int kForever = -1;

  Event(bool manualReset, bool initiallySignaled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when the event was signalled within `milliseconds` (-1: for ever).
  bool wait(int milliseconds);
  bool isSet() const;

 private:
  std::mutex mutex_;
  std::condition_variable signaled_;
  const bool manualReset_;
  // Cleared under mutex_ only.
  std::atomic<bool> isSignaled_;
  int waiters_ = 0;
};

}  // namespace orvn_rtc
