// Base of every engine object: an intrusive, thread-safe reference count.
// The object deletes itself when the last reference is released.
#pragma once

#include <atomic>

#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when this call released the last reference (the object is gone).
  bool Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  int RefCount() const { return refs_.load(std::memory_order_acquire); }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<int> refs_{0};
};

} // namespace libwebrtc
