#pragma once

#include "resip/rutil/ByteScan.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace resip
{

// The values of one header line of a list header: split at commas outside
// quoted-strings and angle brackets, each trimmed, empty ones skipped.
// Walks the line once, handing out one value per next().
class CommaList
{
   public:
      // `padded`: at least 15 readable bytes follow the line, so the scan
      // may read whole 16-byte words. `from`: where the values start, when
      // the values before it were taken otherwise (they hold no quote or
      // bracket); the line as a whole still decides how it is split.
      explicit CommaList(std::string_view line, bool padded = false, std::size_t from = 0)
         : mLine(line), mFrom(from), mPadded(padded)
      {
         const char* const p = line.data();
         const std::size_t n = line.size();
         // Without quotes or angle brackets every comma splits: vectorised
         // searches do the scanning (most list lines hold one value).
         mFirstComma = findComma(0);
         mPlain = mFirstComma == n || (!std::memchr(p, '"', n) && !std::memchr(p, '<', n));
      }

      // Where the line's first comma is (its size without one).
      std::size_t firstComma() const { return mFirstComma; }

      // The next value; false once the line is used up.
      [[gnu::always_inline]] bool next(std::string_view& value)
      {
         while (mFrom <= mLine.size() && !mLine.empty())
         {
            const std::size_t end = mPlain ? plainEnd() : nestedEnd();
            if (end == kDropped) break;
            value = SipGrammar::trimmed(mLine.substr(mFrom, end - mFrom));
            mFrom = end + 1;
            if (!value.empty()) return true;
         }
         mFrom = mLine.size() + 1;
         return false;
      }

#if defined(__SSE2__)
      // The commas among the sixteen bytes at `at`, a bit each.
      [[gnu::always_inline]] static unsigned commasAt(const char* at)
      {
         return bytescan::bits(bytescan::equal(bytescan::load16(at), ','));
      }
#endif

   private:
      // Bytes that can change the scanner's state, one bit per state: plain
      // text (',' '"' '<'), inside angle brackets ('"' '<' '>'), inside a
      // quoted-string ('"' and the escape '\\'). The scan skips everything else.
      static constexpr std::array<std::uint8_t, 256> kStops = [] {
         std::array<std::uint8_t, 256> t{};
         t[static_cast<unsigned char>(',')] = 1;
         t[static_cast<unsigned char>('"')] = 1 | 2 | 4;
         t[static_cast<unsigned char>('<')] = 1 | 2;
         t[static_cast<unsigned char>('>')] = 2;
         t[static_cast<unsigned char>('\\')] = 4;
         return t;
      }();

      // An escape as the line's last byte: nothing more is taken from it.
      static constexpr std::size_t kDropped = std::string_view::npos;

      [[gnu::always_inline]] std::size_t plainEnd() const
      {
         // The first comma is known from the constructor.
         return mFrom == 0 ? mFirstComma : findComma(mFrom);
      }
      // The first comma at or after `from`; the line's size without one.
      [[gnu::always_inline]] std::size_t findComma(std::size_t from) const
      {
         const std::size_t n = mLine.size();
#if defined(__SSE2__)
         if (mPadded)
         {
            for (std::size_t i = from; i < n; i += 16)
            {
               if (const unsigned hits = commasAt(mLine.data() + i))
               {
                  return std::min(i + static_cast<std::size_t>(std::countr_zero(hits)), n);
               }
            }
            return n;
         }
#endif
         if (from >= n) return n;
         const void* comma = std::memchr(mLine.data() + from, ',', n - from);
         return comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - mLine.data()) : n;
      }
      // The quote and bracket state carries over from one value to the
      // next: an unbalanced '>' or '"' changes where later values end.
      [[gnu::noinline]] std::size_t nestedEnd()
      {
         const char* const p = mLine.data();
         const std::size_t n = mLine.size();
         std::size_t i = mFrom;
         for (;;)
         {
            const std::uint8_t mask = mQuoted ? 4 : (mAngle > 0 ? 2 : 1);
            while (i < n && !(kStops[static_cast<unsigned char>(p[i])] & mask)) ++i;
            if (i >= n) return n;
            const char c = p[i];
            if (mQuoted)
            {
               if (c == '\\' && ++i == n) return kDropped;
               if (c != '\\') mQuoted = false;
               ++i;
               continue;
            }
            if (c == ',') return i;
            if (c == '"') mQuoted = true;
            else if (c == '<') ++mAngle;
            else if (c == '>') --mAngle;
            ++i;
         }
      }

      std::string_view mLine;
      std::size_t mFrom;
      std::size_t mFirstComma;
      int mAngle = 0;
      bool mQuoted = false;
      bool mPadded;
      bool mPlain;
};

} // namespace resip
