#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"

#include <mutex>

namespace resip
{

// A GenericTimerQueue that any thread may add to, drained by one thread that
// sleeps in a poll group. Every addition notifies `wake` (outside the lock),
// so the sleeper recomputes its wait.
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
         }
         if (mWake) mWake->handleProcessNotification();
         return id;
      }

      bool cancel(Id id)
      {
         std::lock_guard<std::mutex> lock(mMutex);
         return mQueue.cancel(id);
      }

      std::optional<std::uint64_t> msTillNextTimer() const
      {
         std::lock_guard<std::mutex> lock(mMutex);
         return mQueue.msTillNextTimer();
      }

      // The values are handled (and destroyed) by the caller, outside the lock.
      std::vector<T> popExpired()
      {
         std::lock_guard<std::mutex> lock(mMutex);
         return mQueue.popExpired();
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
         return mQueue.takeAll();
      }

   private:
      AsyncProcessHandler* mWake;
      mutable std::mutex mMutex;
      GenericTimerQueue<T> mQueue;
};

} // namespace resip
