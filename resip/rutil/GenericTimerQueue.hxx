#pragma once

#include "resip/rutil/Timer.hxx"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace resip
{

// Values that fall due at a time, taken out in due order; values due at the
// same millisecond come out in the order they were added. One thread only
// (see LockedTimerQueue). The clock is injectable so tests need no sleeps.
template <class T>
class GenericTimerQueue
{
   public:
      using Clock = std::function<std::uint64_t()>;
      using Id = std::uint64_t;

      explicit GenericTimerQueue(Clock clock = &Timer::getTimeMs) : mClock(std::move(clock)) {}

      std::uint64_t now() const { return mClock(); }

      // Due `delayMs` from now (saturating); returns an id for cancel().
      Id add(std::uint64_t delayMs, T value) { return addAt(saturatingAdd(now(), delayMs), std::move(value)); }

      Id addAt(std::uint64_t dueMs, T value)
      {
         const Id id = mNextId++;
         mQueue.emplace(Key{dueMs, id}, std::move(value));
         mDue.emplace(id, dueMs);
         return id;
      }

      // False when the id is unknown or already taken out.
      bool cancel(Id id)
      {
         auto it = mDue.find(id);
         if (it == mDue.end()) return false;
         mQueue.erase(Key{it->second, id});
         mDue.erase(it);
         return true;
      }

      // Milliseconds until the earliest value is due (0 when one is due);
      // nullopt when the queue is empty.
      std::optional<std::uint64_t> msTillNextTimer() const
      {
         if (mQueue.empty()) return std::nullopt;
         const std::uint64_t due = mQueue.begin()->first.due;
         const std::uint64_t t = now();
         return due > t ? due - t : 0;
      }

      // Takes out every value, in due order.
      std::vector<T> takeAll()
      {
         std::vector<T> out;
         out.reserve(mQueue.size());
         for (auto& [key, value] : mQueue) out.push_back(std::move(value));
         clear();
         return out;
      }

      // Takes out every value due now. Values added while the caller handles
      // them wait for the next call, even when already due.
      std::vector<T> popExpired()
      {
         std::vector<T> out;
         const std::uint64_t t = now();
         while (!mQueue.empty() && mQueue.begin()->first.due <= t)
         {
            auto node = mQueue.extract(mQueue.begin());
            mDue.erase(node.key().id);
            out.push_back(std::move(node.mapped()));
         }
         return out;
      }

      std::size_t size() const { return mQueue.size(); }
      bool empty() const { return mQueue.empty(); }
      void clear()
      {
         mQueue.clear();
         mDue.clear();
      }

   private:
      struct Key
      {
            std::uint64_t due;
            Id id;
            friend bool operator<(const Key& a, const Key& b)
            {
               return a.due != b.due ? a.due < b.due : a.id < b.id;
            }
      };

      static std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
      {
         return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
      }

      Clock mClock;
      Id mNextId = 1;
      std::map<Key, T> mQueue;
      std::unordered_map<Id, std::uint64_t> mDue;
};

} // namespace resip
