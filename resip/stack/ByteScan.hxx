#pragma once

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resip::bytescan
{

#if defined(__SSE2__)
inline __m128i load16(const char* at)
{
   return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The first byte from p that `marks` marks (sixteen bytes at a pointer -> a
// bit per byte, lowest address first), or end when none is. Only [lo, end)
// is read, lo <= p: sixteen bytes a step, the last part as the sixteen bytes
// that end at `end` (most runs are shorter than a step). Null when the
// buffer does not hold those: the caller then goes byte by byte.
template <class Marks>
[[gnu::always_inline]] inline const char* firstMarked(const char* lo, const char* p, const char* end, Marks marks)
{
   for (; end - p >= 16; p += 16)
   {
      if (const unsigned m = marks(p)) return p + std::countr_zero(m);
   }
   if (p == end) return end;
   if (end - lo < 16) return nullptr;
   const auto left = static_cast<unsigned>(end - p);
   return p + std::countr_zero((marks(end - 16) >> (16 - left)) | (1u << left));
}
#endif

} // namespace resip::bytescan
