// A set of call targets that are called without the set's lock. Removing a
// target returns only when no call to it is in flight and none follows,
// except a call on the remover's own thread (a target may remove itself
// from inside its call).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace libwebrtc::video {

template <typename Holder>  // a raw pointer or a std::shared_ptr
class FanOut {
 public:
  using Target = typename std::pointer_traits<Holder>::element_type;

  // False when the target is already there.
  bool add(Holder target) {
    std::lock_guard lock(mutex_);
    if (find(raw(target)) != targets_.end()) return false;
    targets_.push_back(std::move(target));
    return true;
  }

  // False when the target was not there.
  bool remove(const Target* target) {
    [[maybe_unused]] Holder removed{};
    std::unique_lock lock(mutex_);
    auto it = find(target);
    const bool found = it != targets_.end();
    if (found) {
      removed = std::move(*it);
      targets_.erase(it);
    }
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
      return std::none_of(inFlight_.begin(), inFlight_.end(),
                          [&](const Call& c) { return c.target == target && c.thread != self; });
    });
    lock.unlock();
    return found;  // a shared holder is released here, outside the lock
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return targets_.empty();
  }

  // Calls fn(target) for every target, one after another, on this thread.
  template <typename Fn>
  void forEach(Fn&& fn) {
    std::vector<Holder> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = targets_;
    }
    const auto self = std::this_thread::get_id();
    for (auto& target : snapshot) {
      {
        std::lock_guard lock(mutex_);
        // Removed since the snapshot: its remover may already have returned.
        if (find(raw(target)) == targets_.end()) continue;
        inFlight_.push_back({raw(target), self});
      }
      struct Leave {
        FanOut* set;
        const Target* target;
        std::thread::id thread;
        ~Leave() {
          std::lock_guard lock(set->mutex_);
          auto it = std::find_if(set->inFlight_.begin(), set->inFlight_.end(),
                                 [&](const Call& c) { return c.target == target && c.thread == thread; });
          if (it != set->inFlight_.end()) set->inFlight_.erase(it);
          set->idle_.notify_all();
        }
      } leave{this, raw(target), self};
      fn(*target);
    }
  }

 private:
  struct Call {
    const Target* target;
    std::thread::id thread;
  };

  static const Target* raw(const Holder& h) { return std::to_address(h); }
  auto find(const Target* target) {
    return std::find_if(targets_.begin(), targets_.end(), [&](const Holder& h) { return raw(h) == target; });
  }

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Holder> targets_;
  std::vector<Call> inFlight_;
};

} // namespace libwebrtc::video
