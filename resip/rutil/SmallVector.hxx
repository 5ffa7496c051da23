#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace resip
{

// A vector keeping its first N elements inline, so the common case of a
// handful of elements costs no heap allocation. Only for trivially copyable
// elements; it grows past N by moving everything to a heap vector.
template <class T, std::size_t N>
   requires(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T> && N > 0)
class SmallVector
{
   public:
      using value_type = T;
      using iterator = T*;
      using const_iterator = const T*;

      SmallVector() = default;
      SmallVector(const SmallVector&) = default;
      SmallVector& operator=(const SmallVector&) = default;
      SmallVector(SmallVector&& o) noexcept
         : mInline(o.mInline), mHeap(std::move(o.mHeap)), mSize(std::exchange(o.mSize, 0))
      {
         o.mHeap.clear();
      }
      SmallVector& operator=(SmallVector&& o) noexcept
      {
         if (this != &o)
         {
            mInline = o.mInline;
            mHeap = std::move(o.mHeap);
            mSize = std::exchange(o.mSize, 0);
            o.mHeap.clear();
         }
         return *this;
      }

      void push_back(const T& v)
      {
         if (mSize < N) mInline[mSize] = v;
         else
         {
            if (mSize == N) mHeap.assign(mInline.begin(), mInline.end());
            mHeap.push_back(v);
         }
         ++mSize;
      }
      void clear()
      {
         mHeap.clear();
         mSize = 0;
      }

      std::size_t size() const { return mSize; }
      bool empty() const { return mSize == 0; }
      T* data() { return mSize > N ? mHeap.data() : mInline.data(); }
      const T* data() const { return mSize > N ? mHeap.data() : mInline.data(); }
      T* begin() { return data(); }
      T* end() { return data() + mSize; }
      const T* begin() const { return data(); }
      const T* end() const { return data() + mSize; }
      T& front() { return *data(); }
      const T& front() const { return *data(); }
      T& operator[](std::size_t i) { return data()[i]; }
      const T& operator[](std::size_t i) const { return data()[i]; }

   private:
      std::array<T, N> mInline{};
      // Holds all elements once there are more than N.
      std::vector<T> mHeap;
      std::size_t mSize = 0;
};

} // namespace resip
