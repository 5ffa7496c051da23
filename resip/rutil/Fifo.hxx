#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace resip
{

// Queue of owned items between threads: any thread adds, a consumer takes
// them in the order they were added. Items still queued die with the Fifo.
// An item may carry a stamp (its time of arrival), so a consumer's backlog
// can be told in age as well as in length. An item added as urgent goes
// ahead of every item that is not (in order among the urgent ones), so work
// already under way is not held up behind a backlog of new work.
//
// The count of items is kept apart from the lock as well, so a consumer that
// polls an empty queue each round takes no lock: an item added meanwhile is
// seen on the next round, which its adder wakes.
template <class T>
class Fifo
{
   public:
      Fifo() = default;
      Fifo(const Fifo&) = delete;
      Fifo& operator=(const Fifo&) = delete;

      // Takes ownership; a null item is ignored. Returns the size after adding.
      std::size_t add(std::unique_ptr<T> item, std::uint64_t stamp = 0, bool urgent = false)
      {
         if (!item) return size();
         std::size_t n;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            (urgent ? mUrgent : mItems).push_back(Entry{std::move(item), stamp});
            n = mItems.size() + mUrgent.size();
            mCount.store(n, std::memory_order_release);
         }
         mCondition.notify_one();
         return n;
      }

      // Waits until an item is there.
      std::unique_ptr<T> getNext()
      {
         std::unique_lock<std::mutex> lock(mMutex);
         mCondition.wait(lock, [this] { return !empty(); });
         return takeFront();
      }

      // Waits at most `ms` milliseconds (0: do not wait); null when none came.
      std::unique_ptr<T> getNext(int ms)
      {
         if (ms <= 0 && mCount.load(std::memory_order_acquire) == 0) return nullptr;
         std::unique_lock<std::mutex> lock(mMutex);
         if (ms > 0)
         {
            mCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !empty(); });
         }
         if (empty()) return nullptr;
         return takeFront();
      }

      std::size_t size() const { return mCount.load(std::memory_order_acquire); }

      bool messageAvailable() const { return size() != 0; }

      struct Backlog
      {
            std::size_t size = 0;
            // The oldest stamp of the items first in line (urgent or not): how
            // long the last of the queued work has waited; 0 when empty.
            std::uint64_t oldestStamp = 0;
            std::size_t urgent = 0; // of `size`, the urgent ones
      };
      Backlog backlog() const
      {
         if (mCount.load(std::memory_order_acquire) == 0) return {};
         std::lock_guard<std::mutex> lock(mMutex);
         if (empty()) return {};
         std::uint64_t oldest = mItems.empty() ? mUrgent.front().stamp : mItems.front().stamp;
         if (!mUrgent.empty()) oldest = std::min(oldest, mUrgent.front().stamp);
         return {mItems.size() + mUrgent.size(), oldest, mUrgent.size()};
      }

      // Deletes every queued item outside the lock, so their destructors may
      // use the Fifo.
      void clear()
      {
         std::deque<Entry> dropped;
         std::deque<Entry> droppedUrgent;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            dropped.swap(mItems);
            droppedUrgent.swap(mUrgent);
            mCount.store(0, std::memory_order_release);
         }
      }

   private:
      struct Entry
      {
            std::unique_ptr<T> item;
            std::uint64_t stamp;
      };

      bool empty() const { return mItems.empty() && mUrgent.empty(); }

      std::unique_ptr<T> takeFront()
      {
         std::deque<Entry>& lane = mUrgent.empty() ? mItems : mUrgent;
         std::unique_ptr<T> item = std::move(lane.front().item);
         lane.pop_front();
         mCount.store(mItems.size() + mUrgent.size(), std::memory_order_release);
         return item;
      }

      mutable std::mutex mMutex;
      std::condition_variable mCondition;
      std::deque<Entry> mItems;
      std::deque<Entry> mUrgent;
      // mItems.size() + mUrgent.size(), stored under the lock.
      std::atomic<std::size_t> mCount{0};
};

} // namespace resip
