#include "resip/stack/RawRequest.hxx"

#include <array>

namespace resip
{

namespace
{
// RFC 3261 25.1 token characters.
constexpr std::array<bool, 256> RawTokenChars = [] {
   std::array<bool, 256> t{};
   for (int c = '0'; c <= '9'; ++c) t[c] = true;
   for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
   for (const char c : std::string_view("-.!%*_+`'~")) t[static_cast<unsigned char>(c)] = true;
   return t;
}();

// Call-ID text (RFC 3261 25.1: word ["@" word]) without its quote mark.
constexpr std::array<bool, 256> RawWordChars = [] {
   std::array<bool, 256> t = RawTokenChars;
   for (const char c : std::string_view("()<>:\\/[]?{}@")) t[static_cast<unsigned char>(c)] = true;
   return t;
}();

// Parameter values: tokens, and hosts (IPv6 references among them).
constexpr std::array<bool, 256> RawParamValueChars = [] {
   std::array<bool, 256> t = RawTokenChars;
   for (const char c : std::string_view(":[]")) t[static_cast<unsigned char>(c)] = true;
   return t;
}();

bool rawAllOf(std::string_view s, const std::array<bool, 256>& table)
{
   for (const char c : s)
   {
      if (!table[static_cast<unsigned char>(c)]) return false;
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

bool rawEqualNoCase(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
   }
   return true;
}

// A scheme, then visible characters other than quotes and angle brackets.
bool rawPlausibleUri(std::string_view uri)
{
   const std::size_t colon = uri.find(':');
   if (colon == std::string_view::npos || colon == 0 || colon + 1 == uri.size() || !rawIsAlpha(uri.front())) return false;
   for (std::size_t i = 0; i < uri.size(); ++i)
   {
      const auto c = static_cast<unsigned char>(uri[i]);
      if (i < colon ? !(rawIsAlpha(uri[i]) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')
                    : c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>')
      {
         return false;
      }
   }
   return true;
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
      if (!rawEqualNoCase(name, "tag")) return;
      if (!tag.empty() || !rawAllOf(v, RawTokenChars)) good = false;
      tag = v;
   });
   return read && good;
}
} // namespace

bool RawRequest::read(std::string_view bytes)
{
   *this = RawRequest();
   // Start line: Method SP Request-URI SP SIP/2.0 CRLF
   std::size_t eol = bytes.find("\r\n");
   if (eol == std::string_view::npos) return false;
   const std::string_view start = bytes.substr(0, eol);
   const std::size_t sp1 = start.find(' ');
   const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
   if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || start.substr(sp2 + 1) != "SIP/2.0") return false;
   mMethod = start.substr(0, sp1);
   if (!rawAllOf(mMethod, RawTokenChars) || mMethod.starts_with("SIP/")) return false;
   if (!rawPlausibleUri(start.substr(sp1 + 1, sp2 - sp1 - 1))) return false;

