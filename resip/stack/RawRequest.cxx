#include "resip/stack/RawRequest.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace resip
{

namespace
{
using RawChars = std::array<bool, 256>;

// A byte table: `base`'s bytes, and those of `more`.
constexpr RawChars rawChars(const RawChars& base, std::string_view more)
{
   RawChars t = base;
   for (const char c : more) t[static_cast<unsigned char>(c)] = true;
   return t;
}

constexpr RawChars RawAlnumChars = [] {
   RawChars t{};
   for (int c = '0'; c <= '9'; ++c) t[c] = true;
   for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
   return t;
}();

// RFC 3261 25.1 token characters.
constexpr RawChars RawTokenChars = rawChars(RawAlnumChars, "-.!%*_+`'~");
// Call-ID text (RFC 3261 25.1: word ["@" word]) without its quote mark.
constexpr RawChars RawWordChars = rawChars(RawTokenChars, "()<>:\\/[]?{}@");
// Parameter values: tokens, and hosts (IPv6 references among them).
constexpr RawChars RawParamValueChars = rawChars(RawTokenChars, ":[]");
// URI schemes (RFC 3986 3.1) after their first letter.
constexpr RawChars RawSchemeChars = rawChars(RawAlnumChars, "+-.");
// Sent-by hosts: names and IPv4 addresses, and IPv6 references' insides.
constexpr RawChars RawHostChars = rawChars(RawAlnumChars, "-.");
constexpr RawChars RawHost6Chars = rawChars(RawAlnumChars, ":.");
// A top Via with these in it is left to the full parse: a second value, or
// a quoted string.
constexpr RawChars RawViaStopChars = rawChars({}, ",\"");
constexpr RawChars RawBlankChars = rawChars({}, " \t");

// What a URI is taken with after its scheme: visible characters other than
// quotes and angle brackets.
constexpr RawChars RawUriChars = [] {
   RawChars t{};
   for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
   t['"'] = t['<'] = t['>'] = false;
   return t;
}();

// An int, so that the four-a-step tests combine without a branch each.
int rawIn(const RawChars& table, char c)
{
   return table[static_cast<unsigned char>(c)] ? 1 : 0;
}

// Four bytes a step: one branch for four lookups.
bool rawAnyOf(std::string_view s, const RawChars& table)
{
   std::size_t i = 0;
   for (; i + 4 <= s.size(); i += 4)
   {
      if ((rawIn(table, s[i]) | rawIn(table, s[i + 1]) | rawIn(table, s[i + 2]) | rawIn(table, s[i + 3])) != 0) return true;
   }
   for (; i < s.size(); ++i)
   {
      if (rawIn(table, s[i])) return true;
   }
   return false;
}

std::size_t rawFirstOf(std::string_view s, const RawChars& table)
{
   for (std::size_t i = 0; i < s.size(); ++i)
   {
      if (table[static_cast<unsigned char>(s[i])]) return i;
   }
   return std::string_view::npos;
}

bool rawAllOf(std::string_view s, const RawChars& table)
{
   std::size_t i = 0;
   for (; i + 4 <= s.size(); i += 4)
   {
      if ((rawIn(table, s[i]) & rawIn(table, s[i + 1]) & rawIn(table, s[i + 2]) & rawIn(table, s[i + 3])) == 0) return false;
   }
   for (; i < s.size(); ++i)
   {
      if (!rawIn(table, s[i])) return false;
   }
   return !s.empty();
}

bool rawIsAlpha(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool rawIsSpace(char c)
{
   return c == ' ' || c == '\t';
}

std::string_view rawTrim(std::string_view s)
{
   while (!s.empty() && rawIsSpace(s.front())) s.remove_prefix(1);
   while (!s.empty() && rawIsSpace(s.back())) s.remove_suffix(1);
   return s;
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
bool rawPlausibleUri(std::string_view uri)
{
   if (uri.empty() || !rawIsAlpha(uri.front())) return false;
   std::size_t colon = 1;
   while (colon < uri.size() && RawSchemeChars[static_cast<unsigned char>(uri[colon])]) ++colon;
   if (colon + 1 >= uri.size() || uri[colon] != ':') return false;
   return rawAllOf(uri.substr(colon), RawUriChars);
}

// Calls `fn(name, value, whole)` for each ;name[=value] in `params` (no
// quotes in them: the callers make sure), `whole` from its ';' to its end;
// false when one is empty.
template <typename Fn>
bool rawForEachParam(std::string_view params, Fn fn)
{
   while (!params.empty())
   {
      if (params.front() != ';') return false;
      const std::size_t end = params.find(';', 1);
      const std::string_view whole = params.substr(0, end);
      const std::string_view param = whole.substr(1);
      params = end == std::string_view::npos ? std::string_view() : params.substr(end);
      const std::size_t eq = param.find('=');
      const std::string_view name = rawTrim(param.substr(0, eq));
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : rawTrim(param.substr(eq + 1));
      if (!rawAllOf(name, RawTokenChars) || (eq != std::string_view::npos && !rawAllOf(value, RawParamValueChars))) return false;
      fn(name, value, whole);
   }
   return true;
}

// The tag of a From or To value; false when the value cannot be read.
bool rawReadTag(std::string_view value, std::string_view& tag)
{
   std::string_view rest = value;
   if (!rest.empty() && rest.front() == '"')
   {
      // A quoted display name, then the address in <...>.
      std::size_t at = 1;
      for (; at < rest.size() && rest[at] != '"'; ++at)
      {
         if (rest[at] == '\\') ++at;
      }
      if (at >= rest.size()) return false;
      rest = rawTrim(rest.substr(at + 1));
      if (rest.empty() || rest.front() != '<') return false;
   }
   std::string_view params;
   const std::size_t open = rest.find('<');
   if (open != std::string_view::npos)
   {
      // A display name of tokens before the address.
      for (const char c : rest.substr(0, open))
      {
         if (!rawIsSpace(c) && !RawTokenChars[static_cast<unsigned char>(c)]) return false;
      }
      const std::size_t close = rest.find('>', open);
      if (close == std::string_view::npos || !rawPlausibleUri(rest.substr(open + 1, close - open - 1))) return false;
      params = rawTrim(rest.substr(close + 1));
   }
   else
   {
      const std::size_t semi = rest.find(';');
      if (!rawPlausibleUri(rawTrim(rest.substr(0, semi)))) return false;
      params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
   }
   tag = {};
   bool good = true;
   const bool read = rawForEachParam(params, [&](std::string_view name, std::string_view v, std::string_view) {
      if (!rawIsName(name, "tag")) return;
      if (!tag.empty() || !rawAllOf(v, RawTokenChars)) good = false;
      tag = v;
   });
   return read && good;
}

bool rawIsStop(char c)
{
   return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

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

// Where the CRLF ending the line at `pos` stands; npos when there is none,
// or a control byte other than tab comes before it. Eight bytes a step:
// every byte of a request's header is looked at here.
std::size_t rawLineEnd(std::string_view bytes, std::size_t pos)
{
   const char* p = bytes.data();
   const std::size_t n = bytes.size();
   for (std::size_t i = pos; i < n; ++i)
   {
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
   // Start line: Method SP Request-URI SP SIP/2.0 CRLF
   std::size_t eol = rawLineEnd(bytes, 0);
   if (eol == std::string_view::npos) return false;
   const std::string_view start = bytes.substr(0, eol);
   const std::size_t sp1 = start.find(' ');
   const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
   if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || start.substr(sp2 + 1) != "SIP/2.0") return false;
   mMethod = start.substr(0, sp1);
   if (!rawAllOf(mMethod, RawTokenChars) || mMethod.starts_with("SIP/")) return false;
   if (!rawPlausibleUri(start.substr(sp1 + 1, sp2 - sp1 - 1))) return false;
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
      const std::string_view line = bytes.substr(pos, eol - pos);
      // So are folded lines.
      if (rawIsSpace(line.front())) return false;
      // The name: a token, then perhaps blanks, then the colon.
      std::size_t nameEnd = 0;
      while (nameEnd < line.size() && RawTokenChars[static_cast<unsigned char>(line[nameEnd])]) ++nameEnd;
      std::size_t colon = nameEnd;
      while (colon < line.size() && rawIsSpace(line[colon])) ++colon;
      if (nameEnd == 0 || colon == line.size() || line[colon] != ':') return false;
      const std::string_view name = line.substr(0, nameEnd);
      const RawField field = rawFieldOf(name);
      if (field == RawField::Via)
      {
         if (viasEnded) return false; // Via lines apart from each other
         if (mTopVia.empty())
         {
            if (!readTopVia(rawTrim(line.substr(colon + 1)))) return false;
         }
         else
         {
            if (!viasBegin) viasBegin = bytes.data() + pos;
            viasEnd = bytes.data() + eol + 2;
         }
      }
      else
      {
         if (!mTopVia.empty()) viasEnded = true;
         if (field != RawField::Other && !readHeader(field, rawTrim(line.substr(colon + 1)))) return false;
         if (ourTagPrefix && field == RawField::To &&
             (isAck() ? !mToTag.starts_with(*ourTagPrefix) : !mToTag.empty()))
         {
            return false;
         }
      }
      pos = eol + 2;
   }
   if (viasBegin) mMoreVias = std::string_view(viasBegin, static_cast<std::size_t>(viasEnd - viasBegin));
   return !mTopVia.empty() && !mFrom.empty() && !mTo.empty() && !mCallId.empty() && !mCSeq.empty() &&
          !mFromTag.empty();
}

bool RawRequest::readHeader(RawField field, std::string_view value)
{
   const auto once = [&value](std::string_view& slot) {
      if (!slot.empty() || value.empty()) return false;
      slot = value;
      return true;
   };
   if (field == RawField::From) return once(mFrom) && rawReadTag(value, mFromTag);
   if (field == RawField::To) return once(mTo) && rawReadTag(value, mToTag);
   if (field == RawField::CallId) return once(mCallId) && rawAllOf(value, RawWordChars);
   if (!once(mCSeq)) return false;
   std::size_t i = 0;
   std::uint64_t n = 0;
   for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
   {
      n = n * 10 + static_cast<std::uint64_t>(value[i] - '0');
      if (n > 0xffffffffu) return false;
   }
   if (i == 0 || i == value.size() || !rawIsSpace(value[i])) return false;
   mSequence = static_cast<std::uint32_t>(n);
   return rawTrim(value.substr(i)) == mMethod;
}

bool RawRequest::readTopVia(std::string_view value)
{
   // SIP/2.0/transport SP sent-by *(;param), one value only.
   if (rawAnyOf(value, RawViaStopChars)) return false;
   const std::size_t sp = rawFirstOf(value, RawBlankChars);
   if (sp == std::string_view::npos || !value.starts_with("SIP/2.0/")) return false;
   if (!rawAllOf(value.substr(8, sp - 8), RawTokenChars)) return false;
   std::string_view rest = rawTrim(value.substr(sp));
   const std::size_t semi = rest.find(';');
   const std::string_view sentBy = rawTrim(rest.substr(0, semi));
   const std::string_view params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
   if (sentBy.empty() || rawAnyOf(sentBy, RawBlankChars)) return false;
   std::size_t portAt = std::string_view::npos;
   if (sentBy.front() == '[')
   {
      const std::size_t close = sentBy.find(']');
      if (close == std::string_view::npos || !rawAllOf(sentBy.substr(1, close - 1), RawHost6Chars)) return false;
      if (close + 1 < sentBy.size())
      {
         if (sentBy[close + 1] != ':') return false;
         portAt = close + 2;
      }
   }
   else
   {
      const std::size_t colon = sentBy.find(':');
      if (!rawAllOf(sentBy.substr(0, colon), RawHostChars)) return false;
      if (colon != std::string_view::npos) portAt = colon + 1;
   }
   if (portAt != std::string_view::npos)
   {
      const std::string_view port = sentBy.substr(portAt);
      if (port.empty() || port.size() > 5) return false;
      int p = 0;
      for (const char c : port)
      {
         if (c < '0' || c > '9') return false;
         p = p * 10 + (c - '0');
      }
      if (p > 65535) return false;
      mSentPort = p;
   }
   bool good = true;
   if (!rawForEachParam(params, [&](std::string_view name, std::string_view v, std::string_view whole) {
          // received and rport are ours to write in the answer: where they
          // stand is noted here, so the answer copies the rest as it is.
          if (rawIsName(name, "received") || rawIsName(name, "rport"))
          {
             if (mViaStampCount == MaxViaStamps) good = false;
             else mViaStamps[mViaStampCount++] = whole;
          }
          if (rawIsName(name, "branch"))
          {
             if (!mBranch.empty() || !rawAllOf(v, RawTokenChars)) good = false;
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
   mTopVia = value;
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
