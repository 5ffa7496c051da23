// One replaceable callback target. Calls run without the slot's lock; replacing
// or clearing the target waits until no call to the old target is in flight,
// except the caller's own (a target may clear itself from inside its call).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace libwebrtc::runtime {

namespace detail {
// Slots the current thread is calling through, innermost last.
inline thread_local std::vector<const void*> tActiveSlots;
} // namespace detail

template <typename T>
class CallbackSlot {
 public:
  CallbackSlot() = default;
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;
  ~CallbackSlot() { set(T{}); }

  // Installs `target` (an empty one clears); returns once the old target is idle.
  void set(T target) {
    [[maybe_unused]] T old;
    {
      std::unique_lock lock(mutex_);
      old = std::exchange(target_, std::move(target));
      const auto own = static_cast<int>(
          std::count(detail::tActiveSlots.begin(), detail::tActiveSlots.end(), static_cast<const void*>(this)));
      idle_.wait(lock, [&] { return inFlight_ <= own; });
    }
    // `old` is destroyed here, outside the lock.
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return !static_cast<bool>(target_);
  }

  // Runs fn(target) when a target is set; false otherwise.
  template <typename Fn>
  bool call(Fn&& fn) {
    T target;
    {
      std::lock_guard lock(mutex_);
      if (!static_cast<bool>(target_)) return false;
      target = target_;
      ++inFlight_;
    }
    detail::tActiveSlots.push_back(this);
    struct Leave {
      CallbackSlot* slot;
      T* target;
      ~Leave() {
        *target = T{};  // the copy goes before the remover may proceed
        detail::tActiveSlots.pop_back();
        std::lock_guard lock(slot->mutex_);
        --slot->inFlight_;
        slot->idle_.notify_all();
      }
    } leave{this, &target};
    fn(target);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  T target_{};
  int inFlight_ = 0;
};

} // namespace libwebrtc::runtime
