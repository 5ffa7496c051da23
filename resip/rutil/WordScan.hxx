#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace resip::wordscan
{

// Eight bytes at a time in a 64-bit word (little-endian order, lowest
// address first). Each mark sets the high bit of a byte that matches;
// borrows may also set it in bytes above the first match, so only the
// lowest mark is exact, and that is the only one callers use.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load(const char* p)
{
   std::uint64_t word;
   std::memcpy(&word, p, sizeof word);
   return word;
}

// Bytes equal to c.
constexpr std::uint64_t equalTo(std::uint64_t word, unsigned char c)
{
   const std::uint64_t x = word ^ (kOnes * c);
   return (x - kOnes) & ~x & kHighs;
}

// Bytes below c (c at most 0x80; bytes from 0x80 up are never marked).
constexpr std::uint64_t below(std::uint64_t word, unsigned char c)
{
   return (word - kOnes * c) & ~word & kHighs;
}

// The first byte from p that `marks` (word -> marks) picks, eight bytes a
// step while eight remain; where the whole words ran out (at most 7 bytes
// before end) when none did, for the caller to finish byte by byte.
template <class Marks>
[[gnu::always_inline]] inline const char* firstMarked(const char* p, const char* const end, Marks marks)
{
   while (end - p >= 8)
   {
      const std::uint64_t hit = marks(load(p));
      if (hit != 0) return p + (std::countr_zero(hit) >> 3);
      p += 8;
   }
   return p;
}

} // namespace resip::wordscan
