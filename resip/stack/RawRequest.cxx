#include "resip/stack/RawRequest.hxx"

#include "resip/rutil/ByteScan.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace resip
{

namespace
{
// Byte classes, a bit each, so that one table lookup answers any of them.
enum RawClass : std::uint16_t
{
   RawToken = 1 << 0,      // RFC 3261 25.1 token characters
   RawWord = 1 << 1,       // Call-ID text (word ["@" word]) without its quote mark
   RawParamValue = 1 << 2, // parameter values: tokens, and hosts (IPv6 references among them)
   RawScheme = 1 << 3,     // URI schemes (RFC 3986 3.1) after their first letter
   RawHost = 1 << 4,       // sent-by host names and IPv4 addresses
   RawHost6 = 1 << 5,      // IPv6 references' insides
   RawUri = 1 << 6,        // visible characters other than quotes and angle brackets
   RawBlank = 1 << 7,
   RawAlpha = 1 << 8,
   RawDigit = 1 << 9,
   RawDisplay = 1 << 10, // an unquoted display name: tokens and blanks
};

constexpr std::array<std::uint16_t, 256> RawClasses = [] {
   std::array<std::uint16_t, 256> t{};
   const auto add = [&t](std::uint16_t classes, std::string_view chars) {
      for (const char c : chars) t[static_cast<unsigned char>(c)] |= classes;
   };
   constexpr std::uint16_t alnum = RawToken | RawWord | RawParamValue | RawScheme | RawHost | RawHost6 | RawDisplay;
   for (int c = '0'; c <= '9'; ++c) t[c] |= alnum | RawDigit;
   for (int c = 'a'; c <= 'z'; ++c) t[c] |= alnum | RawAlpha;
   for (int c = 'A'; c <= 'Z'; ++c) t[c] |= alnum | RawAlpha;
   for (int c = 0x21; c < 0x7f; ++c)
   {
      if (c != '"' && c != '<' && c != '>') t[c] |= RawUri;
   }
   add(RawToken | RawWord | RawParamValue | RawDisplay, "-.!%*_+`'~");
   add(RawWord, "()<>:\\/[]?{}@");
   add(RawParamValue, ":[]");
   add(RawScheme, "+-.");
   add(RawHost, "-.");
   add(RawHost6, ":.");
   add(RawBlank | RawDisplay, " \t");
   return t;
}();

std::uint16_t rawClass(char c)
{
   return RawClasses[static_cast<unsigned char>(c)];
}

bool rawIs(char c, std::uint16_t classes)
{
   return (rawClass(c) & classes) != 0;
}

// Whether [b, e) is not empty and all of class `cls`. The classes are and-ed
// without a branch a byte: a reader gives up on a request seldom.
bool rawAllOf(const char* b, const char* e, std::uint16_t cls)
{
   if (b == e) return false;
   unsigned all = cls;
   for (; e - b >= 4; b += 4)
   {
      all &= static_cast<unsigned>(rawClass(b[0]) & rawClass(b[1]) & rawClass(b[2]) & rawClass(b[3]));
   }
   for (; b != e; ++b) all &= rawClass(*b);
   return all != 0;
}

// The first byte at or after `b` not of class `cls`.
const char* rawSkip(const char* b, const char* e, std::uint16_t cls)
{
   while (b != e && rawIs(*b, cls)) ++b;
   return b;
}

const char* rawSkipBack(const char* b, const char* e, std::uint16_t cls)
{
   while (e != b && rawIs(e[-1], cls)) --e;
   return e;
}

// The first `c` in [b, e), or e. The bytes up to `limit` (at or after e)
// may be read: a short range takes one step of sixteen.
const char* rawFind(const char* b, const char* e, const char* limit, char c)
{
#if defined(__SSE2__)
   for (; b < e && limit - b >= 16; b += 16)
   {
      if (const unsigned mask = bytescan::bits(bytescan::equal(bytescan::load16(b), c)); mask != 0)
      {
         return std::min(b + std::countr_zero(mask), e);
      }
   }
#endif
   while (b < e && *b != c) ++b;
   return std::min(b, e);
}

// [b, e) without blanks at either end.
std::string_view rawTrimmed(const char* b, const char* e)
{
   while (b != e && rawIs(*b, RawBlank)) ++b;
   while (e != b && rawIs(e[-1], RawBlank)) --e;
   return std::string_view(b, static_cast<std::size_t>(e - b));
}

bool rawAllOf(std::string_view s, std::uint16_t cls)
{
   return rawAllOf(s.data(), s.data() + s.size(), cls);
}

// Whether token `name` is `lowerName` (lower-case letters and '-') in any
// case. Setting the 0x20 bit folds case; no other token character lands on
// a letter or '-' by it.
bool rawIsName(std::string_view name, std::string_view lowerName)
{
   if (name.size() != lowerName.size()) return false;
   for (std::size_t i = 0; i < name.size(); ++i)
   {
      if ((name[i] | 0x20) != lowerName[i]) return false;
   }
   return true;
}

// A scheme, then visible characters other than quotes and angle brackets.
bool rawPlausibleUri(const char* b, const char* e)
{
   if (b == e || !rawIs(*b, RawAlpha)) return false;
   const char* colon = rawSkip(b + 1, e, RawScheme);
   return e - colon >= 2 && *colon == ':' && rawAllOf(colon + 1, e, RawUri);
}

// Calls `fn(name, value, whole)` for each ;name[=value] in [b, e) (no
// quotes in them: the callers make sure), `whole` from its ';' to its end;
// false when one is empty or holds what a token or value may not.
template <typename Fn>
bool rawForEachParam(const char* b, const char* e, const char* limit, Fn fn)
{
   while (b != e)
   {
      if (*b != ';') return false;
      const char* const end = rawFind(b + 1, e, limit, ';');
      const char* const eq = rawFind(b + 1, end, limit, '=');
      const std::string_view name = rawTrimmed(b + 1, eq);
      const std::string_view value = eq == end ? std::string_view() : rawTrimmed(eq + 1, end);
      if (!rawAllOf(name, RawToken) || (eq != end && !rawAllOf(value, RawParamValue))) return false;
      fn(name, value, std::string_view(b, static_cast<std::size_t>(end - b)));
      b = end;
   }
   return true;
}

// The tag of a From or To value [b, e) (no blanks at either end); false when
// the value cannot be read.
bool rawReadTag(const char* b, const char* e, const char* limit, std::string_view& tag)
{
   const char* rest = b;
   if (*rest == '"')
   {
      // A quoted display name, then the address in <...>.
      const char* at = rest + 1;
      for (; at < e && *at != '"'; ++at)
      {
         if (*at == '\\') ++at;
      }
      if (at >= e) return false;
      rest = rawSkip(at + 1, e, RawBlank);
      if (rest == e || *rest != '<') return false;
   }
   const char* params;
   const char* const open = rawFind(rest, e, limit, '<');
   if (open != e)
   {
      // A display name of tokens before the address.
      if (open != rest && !rawAllOf(rest, open, RawDisplay)) return false;
      const char* const close = rawFind(open, e, limit, '>');
      if (close == e || !rawPlausibleUri(open + 1, close)) return false;
      params = rawSkip(close + 1, e, RawBlank);
   }
   else
   {
      params = rawFind(rest, e, limit, ';');
      if (!rawPlausibleUri(rest, rawSkipBack(rest, params, RawBlank))) return false;
   }
   tag = {};
   bool good = true;
   const bool read = rawForEachParam(params, e, limit, [&](std::string_view name, std::string_view v, std::string_view) {
      if (!rawIsName(name, "tag")) return;
      if (!tag.empty() || !rawAllOf(v, RawToken)) good = false;
      tag = v;
   });
   return read && good;
}

bool rawIsStop(char c)
{
   return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

#if !defined(__SSE2__)
// A high bit in each of the eight bytes that is below 0x20 or is 0x7f: only
// at such a byte can a line end or the reader have to give up. A borrow may
// mark bytes above a marked one too, but never one below: the lowest mark
// is exact.
std::uint64_t rawStops(std::uint64_t w)
{
   constexpr std::uint64_t ones = 0x0101010101010101ULL;
   constexpr std::uint64_t highs = 0x8080808080808080ULL;
   const std::uint64_t del = w ^ (ones * 0x7f);
   return (((w - ones * 0x20) & ~w) | ((del - ones) & ~del)) & highs;
}
#endif

// Where the CRLF ending the line at `pos` stands; npos when there is none,
// or a control byte other than tab comes before it. Many bytes a step:
// every byte of a request's header is looked at here.
std::size_t rawLineEnd(std::string_view bytes, std::size_t pos)
{
   const char* p = bytes.data();
   const std::size_t n = bytes.size();
   for (std::size_t i = pos; i < n; ++i)
   {
#if defined(__SSE2__)
      for (; i + 16 <= n; i += 16)
      {
         const bytescan::Block x = bytescan::load16(p + i);
         if (const unsigned mask = bytescan::bits(bytescan::controls(x) | bytescan::equal(x, 0x7f)); mask != 0)
         {
            i += static_cast<std::size_t>(std::countr_zero(mask));
            break;
         }
      }
#else
      if constexpr (std::endian::native == std::endian::little)
      {
         for (; i + 8 <= n; i += 8)
         {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (const std::uint64_t stops = rawStops(w); stops != 0)
            {
               i += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
               break;
            }
         }
      }
#endif
      while (i < n && !rawIsStop(p[i])) ++i;
      if (i == n) break;
      if (p[i] == '\t') continue;
      return p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' ? i : std::string_view::npos;
   }
   return std::string_view::npos;
}
} // namespace

// The headers the reader takes, by full and compact name (any case).
RawRequest::RawField RawRequest::rawFieldOf(std::string_view name)
{
   const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
   switch (name.size())
   {
      case 1:
         switch (lower(name[0]))
         {
            case 'v': return RawField::Via;
            case 'f': return RawField::From;
            case 't': return RawField::To;
            case 'i': return RawField::CallId;
            default: return RawField::Other;
         }
      case 2: return rawIsName(name, "to") ? RawField::To : RawField::Other;
      case 3: return rawIsName(name, "via") ? RawField::Via : RawField::Other;
      case 4:
         if (rawIsName(name, "from")) return RawField::From;
         return rawIsName(name, "cseq") ? RawField::CSeq : RawField::Other;
      case 7: return rawIsName(name, "call-id") ? RawField::CallId : RawField::Other;
      default: return RawField::Other;
   }
}

bool RawRequest::read(std::string_view bytes, const std::string_view* ourTagPrefix)
{
   *this = RawRequest();
   const char* const data = bytes.data();
   mLimit = data + bytes.size();
   // Start line: Method SP Request-URI SP SIP/2.0 CRLF
   std::size_t eol = rawLineEnd(bytes, 0);
   if (eol == std::string_view::npos) return false;
   static constexpr std::string_view Version = " SIP/2.0";
   const char* const methodEnd = rawSkip(data, data + eol, RawToken);
   const char* const uriEnd = data + eol - std::min(eol, Version.size());
   if (methodEnd == data || methodEnd >= uriEnd || *methodEnd != ' ' ||
       std::string_view(uriEnd, Version.size()) != Version || !rawPlausibleUri(methodEnd + 1, uriEnd))
   {
      return false;
   }
   mMethod = std::string_view(data, static_cast<std::size_t>(methodEnd - data));
   if (ourTagPrefix && isCancel()) return false;

   bool viasEnded = false;
   const char* viasBegin = nullptr;
   const char* viasEnd = nullptr;
   std::size_t pos = eol + 2;
   for (;;)
   {
      // Bare line ends and control bytes are for the full parse.
      eol = rawLineEnd(bytes, pos);
      if (eol == std::string_view::npos) return false;
      if (eol == pos) break;
      const char* const line = data + pos;
      const char* const end = data + eol;
      pos = eol + 2;
      // The name: a token, then perhaps blanks, then the colon. A line
      // starting with a blank (a folded one) is for the full parse too.
      const char* const nameEnd = rawSkip(line, end, RawToken);
      const char* const colon = rawSkip(nameEnd, end, RawBlank);
      if (nameEnd == line || colon == end || *colon != ':') return false;
      const RawField field = rawFieldOf(std::string_view(line, static_cast<std::size_t>(nameEnd - line)));
      if (field == RawField::Other)
      {
         if (!mTopVia.empty()) viasEnded = true;
         continue;
      }
      const char* const value = rawSkip(colon + 1, end, RawBlank);
      const char* const valueEnd = rawSkipBack(value, end, RawBlank);
      if (field == RawField::Via)
      {
         if (viasEnded) return false; // Via lines apart from each other
         if (mTopVia.empty())
         {
            if (!readTopVia(value, valueEnd)) return false;
         }
         else
         {
            if (!viasBegin) viasBegin = line;
            viasEnd = end + 2;
         }
         continue;
      }
      if (!mTopVia.empty()) viasEnded = true;
      if (!readHeader(field, value, valueEnd)) return false;
      if (ourTagPrefix && field == RawField::To && (isAck() ? !mToTag.starts_with(*ourTagPrefix) : !mToTag.empty()))
      {
         return false;
      }
   }
   if (viasBegin) mMoreVias = std::string_view(viasBegin, static_cast<std::size_t>(viasEnd - viasBegin));
   return !mTopVia.empty() && !mFrom.empty() && !mTo.empty() && !mCallId.empty() && !mCSeq.empty() &&
          !mFromTag.empty();
}

bool RawRequest::readHeader(RawField field, const char* b, const char* e)
{
   if (b == e) return false;
   const std::string_view value(b, static_cast<std::size_t>(e - b));
   const auto once = [&value](std::string_view& slot) {
      if (!slot.empty()) return false;
      slot = value;
      return true;
   };
   if (field == RawField::From) return once(mFrom) && rawReadTag(b, e, mLimit, mFromTag);
   if (field == RawField::To) return once(mTo) && rawReadTag(b, e, mLimit, mToTag);
   if (field == RawField::CallId) return once(mCallId) && rawAllOf(b, e, RawWord);
   if (!once(mCSeq)) return false;
   std::uint64_t n = 0;
   const char* p = b;
   for (; p != e && rawIs(*p, RawDigit); ++p)
   {
      n = n * 10 + static_cast<std::uint64_t>(*p - '0');
      if (n > 0xffffffffu) return false;
   }
   if (p == b || p == e || !rawIs(*p, RawBlank)) return false;
   mSequence = static_cast<std::uint32_t>(n);
   const char* const method = rawSkip(p, e, RawBlank);
   return std::string_view(method, static_cast<std::size_t>(e - method)) == mMethod;
}

bool RawRequest::readTopVia(const char* b, const char* e)
{
   // SIP/2.0/transport SP sent-by *(;param), one value only: no byte of a
   // second value or of a quoted string passes the classes checked below.
   static constexpr std::string_view Version = "SIP/2.0/";
   if (static_cast<std::size_t>(e - b) <= Version.size() || std::string_view(b, Version.size()) != Version) return false;
   const char* const transport = b + Version.size();
   const char* p = rawSkip(transport, e, RawToken);
   if (p == transport || p == e || !rawIs(*p, RawBlank)) return false;
   p = rawSkip(p, e, RawBlank);
   // sent-by: host or [IPv6], then perhaps :port.
   if (p != e && *p == '[')
   {
      const char* const close = rawSkip(p + 1, e, RawHost6);
      if (close == p + 1 || close == e || *close != ']') return false;
      p = close + 1;
   }
   else
   {
      const char* const hostEnd = rawSkip(p, e, RawHost);
      if (hostEnd == p) return false;
      p = hostEnd;
   }
   if (p != e && *p == ':')
   {
      const char* const port = p + 1;
      p = rawSkip(port, e, RawDigit);
      if (p == port || p - port > 5) return false;
      int n = 0;
      for (const char* d = port; d != p; ++d) n = n * 10 + (*d - '0');
      if (n > 65535) return false;
      mSentPort = n;
   }
   p = rawSkip(p, e, RawBlank);
   if (p != e && *p != ';') return false;
   bool good = true;
   if (!rawForEachParam(p, e, mLimit, [&](std::string_view name, std::string_view v, std::string_view whole) {
          // received and rport are ours to write in the answer: where they
          // stand is noted here, so the answer copies the rest as it is.
          if (rawIsName(name, "received") || rawIsName(name, "rport"))
          {
             if (mViaStampCount == MaxViaStamps) good = false;
             else mViaStamps[mViaStampCount++] = whole;
          }
          if (rawIsName(name, "branch"))
          {
             if (!mBranch.empty() || !rawAllOf(v, RawToken)) good = false;
             mBranch = v;
          }
          else if (rawIsName(name, "rport"))
          {
             mRport = true;
          }
       }))
   {
      return false;
   }
   // RFC 3261 8.1.1.7: only a branch with the magic cookie names the
   // transaction by itself.
   if (!good || !mBranch.starts_with("z9hG4bK")) return false;
   mTopVia = std::string_view(b, static_cast<std::size_t>(e - b));
   return true;
}

void RawRequest::writeResponse(Data& out, int code, std::string_view reason, std::string_view toTag,
                               std::string_view sourceAddress, int sourcePort, std::uint32_t retryAfterSeconds) const
{
   out.clear();
   out.reserve(256 + mTopVia.size() + mMoreVias.size() + mFrom.size() + mTo.size() + mCallId.size());
   out.append("SIP/2.0 ");
   out.appendDecimal(code);
   out += ' ';
   out.append(reason);
   out.append("\r\nVia: ");
   // RFC 3261 18.2.1 and RFC 3581: received and rport are ours to write.
   const char* at = mTopVia.data();
   for (int i = 0; i < mViaStampCount; ++i)
   {
      out.append(at, static_cast<std::size_t>(mViaStamps[i].data() - at));
      at = mViaStamps[i].data() + mViaStamps[i].size();
   }
   out.append(at, static_cast<std::size_t>(mTopVia.data() + mTopVia.size() - at));
   out.append(";received=");
   out.append(sourceAddress);
   if (mRport)
   {
      out.append(";rport=");
      out.appendDecimal(sourcePort);
   }
   out.append("\r\n");
   out.append(mMoreVias);
   out.append("From: ");
   out.append(mFrom);
   out.append("\r\nTo: ");
   out.append(mTo);
   if (mToTag.empty() && !toTag.empty())
   {
      out.append(";tag=");
      out.append(toTag);
   }
   out.append("\r\nCall-ID: ");
   out.append(mCallId);
   out.append("\r\nCSeq: ");
   out.append(mCSeq);
   out.append("\r\n");
   if (retryAfterSeconds != 0)
   {
      out.append("Retry-After: ");
      out.appendDecimal(retryAfterSeconds);
      out.append("\r\n");
   }
   out.append("Content-Length: 0\r\n\r\n");
}

namespace
{
// 0 marks a free slot: a hash of 0 is kept as 1.
std::uint64_t refusalKey(std::uint64_t hash)
{
   return hash == 0 ? 1 : hash;
}
constexpr std::size_t RefusalTableFirstSize = 64;
} // namespace

RefusalTable::RefusalTable(std::size_t capacity, std::uint64_t keepMs)
   : mCapacity(std::max<std::size_t>(capacity, 1)), mKeepMs(keepMs)
{
}

std::size_t RefusalTable::home(std::uint64_t hash) const
{
   // The top bits of a multiplicative mix: any bits of the hash spread.
   return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> mShift);
}

std::size_t RefusalTable::find(std::uint64_t hash) const
{
   if (mSlots.empty()) return std::string_view::npos;
   const std::size_t mask = mSlots.size() - 1;
   for (std::size_t i = home(hash);; i = (i + 1) & mask)
   {
      if (mSlots[i] == hash) return i;
      if (mSlots[i] == 0) return std::string_view::npos;
   }
}

bool RefusalTable::contains(std::uint64_t hash) const
{
   return mCount != 0 && find(refusalKey(hash)) != std::string_view::npos;
}

bool RefusalTable::add(std::uint64_t hash, std::uint64_t now)
{
   hash = refusalKey(hash);
   if (find(hash) != std::string_view::npos) return false;
   if (mCount == mCapacity) dropOldest();
   if (mCount == mOrder.size()) grow();
   insert(hash);
   mOrder[(mHead + mCount) & (mOrder.size() - 1)] = {hash, now + mKeepMs};
   ++mCount;
   return true;
}

void RefusalTable::expire(std::uint64_t now)
{
   while (mCount != 0 && mOrder[mHead].forgetAt <= now) dropOldest();
}

void RefusalTable::insert(std::uint64_t hash)
{
   const std::size_t mask = mSlots.size() - 1;
   std::size_t i = home(hash);
   while (mSlots[i] != 0) i = (i + 1) & mask;
   mSlots[i] = hash;
}

void RefusalTable::erase(std::uint64_t hash)
{
   std::size_t i = find(hash);
   if (i == std::string_view::npos) return;
   // Later entries of the same run move back into the hole unless their
   // home lies after it, so no lookup meets a free slot before its entry.
   const std::size_t mask = mSlots.size() - 1;
   for (std::size_t j = (i + 1) & mask; mSlots[j] != 0; j = (j + 1) & mask)
   {
      if (((j - home(mSlots[j])) & mask) >= ((j - i) & mask))
      {
         mSlots[i] = mSlots[j];
         i = j;
      }
   }
   mSlots[i] = 0;
}

void RefusalTable::dropOldest()
{
   erase(mOrder[mHead].hash);
   mHead = (mHead + 1) & (mOrder.size() - 1);
   --mCount;
}

void RefusalTable::grow()
{
   const std::size_t size = mOrder.empty() ? RefusalTableFirstSize : mOrder.size() * 2;
   std::vector<Entry> order(size);
   for (std::size_t i = 0; i < mCount; ++i) order[i] = mOrder[(mHead + i) & (mOrder.size() - 1)];
   mOrder = std::move(order);
   mHead = 0;
   // Twice the ring: probe runs stay short.
   mSlots.assign(size * 2, 0);
   mShift = 64 - std::countr_zero(size * 2);
   for (std::size_t i = 0; i < mCount; ++i) insert(mOrder[i].hash);
}

} // namespace resip
