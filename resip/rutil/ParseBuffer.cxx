/*
 * Moves a cursor, mPos, over a byte range that it points into without copying, so the bytes must
 * outlive the parser. The lookingAt tests leave the cursor alone, the skip methods advance it, and
 * the number readers also return a value. Searches that may miss return false with the cursor at
 * the end, while required input that is absent goes to fail, which throws a ParseException. That
 * exception quotes the bytes around mPos, so the methods place the cursor with care before they
 * fail.
 */
#include "resip/rutil/ParseBuffer.hxx"

#include "resip/rutil/ByteScan.hxx"
#include "resip/rutil/DecimalNumber.hxx"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace resip
{

namespace
{
constexpr std::size_t kExcerptBefore = 16;
// Counts the whole excerpt, so with enough input on both sides it shows 16 bytes before the cursor
// and 16 from it on.
constexpr std::size_t kExcerptMax = 32;

bool isWsp(char c)
{
   return c == ' ' || c == '\t';
}

char toLowerAscii(char c)
{
   // Folds A to Z only and ignores the locale; other bytes come back unchanged.
   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Excerpts of peer input end up in log lines: keep them on one line and printable.
Data escapeExcerpt(std::string_view bytes)
{
   static constexpr char kHex[] = "0123456789abcdef";
   std::string out;
   for (char ch : bytes)
   {
      // Unsigned, so that bytes from 0x80 up compare as large values and c >> 4 stays a valid
      // index into kHex.
      const auto c = static_cast<unsigned char>(ch);
      switch (c)
      {
         case '\r': out += "\\r"; break;
         case '\n': out += "\\n"; break;
         case '\t': out += "\\t"; break;
         case '"': out += "\\\""; break;
         case '\\': out += "\\\\"; break;
         default:
            if (c < 0x20 || c >= 0x7f)
            {
               // Two hex digits per byte: 0x1b becomes \x1b, and a multi-byte UTF-8 character
               // becomes one escape for each of its bytes.
               out += "\\x";
               out += kHex[c >> 4];
               out += kHex[c & 0x0f];
            }
            else
            {
               out += ch;
            }
      }
   }
   return Data(std::move(out));
}
} // namespace

ParseBuffer::ParseBuffer(const Data& data, const Data& errorContext)
   : mBuf(data.data()), mLen(data.size()), mErrorContext(errorContext)
{
}

// A null buf becomes an empty range whatever len says, so the pointer arithmetic elsewhere always
// has a valid base.
ParseBuffer::ParseBuffer(const char* buf, std::size_t len, const Data& errorContext)
   : mBuf(buf ? buf : ""), mLen(buf ? len : 0), mErrorContext(errorContext)
{
}

void ParseBuffer::failAt(const char* detail, SourceLocation where) const
{
   fail(detail, where);
}

void ParseBuffer::failExpected(char c) const
{
   if (eof()) fail(Data("expected '") + escapeExcerpt(std::string_view(&c, 1)) + "', found the end");
   fail(Data("expected '") + escapeExcerpt(std::string_view(&c, 1)) + "'");
}

bool ParseBuffer::lookingAt(std::string_view s) const
{
   // The length test comes first, so the view never reaches past the buffer. An empty s matches
   // anywhere, even at the end.
   return lengthRemaining() >= s.size() && std::string_view(mBuf + mPos, s.size()) == s;
}

bool ParseBuffer::lookingAtNoCase(std::string_view s) const
{
   if (lengthRemaining() < s.size()) return false;
   for (std::size_t i = 0; i < s.size(); ++i)
   {
      if (toLowerAscii(mBuf[mPos + i]) != toLowerAscii(s[i])) return false;
   }
   return true;
}

bool ParseBuffer::lookingAtOneOf(std::string_view set) const
{
   return mPos < mLen && set.find(mBuf[mPos]) != std::string_view::npos;
}


ParseBuffer& ParseBuffer::skipChars(std::string_view s)
{
   // Fails before the cursor moves, so the reported position is where the text was expected.
   if (!lookingAt(s)) fail(Data("expected \"") + escapeExcerpt(s) + "\"");
   mPos += s.size();
   return *this;
}

ParseBuffer& ParseBuffer::skipN(std::size_t n)
{
   if (n > lengthRemaining()) fail("unexpected end");
   mPos += n;
   return *this;
}

// Expects the cursor after the opening quote and leaves it on the closing one, not past it. With a
// double quote as the delimiter, a\"b" stops at offset 4, because the backslash carries the scan
// over the quote at offset 2.
ParseBuffer& ParseBuffer::skipToEndQuote(char quote)
{
   const char* const end = mBuf + mLen;
   const char* p = mBuf + mPos;
   while (p < end)
   {
      const char c = *p;
      if (c == quote)
      {
         mPos = static_cast<std::size_t>(p - mBuf);
         return *this;
      }
      // An escape needs a byte after it; a trailing backslash falls to the failure.
      p += (c == '\\') ? 2 : 1;
   }
   mPos = mLen;
   fail("missing closing quote");
}

namespace
{
// Bytes that end the plain run inside a quoted value: the quote, the escape,
// and what may not appear at all.
// Bytes, not bools, so four lookups can be or-ed without a branch each.
constexpr std::array<std::uint8_t, 256> kQuotedStops = [] {
   std::array<std::uint8_t, 256> t{};
   for (unsigned char c : {'"', '\\', '\r', '\n', '\0'}) t[c] = 1;
   return t;
}();
} // namespace

namespace
{
// The next byte that stops a plain run inside a quoted value, or `end`.
const char* nextQuotedStop(const char* p, const char* end)
{
#if defined(__SSE2__)
   // Sixteen bytes a step while none of them stops the run (digest
   // credentials are mostly long quoted hex).
   for (; end - p >= 16; p += 16)
   {
      const bytescan::Block v = bytescan::load16(p);
      const unsigned hits = bytescan::bits(bytescan::anyOf<'"', '\\', '\0'>(v) | bytescan::lineEnds(v));
      // The lowest set bit belongs to the earliest byte: hits of binary 101000 gives p + 3.
      if (hits) return p + std::countr_zero(hits);
   }
#endif
   // Four bytes a step while none of them stops the run, then byte by byte.
   while (end - p >= 4 && !(kQuotedStops[static_cast<unsigned char>(p[0])] |
                            kQuotedStops[static_cast<unsigned char>(p[1])] |
                            kQuotedStops[static_cast<unsigned char>(p[2])] |
                            kQuotedStops[static_cast<unsigned char>(p[3])]))
   {
      p += 4;
   }
   while (p < end && !kQuotedStops[static_cast<unsigned char>(*p)]) ++p;
   return p;
}
} // namespace

// Returns the closing quote, or end when there is none. The flags are only ever set here, never
// cleared, so the caller must start them as false.
const char* ParseBuffer::quotedEnd(const char* p, const char* end, bool& escaped, bool& broken)
{
   for (;;)
   {
      p = nextQuotedStop(p, end);
      if (p >= end) return end;
      const char c = *p;
      if (c == '"') return p;
      if (c == '\\')
      {
         escaped = true;
         if (p + 1 == end) return end; // nothing left to escape: unterminated
         if (p[1] == '\r' || p[1] == '\n' || p[1] == '\0') broken = true;
         // Steps over the escaped byte as well, so an escaped quote does not end the value and an
         // escaped backslash does not escape what follows it.
         p += 2;
         continue;
      }
      // A bare CR, LF or NUL is noted and the scan goes on, so the caller still learns where the
      // value ends.
      broken = true;
      ++p;
   }
}

ParseBuffer& ParseBuffer::skipQuotedValue(const char* failText)
{
   bool escaped = false;
   bool broken = false;
   const char* const end = mBuf + mLen;
   const char* const p = quotedEnd(mBuf + mPos, end, escaped, broken);
   // Set before either failure, so the error points at the closing quote or at the end. A missing
   // quote is reported ahead of a forbidden byte.
   mPos = static_cast<std::size_t>(p - mBuf);
   if (p == end) fail("missing closing quote");
   if (broken) fail(failText);
   return *this;
}

std::size_t ParseBuffer::skipWhitespace()
{
   return skipWhile(isWsp);
}

// Returns the first byte that is not linear whitespace. For space, CR, LF, tab, b it returns the b
// at offset 4; for CR, LF, b it returns the CR, since that break ends the line.
const char* ParseBuffer::lwsEnd(const char* p, const char* end)
{
   for (;;)
   {
      while (p < end && isWsp(*p)) ++p;
      std::size_t breakLen = 0;
      // A lone LF counts as a line break, a lone CR does not.
      if (p < end && *p == '\n') breakLen = 1;
      else if (end - p > 1 && p[0] == '\r' && p[1] == '\n') breakLen = 2;
      // A line break counts only when the next line continues (folding).
      if (breakLen == 0 || static_cast<std::size_t>(end - p) <= breakLen || !isWsp(p[breakLen])) return p;
      // Passes only the break; the next round takes the whitespace after it and any further folds.
      p += breakLen;
   }
}

std::size_t ParseBuffer::skipLWSRun()
{
   const char* const from = mBuf + mPos;
   const char* const p = lwsEnd(from, mBuf + mLen);
   mPos = static_cast<std::size_t>(p - mBuf);
   return static_cast<std::size_t>(p - from);
}

std::size_t ParseBuffer::skipNonWhitespace()
{
   return skipWhile([](char c) { return !isWsp(c) && c != '\r' && c != '\n'; });
}

std::size_t ParseBuffer::skipWhileOneOf(std::string_view set)
{
   return skipWhile([set](char c) { return set.find(c) != std::string_view::npos; });
}

bool ParseBuffer::skipToChar(char c)
{
   // On a miss the cursor goes to the end, so the caller must test the result before reading on.
   const void* found = mPos < mLen ? std::memchr(mBuf + mPos, c, mLen - mPos) : nullptr;
   mPos = found ? static_cast<std::size_t>(static_cast<const char*>(found) - mBuf) : mLen;
   return found != nullptr;
}

bool ParseBuffer::skipToOneOf(std::string_view set)
{
   skipWhile([set](char x) { return set.find(x) == std::string_view::npos; });
   return !eof();
}

bool ParseBuffer::skipToChars(std::string_view s)
{
   // On success the cursor stands on the first byte of s, not after it.
   const std::size_t found = std::string_view(mBuf, mLen).find(s, mPos);
   if (found == std::string_view::npos)
   {
      mPos = mLen;
      return false;
   }
   mPos = found;
   return true;
}

std::uint64_t ParseBuffer::readNumber(std::uint64_t max, const char* tooLarge)
{
   const DecimalNumber::Run run = DecimalNumber::leading(std::string_view(mBuf + mPos, mLen - mPos), max);
   // Both checks run before the cursor moves, so an error points at the first digit.
   if (run.digits == 0) [[unlikely]] fail("expected a digit");
   if (run.tooLarge) [[unlikely]] fail(tooLarge);
   mPos += run.digits;
   return run.value;
}

std::uint64_t ParseBuffer::uInt64()
{
   return readNumber(std::numeric_limits<std::uint64_t>::max(), "number too large");
}

std::int32_t ParseBuffer::integer()
{
   const std::size_t start = mPos;
   const bool negative = lookingAt('-');
   if (negative) ++mPos;
   // The negative range reaches one further: 2147483648 is accepted after a minus sign but
   // 2147483647 is the most without one.
   const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
   const DecimalNumber::Run run = DecimalNumber::leading(restView(), limit);
   if (run.digits == 0) fail("expected a digit");
   if (run.tooLarge)
   {
      // Back to the sign, so the message shows the whole number.
      mPos = start;
      fail("number out of range");
   }
   mPos += run.digits;
   // Negated in 64 bits because 2147483648 does not fit an int32_t until it is negative.
   return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(run.value))
                   : static_cast<std::int32_t>(run.value);
}

void ParseBuffer::fail(const Data& detail, SourceLocation where) const
{
   // Clamped at 0, since the unsigned subtraction would wrap near the start. With mPos 100 and
   // mLen 110 the excerpt runs from 84 to 110; with mPos 5 it starts at 0.
   const std::size_t from = mPos > kExcerptBefore ? mPos - kExcerptBefore : 0;
   const std::size_t to = std::min(mLen, from + kExcerptMax);
   Data message;
   DataStream ds(message);
   ds << (detail.empty() ? Data("parse error") : detail);
   // A kept context, when there is one, takes precedence over the one given at construction.
   const Data& context = mKeptContext ? *mKeptContext : mErrorContext;
   if (!context.empty()) ds << " in " << context;
   ds << " at position " << mPos << " near \"" << escapeExcerpt(std::string_view(mBuf + from, to - from)) << '"';
   throw ParseException(message, context, where.file_name(), static_cast<int>(where.line()));
}

} // namespace resip
