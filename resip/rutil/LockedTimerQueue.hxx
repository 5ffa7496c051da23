#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"

#include <atomic>
#include <limits>
#include <mutex>

namespace resip
{

// A GenericTimerQueue that any thread may add to, drained by one thread that
// sleeps in a poll group. Every addition notifies `wake` (outside the lock),
// so the sleeper recomputes its wait. When the earliest value is due is kept
// apart from the lock, so the drainer's rounds before it take no lock.
template <class T>
class LockedTimerQueue
{
   public:
      using Clock = typename GenericTimerQueue<T>::Clock;
      using Id = typename GenericTimerQueue<T>::Id;

      explicit LockedTimerQueue(AsyncProcessHandler* wake = nullptr, Clock clock = &Timer::getTimeMs)
         : mWake(wake), mQueue(std::move(clock))
      {
      }

      Id add(std::uint64_t delayMs, T value)
      {
         Id id;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            id = mQueue.add(delayMs, std::move(value));
            publish();
         }
         if (mWake) mWake->handleProcessNotification();
         return id;
      }

      bool cancel(Id id)
      {
         std::lock_guard<std::mutex> lock(mMutex);
         const bool cancelled = mQueue.cancel(id);
         publish();
         return cancelled;
      }

      std::optional<std::uint64_t> msTillNextTimer() const
      {
         const std::uint64_t due = mNextDue.load(std::memory_order_acquire);
         if (due == Never) return std::nullopt;
         const std::uint64_t t = mQueue.now();
         return due > t ? due - t : 0;
      }

      // The values are handled (and destroyed) by the caller, outside the lock.
      std::vector<T> popExpired()
      {
         const std::uint64_t t = mQueue.now();
         if (t < mNextDue.load(std::memory_order_acquire)) return {};
         std::lock_guard<std::mutex> lock(mMutex);
         std::vector<T> due = mQueue.popExpired(t);
         publish();
         return due;
      }

      std::size_t size() const
      {
         std::lock_guard<std::mutex> lock(mMutex);
         return mQueue.size();
      }

      // Values are destroyed outside the lock.
      std::vector<T> takeAll()
      {
         std::lock_guard<std::mutex> lock(mMutex);
         std::vector<T> all = mQueue.takeAll();
         publish();
         return all;
      }

   private:
      static constexpr std::uint64_t Never = std::numeric_limits<std::uint64_t>::max();

      // Under the lock, after every change.
      void publish() { mNextDue.store(mQueue.nextDue().value_or(Never), std::memory_order_release); }

      AsyncProcessHandler* mWake;
      mutable std::mutex mMutex;
      GenericTimerQueue<T> mQueue;
      std::atomic<std::uint64_t> mNextDue{Never};
};

} // namespace resip
