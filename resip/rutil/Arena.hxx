#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace resip
{

// Memory for one message's parsed values: blocks handed out front to back.
// The first block is sized from the message (a received message needs up
// to eight times its text once every header is parsed: the call messages
// fit in it), later ones at least as large, so a message kept for long
// holds little more than it uses. Freed memory is not reused, so a message
// that keeps rebuilding its values takes the heap once its blocks reach
// kMaxTotal. A message is used by one thread at a time, so there is no
// locking.
class Arena
{
   public:
      static constexpr std::size_t kMinBlock = 512;
      static constexpr std::size_t kMaxBlock = 8192;
      static constexpr std::size_t kMaxTotal = 16384;

      // Sized for a message of `textSize` received bytes (0: built in code).
      explicit Arena(std::size_t textSize = 0) noexcept : mNextBlock(blockFor(textSize)) {}
      // Starts with `block` (at least kMinBlock bytes, aligned for any
      // value), which its owner frees.
      Arena(void* block, std::size_t size) noexcept : mNextBlock(size), mLent(static_cast<Block*>(block))
      {
         use(::new (block) Block{nullptr, size});
      }
      // The first block for a message of `textSize` received bytes.
      static std::size_t blockFor(std::size_t textSize)
      {
         if (textSize == 0) return kMinBlock;
         return std::clamp<std::size_t>(textSize * 6 + 2560, kMinBlock, kMaxBlock);
      }
      Arena(const Arena&) = delete;
      Arena& operator=(const Arena&) = delete;
      ~Arena()
      {
         while (mLast)
         {
            Block* earlier = mLast->earlier;
            std::destroy_at(mLast);
            if (mLast != mLent) delete[] reinterpret_cast<std::byte*>(mLast);
            mLast = earlier;
         }
      }

      // Room in the blocks, or null once they are used up. The common case
      // (room left in the current block) is a few instructions, inlined.
      void* tryAllocate(std::size_t bytes, std::size_t align)
      {
         const std::uintptr_t at = (mNext + align - 1) & ~(std::uintptr_t(align) - 1);
         if (at + bytes <= mEnd && at != 0)
         {
            mNext = at + bytes;
            return reinterpret_cast<void*>(at);
         }
         return nextBlock(bytes, align);
      }
      bool owns(const void* p) const
      {
         const auto at = reinterpret_cast<std::uintptr_t>(p);
         if (at >= reinterpret_cast<std::uintptr_t>(mLast) && at < mEnd) return true;
         return mLast && ownsEarlier(at);
      }

   private:
      struct Block
      {
            Block* earlier;
            std::size_t size;
      };
      void use(Block* b)
      {
         mLast = b;
         mTotal += b->size;
         mNext = reinterpret_cast<std::uintptr_t>(b) + sizeof(Block);
         mEnd = reinterpret_cast<std::uintptr_t>(b) + b->size;
      }
      [[gnu::noinline]] bool ownsEarlier(std::uintptr_t at) const
      {
         for (const Block* b = mLast->earlier; b; b = b->earlier)
         {
            const auto base = reinterpret_cast<std::uintptr_t>(b);
            if (at >= base && at < base + b->size) return true;
         }
         return false;
      }
      [[gnu::noinline]] void* nextBlock(std::size_t bytes, std::size_t align)
      {
         const std::size_t size = std::max(mNextBlock, sizeof(Block) + bytes + align);
         if (mTotal + size > kMaxTotal) return nullptr;
         // Each block starts with its own bookkeeping: no list to allocate.
         use(::new (new std::byte[size]) Block{mLast, size});
         return tryAllocate(bytes, align);
      }

      std::uintptr_t mNext = 0;
      std::uintptr_t mEnd = 0;
      Block* mLast = nullptr;
      std::size_t mNextBlock;
      Block* mLent = nullptr;
      std::size_t mTotal = 0;
};

// Allocator taking room from an arena while it has some, else from the heap;
// without an arena, the heap alone. Copies of a container never share its
// arena (they outlive the message it belongs to), and neither do containers
// a move assignment fills (the allocator does not travel).
template <class T>
class ArenaAllocator
{
   public:
      using value_type = T;
      using propagate_on_container_copy_assignment = std::false_type;
      using propagate_on_container_move_assignment = std::false_type;
      using propagate_on_container_swap = std::false_type;
      using is_always_equal = std::false_type;

      ArenaAllocator() noexcept = default;
      explicit ArenaAllocator(Arena* arena) noexcept : mArena(arena) {}
      template <class U>
      ArenaAllocator(const ArenaAllocator<U>& o) noexcept : mArena(o.arena())
      {
      }

      T* allocate(std::size_t n)
      {
         if (mArena)
         {
            if (void* p = mArena->tryAllocate(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
         }
         return std::allocator<T>().allocate(n);
      }
      void deallocate(T* p, std::size_t n) noexcept
      {
         if (!mArena || !mArena->owns(p)) std::allocator<T>().deallocate(p, n);
      }
      ArenaAllocator select_on_container_copy_construction() const { return ArenaAllocator(); }
      Arena* arena() const { return mArena; }
      friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) { return a.mArena == b.mArena; }

   private:
      Arena* mArena = nullptr;
};

// A vector whose storage comes from an arena while it has room, else from
// the heap. Unlike std::vector with ArenaAllocator it knows where its
// storage is (no lookup when it is dropped) and its common steps (reserve
// on empty, append within room) are inline. Copies and moved-to vectors use
// the heap, never the arena of the one they came from (they may outlive it).
template <class T>
class ArenaVector
{
   public:
      ArenaVector() noexcept = default;
      explicit ArenaVector(Arena* arena) noexcept : mArena(arena) {}
      // Empty, with room for `capacity` elements that `arena` handed out
      // already, in one allocation with the vector's owner.
      ArenaVector(Arena* arena, T* room, std::size_t capacity) noexcept
         : mData(room), mCapacity(capacity), mArena(arena), mInArena(true)
      {
      }
      ArenaVector(const ArenaVector& o)
      {
         reserve(o.mSize);
         for (const T& v : o) emplace_back(v);
      }
      // Storage is taken over only from a vector with no arena: elements made
      // in an arena's vector may hold that arena's memory themselves, even
      // once the vector itself has grown onto the heap, and only their own
      // moves take them off it.
      ArenaVector(ArenaVector&& o)
      {
         if (o.mData && !o.mArena)
         {
            steal(o);
            return;
         }
         reserve(o.mSize);
         for (T& v : o) emplace_back(std::move(v));
         o.clear();
      }
      ArenaVector& operator=(const ArenaVector& o)
      {
         if (this != &o)
         {
            ArenaVector copy(o);
            *this = std::move(copy);
         }
         return *this;
      }
      ArenaVector& operator=(ArenaVector&& o)
      {
         if (this == &o) return *this;
         clear();
         if (o.mData && !o.mArena && !mArena)
         {
            release();
            steal(o);
            return *this;
         }
         reserve(o.mSize);
         for (T& v : o) emplace_back(std::move(v));
         o.clear();
         return *this;
      }
      ~ArenaVector()
      {
         clear();
         release();
      }

      std::size_t size() const { return mSize; }
      bool empty() const { return mSize == 0; }
      T* begin() { return mData; }
      T* end() { return mData + mSize; }
      const T* begin() const { return mData; }
      const T* end() const { return mData + mSize; }
      T& front() { return mData[0]; }
      const T& front() const { return mData[0]; }
      T& back() { return mData[mSize - 1]; }
      const T& back() const { return mData[mSize - 1]; }
      Arena* arena() const { return mArena; }
      // Its storage (if any) is arena memory.
      bool holdsNoHeap() const { return !mData || mInArena; }
      // Elements were moved into larger storage (their moves may copy).
      bool movedElements() const { return mMovedElements; }

      void reserve(std::size_t n)
      {
         if (n > mCapacity) grow(n);
      }
      template <class... Args>
      T& emplace_back(Args&&... args)
      {
         if (mSize == mCapacity) grow(std::max<std::size_t>(4, 2 * mCapacity));
         T* const at = std::construct_at(mData + mSize, std::forward<Args>(args)...);
         ++mSize;
         return *at;
      }
      void push_back(const T& v) { emplace_back(v); }
      void push_back(T&& v) { emplace_back(std::move(v)); }
      T* insert(T* pos, T&& v)
      {
         const std::size_t i = static_cast<std::size_t>(pos - mData);
         if (i == mSize)
         {
            emplace_back(std::move(v));
            return mData + i;
         }
         // Room first: the last element is moved from where it is now.
         if (mSize == mCapacity) grow(2 * mCapacity);
         emplace_back(std::move(back()));
         std::move_backward(mData + i, mData + mSize - 2, mData + mSize - 1);
         mData[i] = std::move(v);
         return mData + i;
      }
      T* erase(T* pos)
      {
         std::move(pos + 1, end(), pos);
         pop_back();
         return pos;
      }
      void pop_back()
      {
         --mSize;
         std::destroy_at(mData + mSize);
      }
      void clear()
      {
         std::destroy(mData, mData + mSize);
         mSize = 0;
      }

   private:
      void steal(ArenaVector& o) noexcept
      {
         mData = std::exchange(o.mData, nullptr);
         mSize = std::exchange(o.mSize, 0);
         mCapacity = std::exchange(o.mCapacity, 0);
         mInArena = false;
      }
      void release() noexcept
      {
         if (mData && !mInArena) std::allocator<T>().deallocate(mData, mCapacity);
         mData = nullptr;
         mCapacity = 0;
      }
      void grow(std::size_t n)
      {
         void* room = mArena ? mArena->tryAllocate(n * sizeof(T), alignof(T)) : nullptr;
         const bool inArena = room != nullptr;
         T* const data = inArena ? static_cast<T*>(room) : std::allocator<T>().allocate(n);
         std::size_t moved = 0;
         try
         {
            for (; moved < mSize; ++moved) std::construct_at(data + moved, std::move(mData[moved]));
         }
         catch (...)
         {
            std::destroy(data, data + moved);
            if (!inArena) std::allocator<T>().deallocate(data, n);
            throw;
         }
         const std::size_t size = mSize;
         clear();
         release();
         mData = data;
         mSize = size;
         mCapacity = n;
         mInArena = inArena;
         mMovedElements = mMovedElements || size != 0;
      }

      T* mData = nullptr;
      std::size_t mSize = 0;
      std::size_t mCapacity = 0;
      Arena* mArena = nullptr;
      bool mInArena = false;
      bool mMovedElements = false;
};

} // namespace resip
