#pragma once

#include "resip/rutil/Timer.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace resip
{

// Values that fall due at a time, taken out in due order; values due at the
// same millisecond come out in the order they were added. One thread only
// (see LockedTimerQueue). The clock is injectable so tests need no sleeps.
//
// A binary heap over reused value slots: adding and cancelling allocate
// nothing once the queue has grown to its working size. Most timers are
// cancelled before they fire, so a cancel only frees the slot; its heap
// entry is dropped when it comes to the top, or when such entries outnumber
// the live ones.
template <class T>
class GenericTimerQueue
{
   public:
      using Clock = std::function<std::uint64_t()>;
      // Never 0: callers keep 0 for "no timer".
      using Id = std::uint64_t;

      explicit GenericTimerQueue(Clock clock = &Timer::getTimeMs) : mClock(std::move(clock)) {}

      std::uint64_t now() const { return mClock(); }

      // Due `delayMs` from now (saturating); returns an id for cancel().
      Id add(std::uint64_t delayMs, T value) { return addAt(saturatingAdd(now(), delayMs), std::move(value)); }

      Id addAt(std::uint64_t dueMs, T value)
      {
         std::uint32_t index;
         if (!mFree.empty())
         {
            index = mFree.back();
            mFree.pop_back();
         }
         else
         {
            index = static_cast<std::uint32_t>(mSlots.size());
            mSlots.emplace_back();
         }
         Slot& slot = mSlots[index];
         slot.value.emplace(std::move(value));
         mHeap.push_back(Entry{dueMs, mNextSequence++, index, slot.generation});
         std::push_heap(mHeap.begin(), mHeap.end(), Later{});
         ++mLive;
         return (static_cast<Id>(slot.generation) << 32) | index;
      }

      // False when the id is unknown or already taken out.
      bool cancel(Id id)
      {
         const auto index = static_cast<std::uint32_t>(id);
         if (index >= mSlots.size() || mSlots[index].generation != static_cast<std::uint32_t>(id >> 32) ||
             !mSlots[index].value)
         {
            return false;
         }
         release(index);
         dropCancelled();
         return true;
      }

      // Milliseconds until the earliest value is due (0 when one is due);
      // nullopt when the queue is empty.
      std::optional<std::uint64_t> msTillNextTimer() const
      {
         const std::optional<std::uint64_t> due = nextDue();
         if (!due) return std::nullopt;
         const std::uint64_t t = now();
         return *due > t ? *due - t : 0;
      }

      // When the earliest value is due; nullopt when the queue is empty.
      std::optional<std::uint64_t> nextDue() const
      {
         if (mHeap.empty()) return std::nullopt;
         return mHeap.front().due;
      }

      // Takes out every value, in due order.
      std::vector<T> takeAll()
      {
         std::sort(mHeap.begin(), mHeap.end(), [](const Entry& a, const Entry& b) { return Later{}(b, a); });
         std::vector<T> out;
         out.reserve(mLive);
         for (const Entry& e : mHeap)
         {
            if (isLive(e)) out.push_back(take(e.slot));
         }
         mHeap.clear();
         return out;
      }

      // Takes out every value due now. Values added while the caller handles
      // them wait for the next call, even when already due.
      std::vector<T> popExpired() { return popExpired(now()); }

      // As popExpired, with the time already read.
      std::vector<T> popExpired(std::uint64_t t)
      {
         std::vector<T> out;
         forEachExpired(t, [&out](T& value) { out.push_back(std::move(value)); });
         return out;
      }

      // As popExpired, handing each value to `fn` as it is taken out, with
      // no list made. `fn` may add and cancel; what it adds waits for the
      // next call.
      template <class Fn>
      void forEachExpired(Fn&& fn)
      {
         forEachExpired(now(), std::forward<Fn>(fn));
      }

      template <class Fn>
      void forEachExpired(std::uint64_t t, Fn&& fn)
      {
         const std::uint64_t firstNew = mNextSequence;
         while (!mHeap.empty() && mHeap.front().due <= t && mHeap.front().sequence < firstNew)
         {
            const std::uint32_t index = mHeap.front().slot;
            std::pop_heap(mHeap.begin(), mHeap.end(), Later{});
            mHeap.pop_back();
            T value = take(index);
            dropCancelled();
            fn(value);
         }
      }

      std::size_t size() const { return mLive; }
      bool empty() const { return mLive == 0; }
      void clear()
      {
         for (const Entry& e : mHeap)
         {
            if (isLive(e)) release(e.slot);
         }
         mHeap.clear();
      }

   private:
      struct Entry
      {
            std::uint64_t due;
            std::uint64_t sequence;
            std::uint32_t slot;
            std::uint32_t generation;
      };
      // Heap order: the earliest (due, then added) on top.
      struct Later
      {
            bool operator()(const Entry& a, const Entry& b) const
            {
               return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
            }
      };
      struct Slot
      {
            std::optional<T> value;
            std::uint32_t generation = 1;
      };

      bool isLive(const Entry& e) const { return mSlots[e.slot].generation == e.generation; }

      // Frees the slot; ids of its value are known no more.
      void release(std::uint32_t index)
      {
         Slot& slot = mSlots[index];
         slot.value.reset();
         if (++slot.generation == 0) slot.generation = 1;
         mFree.push_back(index);
         --mLive;
      }

      T take(std::uint32_t index)
      {
         T value = std::move(*mSlots[index].value);
         release(index);
         return value;
      }

      // Keeps a live entry on top; rebuilds the heap once cancelled entries
      // outnumber live ones, so they cannot pile up behind long timers.
      void dropCancelled()
      {
         const std::size_t cancelled = mHeap.size() - mLive;
         if (cancelled > mLive + 64)
         {
            std::erase_if(mHeap, [this](const Entry& e) { return !isLive(e); });
            std::make_heap(mHeap.begin(), mHeap.end(), Later{});
            return;
         }
         while (!mHeap.empty() && !isLive(mHeap.front()))
         {
            std::pop_heap(mHeap.begin(), mHeap.end(), Later{});
            mHeap.pop_back();
         }
      }

      static std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
      {
         return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
      }

      Clock mClock;
      std::vector<Entry> mHeap;
      std::vector<Slot> mSlots;
      std::vector<std::uint32_t> mFree;
      std::size_t mLive = 0;
      std::uint64_t mNextSequence = 0;
};

} // namespace resip
