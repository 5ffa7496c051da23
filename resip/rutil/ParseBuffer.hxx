#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/rutil/SourceLocation.hxx"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace resip
{

class Arena;

// Parse cursor over bytes it does not own. Every read is bounds-checked: a
// skip that must find something and does not, or any read at the end, raises
// ParseException (via fail) carrying the position and an escaped excerpt.
// Positions are byte offsets from the start of the buffer.
class ParseBuffer
{
   public:
      // The bytes must outlive the cursor; temporaries are refused.
      explicit ParseBuffer(const Data& data, const Data& errorContext = Data::Empty);
      ParseBuffer(const char* buf, std::size_t len, const Data& errorContext = Data::Empty);
      ParseBuffer(Data&&, const Data& = Data::Empty) = delete;
      // An error context that outlives the cursor: referred to, not copied
      // (a cursor per header value is made on every parse).
      struct KeptContext
      {
            const Data& context;
      };
      ParseBuffer(const char* buf, std::size_t len, KeptContext errorContext)
         : mBuf(buf ? buf : ""), mLen(buf ? len : 0), mKeptContext(&errorContext.context)
      {
      }

      // Memory that values parsed from here may take for their parts, or
      // null (the heap): the arena of the message the values live in.
      void useArena(Arena* arena) { mArena = arena; }
      Arena* arena() const { return mArena; }

      bool eof() const { return mPos >= mLen; }
      bool bof() const { return mPos == 0; }
      std::size_t position() const { return mPos; }
      std::size_t size() const { return mLen; }
      std::size_t lengthRemaining() const { return mLen - mPos; }
      // Moves to an earlier or later offset; beyond the end fails.
      void reset(std::size_t pos)
      {
         if (pos > mLen) failAt("position beyond the end");
         mPos = pos;
      }

      // The current byte; fails at the end.
      char peek() const
      {
         if (mPos >= mLen) failAt("unexpected end");
         return mBuf[mPos];
      }
      // False at the end instead of failing.
      bool lookingAt(char c) const { return mPos < mLen && mBuf[mPos] == c; }
      bool lookingAt(std::string_view s) const;
      bool lookingAtNoCase(std::string_view s) const;
      bool lookingAtOneOf(std::string_view set) const;

      // Expectations: fail unless the input has what is asked for.
      ParseBuffer& skipChar()
      {
         if (mPos >= mLen) failAt("unexpected end");
         ++mPos;
         return *this;
      }
      ParseBuffer& skipChar(char c)
      {
         if (mPos >= mLen || mBuf[mPos] != c) failExpected(c);
         ++mPos;
         return *this;
      }
      ParseBuffer& skipChars(std::string_view s);
      ParseBuffer& skipN(std::size_t n);
      // From just after an opening quote to the matching closing quote (left
      // under the cursor); a backslash escapes the next byte. Fails without one.
      ParseBuffer& skipToEndQuote(char quote = '"');
      // skipToEndQuote('"') for a quoted value that must stay on its line:
      // a CR, LF or NUL anywhere inside (escaped or not) fails too, with
      // the cursor on the closing quote.
      ParseBuffer& skipQuotedValue(const char* failText);
      // The same scans over plain pointers, for parsers that walk the bytes
      // themselves. quotedEnd: from just after an opening quote, the closing
      // quote or `end` when there is none; `escaped` is set on a backslash,
      // `broken` on a CR, LF or NUL inside. lwsEnd: past what skipLWS skips.
      static const char* quotedEnd(const char* p, const char* end, bool& escaped, bool& broken);
      static const char* lwsEnd(const char* p, const char* end);
      static bool startsLWS(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

      // Moves that never fail; they return how many bytes they passed.
      std::size_t skipWhitespace(); // SP and HT
      // SP, HT, and a line break followed by SP or HT. Inline for the common
      // case of nothing to skip (it runs several times per header value).
      std::size_t skipLWS()
      {
         if (mPos >= mLen) return 0;
         if (!startsLWS(mBuf[mPos])) return 0;
         return skipLWSRun();
      }
      std::size_t skipNonWhitespace();
      std::size_t skipWhileOneOf(std::string_view set);
      // Local pointers in the loop: a byte read could alias the members, so
      // stepping them directly would store and reload them on every byte.
      template <typename Pred>
      std::size_t skipWhile(Pred pred)
      {
         const char* const from = mBuf + mPos;
         const char* const end = mBuf + mLen;
         const char* p = from;
         while (p < end && pred(*p)) ++p;
         mPos = static_cast<std::size_t>(p - mBuf);
         return static_cast<std::size_t>(p - from);
      }
      // Stop on the searched byte(s) or at the end; true when found.
      bool skipToChar(char c);
      bool skipToOneOf(std::string_view set);
      bool skipToChars(std::string_view s);
      void skipToEnd() { mPos = mLen; }

      // Bytes from `start` up to the cursor; a start past the cursor fails.
      Data data(std::size_t start) const { return Data(viewFrom(start)); }
      // Bytes from the cursor to the end (the cursor does not move).
      Data rest() const { return Data(mBuf + mPos, mLen - mPos); }
      // Views without a copy; valid as long as the underlying bytes.
      std::string_view restView() const { return std::string_view(mBuf + mPos, mLen - mPos); }
      // Bytes from `start` up to the cursor; a start past the cursor fails.
      std::string_view viewFrom(std::size_t start) const
      {
         if (start > mPos) failAt("data start after the cursor");
         return std::string_view(mBuf + start, mPos - start);
      }

      // Decimal numbers (DecimalNumber's rule); at least one digit, a value
      // out of range fails with the cursor on its first byte.
      std::int32_t integer();
      std::uint32_t uInt32()
      {
         // Nine digits or fewer cannot pass the bound: read here, inline
         // (ports, CSeq, Max-Forwards, Expires); the rest goes the long way.
         const char* const from = mBuf + mPos;
         const char* const end = mBuf + mLen;
         const char* const last = end - from > 9 ? from + 9 : end;
         const char* p = from;
         std::uint32_t value = 0;
         for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
         if (p != from && (p == end || static_cast<unsigned char>(*p - '0') >= 10))
         {
            mPos += static_cast<std::size_t>(p - from);
            return value;
         }
         return static_cast<std::uint32_t>(readNumber(0xffffffffu, "number too large"));
      }
      std::uint64_t uInt64();

      // Throws ParseException naming the caller's place.
      [[noreturn]] void fail(const Data& detail = Data::Empty,
                             SourceLocation where = SourceLocation::current()) const;

   private:
      std::uint64_t readNumber(std::uint64_t max, const char* tooLarge);
      std::size_t skipLWSRun();
      // Out of line, so the inline checks above stay small.
      [[noreturn]] void failAt(const char* detail, SourceLocation where = SourceLocation::current()) const;
      [[noreturn]] void failExpected(char c) const;

      const char* mBuf;
      std::size_t mLen;
      std::size_t mPos = 0;
      Data mErrorContext;
      const Data* mKeptContext = nullptr;
      Arena* mArena = nullptr;
};

} // namespace resip
