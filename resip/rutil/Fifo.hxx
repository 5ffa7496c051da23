#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace resip
{

// Queue of owned items between threads: any thread adds, a consumer takes
// them in the order they were added. Items still queued die with the Fifo.
template <class T>
class Fifo
{
   public:
      Fifo() = default;
      Fifo(const Fifo&) = delete;
      Fifo& operator=(const Fifo&) = delete;

      // Takes ownership; a null item is ignored. Returns the size after adding.
      std::size_t add(std::unique_ptr<T> item)
      {
         if (!item) return size();
         std::size_t n;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            mItems.push_back(std::move(item));
            n = mItems.size();
         }
         mCondition.notify_one();
         return n;
      }

      // Waits until an item is there.
      std::unique_ptr<T> getNext()
      {
         std::unique_lock<std::mutex> lock(mMutex);
         mCondition.wait(lock, [this] { return !mItems.empty(); });
         return takeFront();
      }

      // Waits at most `ms` milliseconds (0: do not wait); null when none came.
      std::unique_ptr<T> getNext(int ms)
      {
         std::unique_lock<std::mutex> lock(mMutex);
         if (ms > 0)
         {
            mCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !mItems.empty(); });
         }
         if (mItems.empty()) return nullptr;
         return takeFront();
      }

      std::size_t size() const
      {
         std::lock_guard<std::mutex> lock(mMutex);
         return mItems.size();
      }

      bool messageAvailable() const { return size() != 0; }

      // Deletes every queued item outside the lock, so their destructors may
      // use the Fifo.
      void clear()
      {
         std::deque<std::unique_ptr<T>> dropped;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            dropped.swap(mItems);
         }
      }

   private:
      std::unique_ptr<T> takeFront()
      {
         std::unique_ptr<T> item = std::move(mItems.front());
         mItems.pop_front();
         return item;
      }

      mutable std::mutex mMutex;
      std::condition_variable mCondition;
      std::deque<std::unique_ptr<T>> mItems;
};

} // namespace resip
