#pragma once

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resip::bytescan
{

#if defined(__SSE2__)
// Sixteen bytes at a time. A byte class is built from the tests below (each
// gives 0xff in the bytes it picks; `|` joins classes, as g++ and clang
// allow on vector types) and reduced to a bit per byte, lowest
// address first, by bits().
using Block = __m128i;

inline Block load16(const char* at)
{
   return _mm_loadu_si128(reinterpret_cast<const Block*>(at));
}

inline Block splat(char c)
{
   return _mm_set1_epi8(c);
}

inline Block equal(Block v, char c)
{
   return _mm_cmpeq_epi8(v, splat(c));
}

// Bytes equal to any of cs.
template <char... cs>
inline Block anyOf(Block v)
{
   return (_mm_setzero_si128() | ... | equal(v, cs));
}

// Bytes in [lo, hi], hi below 0x80: the range is moved to start at the lowest
// signed byte so one signed compare tests both ends.
inline Block inRange(Block v, unsigned char lo, unsigned char hi)
{
   return _mm_cmplt_epi8(_mm_add_epi8(v, splat(static_cast<char>(0x80 - lo))),
                         splat(static_cast<char>(-128 + (hi - lo) + 1)));
}

// Bytes below 0x20 (NUL and the other control bytes, DEL aside).
inline Block controls(Block v)
{
   return _mm_cmpeq_epi8(_mm_min_epu8(v, splat(0x1f)), v);
}

// CR or LF: where a line ends.
inline Block lineEnds(Block v)
{
   return anyOf<'\r', '\n'>(v);
}

// ASCII letters, digits, '-' and '.': most bytes of tokens and host names.
inline Block wordBytes(Block v)
{
   return inRange(v | splat(0x20), 'a', 'z') | inRange(v, '0', '9') | inRange(v, '-', '.');
}

inline Block butNot(Block a, Block b)
{
   return _mm_andnot_si128(b, a);
}

inline unsigned bits(Block v)
{
   return static_cast<unsigned>(_mm_movemask_epi8(v));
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

// As firstMarked, for text that may be read in whole blocks past its end
// (zero padding after it): no tail step.
template <class Marks>
[[gnu::always_inline]] inline const char* firstMarkedPadded(const char* p, const char* end, Marks marks)
{
   for (; p < end; p += 16)
   {
      if (const unsigned m = marks(p))
      {
         const char* at = p + std::countr_zero(m);
         return at < end ? at : end;
      }
   }
   return end;
}
#endif

} // namespace resip::bytescan
