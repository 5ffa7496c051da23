#pragma once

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
// can be told in age as well as in length.
template <class T>
class Fifo
{
   public:
      Fifo() = default;
      Fifo(const Fifo&) = delete;
      Fifo& operator=(const Fifo&) = delete;

      // Takes ownership; a null item is ignored. Returns the size after adding.
      std::size_t add(std::unique_ptr<T> item, std::uint64_t stamp = 0)
      {
         if (!item) return size();
         std::size_t n;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            mItems.push_back(Entry{std::move(item), stamp});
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

      struct Backlog
      {
            std::size_t size = 0;
            std::uint64_t oldestStamp = 0; // of the item first in line; 0 when empty
      };
      Backlog backlog() const
      {
         std::lock_guard<std::mutex> lock(mMutex);
         if (mItems.empty()) return {};
         return {mItems.size(), mItems.front().stamp};
      }

      // Deletes every queued item outside the lock, so their destructors may
      // use the Fifo.
      void clear()
      {
         std::deque<Entry> dropped;
         {
            std::lock_guard<std::mutex> lock(mMutex);
            dropped.swap(mItems);
         }
      }

   private:
      struct Entry
      {
            std::unique_ptr<T> item;
            std::uint64_t stamp;
      };

      std::unique_ptr<T> takeFront()
      {
         std::unique_ptr<T> item = std::move(mItems.front().item);
         mItems.pop_front();
         return item;
      }

      mutable std::mutex mMutex;
      std::condition_variable mCondition;
      std::deque<Entry> mItems;
};

} // namespace resip