   bool viasEnded = false;
   const char* viasBegin = nullptr;
   const char* viasEnd = nullptr;
   std::size_t pos = eol + 2;
   for (;;)
   {
      eol = bytes.find("\r\n", pos);
      if (eol == std::string_view::npos) return false; // no end of the headers
      if (eol == pos) break;
      const std::string_view line = bytes.substr(pos, eol - pos);
      // Folded lines, bare line ends and control bytes are for the full parse.
      if (rawIsSpace(line.front())) return false;
      for (const char c : line)
      {
         if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      const std::string_view name = rawTrim(line.substr(0, colon));
      const std::string_view value = rawTrim(line.substr(colon + 1));
      if (!rawAllOf(name, RawTokenChars)) return false;
      if (rawEqualNoCase(name, "Via") || rawEqualNoCase(name, "v"))
      {
         if (viasEnded) return false; // Via lines apart from each other
         if (mTopVia.empty())
         {
            if (!readTopVia(value)) return false;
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
         if (!readHeader(name, value)) return false;
      }
      pos = eol + 2;
   }
   if (viasBegin) mMoreVias = std::string_view(viasBegin, static_cast<std::size_t>(viasEnd - viasBegin));
   return !mTopVia.empty() && !mFrom.empty() && !mTo.empty() && !mCallId.empty() && !mCSeq.empty() &&
          !mFromTag.empty();
}

bool RawRequest::readHeader(std::string_view name, std::string_view value)
{
   const auto once = [&value](std::string_view& slot) {
      if (!slot.empty() || value.empty()) return false;
      slot = value;
      return true;
   };
   if (rawEqualNoCase(name, "From") || rawEqualNoCase(name, "f")) return once(mFrom) && rawReadTag(value, mFromTag);
   if (rawEqualNoCase(name, "To") || rawEqualNoCase(name, "t")) return once(mTo) && rawReadTag(value, mToTag);
   if (rawEqualNoCase(name, "Call-ID") || rawEqualNoCase(name, "i")) return once(mCallId) && rawAllOf(value, RawWordChars);
   if (!rawEqualNoCase(name, "CSeq")) return true;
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
   if (value.find_first_of(",\"") != std::string_view::npos) return false;
   const std::size_t sp = value.find_first_of(" \t");
   if (sp == std::string_view::npos || !value.starts_with("SIP/2.0/")) return false;
   if (!rawAllOf(value.substr(8, sp - 8), RawTokenChars)) return false;
   std::string_view rest = rawTrim(value.substr(sp));
   const std::size_t semi = rest.find(';');
   const std::string_view sentBy = rawTrim(rest.substr(0, semi));
   const std::string_view params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
   if (sentBy.empty() || sentBy.find_first_of(" \t") != std::string_view::npos) return false;
   std::size_t portAt = std::string_view::npos;
   const auto hostChars = [](std::string_view host, std::string_view more) {
      for (const char c : host)
      {
         if (!rawIsAlpha(c) && !(c >= '0' && c <= '9') && more.find(c) == std::string_view::npos) return false;
      }
      return !host.empty();
   };
   if (sentBy.front() == '[')
   {
      const std::size_t close = sentBy.find(']');
      if (close == std::string_view::npos || !hostChars(sentBy.substr(1, close - 1), ":.")) return false;
      if (close + 1 < sentBy.size())
      {
         if (sentBy[close + 1] != ':') return false;
         portAt = close + 2;
      }
   }
   else
   {
      const std::size_t colon = sentBy.find(':');
      if (!hostChars(sentBy.substr(0, colon), "-.")) return false;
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
          if (rawEqualNoCase(name, "received") || rawEqualNoCase(name, "rport"))
          {
             if (mViaStampCount == MaxViaStamps) good = false;
             else mViaStamps[mViaStampCount++] = whole;
          }
          if (rawEqualNoCase(name, "branch"))
          {
             if (!mBranch.empty() || !rawAllOf(v, RawTokenChars)) good = false;
             mBranch = v;
          }
          else if (rawEqualNoCase(name, "rport"))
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

void RawRequest::writeResponse(std::string& out, int code, std::string_view reason, std::string_view toTag,
                               std::string_view sourceAddress, int sourcePort, std::uint32_t retryAfterSeconds) const
{
   out.clear();
   out.reserve(256 + mTopVia.size() + mMoreVias.size() + mFrom.size() + mTo.size() + mCallId.size());
   out += "SIP/2.0 ";
   out += std::to_string(code);
   out += ' ';
   out += reason;
   out += "\r\nVia: ";
   // RFC 3261 18.2.1 and RFC 3581: received and rport are ours to write.
   const char* at = mTopVia.data();
   for (int i = 0; i < mViaStampCount; ++i)
   {
      out.append(at, static_cast<std::size_t>(mViaStamps[i].data() - at));
      at = mViaStamps[i].data() + mViaStamps[i].size();
   }
   out.append(at, static_cast<std::size_t>(mTopVia.data() + mTopVia.size() - at));
   out += ";received=";
   out += sourceAddress;
   if (mRport)
   {
      out += ";rport=";
      out += std::to_string(sourcePort);
   }
   out += "\r\n";
   out += mMoreVias;
   out += "From: ";
   out += mFrom;
   out += "\r\nTo: ";
   out += mTo;
   if (mToTag.empty() && !toTag.empty())
   {
      out += ";tag=";
      out += toTag;
   }
   out += "\r\nCall-ID: ";
   out += mCallId;
   out += "\r\nCSeq: ";
   out += mCSeq;
   out += "\r\n";
   if (retryAfterSeconds != 0)
   {
      out += "Retry-After: ";
      out += std::to_string(retryAfterSeconds);
      out += "\r\n";
   }
   out += "Content-Length: 0\r\n\r\n";
}

} // namespace resip
