#include "resip/stack/Uri.hxx"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/ByteScan.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace resip
{

namespace
{
// Besides unreserved (alphanumerics and "-._~"), what RFC 3261 lets stand
// unescaped in each part.
constexpr std::string_view kUserAllowed = "!*'()&=+$,;?/";
constexpr std::string_view kPasswordAllowed = "!*'()&=+$,";
constexpr std::string_view kHeaderAllowed = "!*'()[]/?:+$";

bool isHex(char c)
{
   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved (alphanumerics and "-._~") plus `allowed`, as a byte table.
constexpr std::array<bool, 256> escapedTextChars(std::string_view allowed)
{
   std::array<bool, 256> t{};
   for (int c = 0; c < 256; ++c)
   {
      t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
   }
   for (char c : std::string_view("-_.~")) t[static_cast<unsigned char>(c)] = true;
   for (char c : allowed) t[static_cast<unsigned char>(c)] = true;
   return t;
}
constexpr std::array<bool, 256> kUserChars = escapedTextChars(kUserAllowed);
constexpr std::array<bool, 256> kPasswordChars = escapedTextChars(kPasswordAllowed);

constexpr bool isOpaqueChar(char c)
{
   const auto u = static_cast<unsigned char>(c);
   return u > 0x20 && u != 0x7f && c != '<' && c != '>' && c != '"';
}

// The byte classes of a URI's parts in one table: a part is a run of bytes
// with its bit, and one table serves every part.
enum UriClass : std::uint8_t
{
   kHost = 1,
   kUser = 2,
   kPassword = 4,
   kScheme = 8,
   kOpaque = 16
};
constexpr std::array<std::uint8_t, 256> kUriClasses = [] {
   constexpr std::array<bool, 256> scheme = grammar_detail::charClass("+-.");
   std::array<std::uint8_t, 256> t{};
   for (int c = 0; c < 256; ++c)
   {
      const auto b = static_cast<std::uint8_t>(
         (SipGrammar::kHostnameChars[c] ? kHost : 0) | (kUserChars[c] ? kUser : 0) |
         (kPasswordChars[c] ? kPassword : 0) | (scheme[c] ? kScheme : 0) |
         (isOpaqueChar(static_cast<char>(c)) ? kOpaque : 0));
      t[c] = b;
   }
   return t;
}();

// First byte at or after p outside the class. Eight bytes a step: their
// classes and-ed, so one branch for eight; the step that stops is walked
// again a byte at a time.
const char* skipClass(const char* p, const char* end, std::uint8_t cls)
{
   auto of = [](const char* q) { return kUriClasses[static_cast<unsigned char>(*q)]; };
   while (end - p >= 8 &&
          (of(p) & of(p + 1) & of(p + 2) & of(p + 3) & of(p + 4) & of(p + 5) & of(p + 6) & of(p + 7) & cls))
   {
      p += 8;
   }
   while (p < end && (of(p) & cls)) ++p;
   return p;
}

// skipClass(p, end, kHost), sixteen bytes a step where the CPU has SSE2:
// host names are the longest parts of the usual URI. Only [lo, end) is
// read, lo <= p (see bytescan::firstMarked).
[[gnu::always_inline]] inline const char* skipHost(const char* lo, const char* p, const char* end)
{
#if defined(__SSE2__)
   auto outside = [](const char* at) {
      using namespace bytescan;
      const Block v = load16(at);
      const Block inside = inRange(v | splat(0x20), 'a', 'z') | inRange(v, '0', '9') | anyOf<'-', '.', '_'>(v);
      return ~bits(inside) & 0xffffu;
   };
   if (const char* at = bytescan::firstMarked(lo, p, end, outside)) return at;
#else
   (void)lo;
#endif
   return skipClass(p, end, kHost);
}

// Walks bytes of the class and well-formed "%" escapes; stops on anything
// else. `escaped` tells whether an escape was passed.
const char* scanEscaped(const char* p, const char* end, std::uint8_t cls, bool& escaped)
{
   for (;;)
   {
      p = skipClass(p, end, cls);
      if (p >= end || *p != '%' || end - p < 3 || !isHex(p[1]) || !isHex(p[2])) return p;
      escaped = true;
      p += 3;
   }
}

EscapedText::Escapes percentEscapes(bool escaped)
{
   return escaped ? EscapedText::Escapes::Percent : EscapedText::Escapes::None;
}

bool isAlpha(char c)
{
   return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

bool isSchemeChar(char c)
{
   return (kUriClasses[static_cast<unsigned char>(c)] & kScheme) != 0;
}

bool isSipScheme(std::string_view s)
{
   auto lower = [](char c) { return static_cast<char>(c | 0x20); };
   if (s.size() == 3) return lower(s[0]) == 's' && lower(s[1]) == 'i' && lower(s[2]) == 'p';
   if (s.size() == 4) return lower(s[0]) == 's' && lower(s[1]) == 'i' && lower(s[2]) == 'p' && lower(s[3]) == 's';
   return false;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      if (a[i] != b[i] && (static_cast<unsigned char>((a[i] | 0x20) - 'a') >= 26 || (a[i] | 0x20) != (b[i] | 0x20)))
      {
         return false;
      }
   }
   return true;
}

// Decoded text as the encoder writes it: %-escaped where the part's class
// does not allow the byte. A part that needs no escape goes out as it is.
void writeEscaped(std::ostream& os, std::string_view text, std::uint8_t cls, std::string_view allowed)
{
   if (skipClass(text.data(), text.data() + text.size(), cls) == text.data() + text.size())
   {
      os.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
   }
   os << Data(text).escaped(allowed);
}

// Sorted (lower-case name, decoded value) pairs of "a=b&c=d".
std::vector<std::pair<Data, Data>> headerPairs(const Data& text)
{
   std::vector<std::pair<Data, Data>> out;
   std::size_t start = 0;
   while (start < text.size())
   {
      std::size_t end = text.find("&", start);
      if (end == Data::npos) end = text.size();
      const Data item = text.substr(start, end - start);
      const std::size_t eq = item.find("=");
      Data name = item.substr(0, eq).percentDecoded();
      Data value = eq == Data::npos ? Data() : item.substr(eq + 1).percentDecoded();
      out.emplace_back(name.lowercase(), value);
      start = end + 1;
   }
   std::sort(out.begin(), out.end());
   return out;
}
} // namespace

Uri::Uri() : ParserCategory(ParameterList::Style::Uri), mScheme(ParsedText::Literal{"sip"})
{
}

Uri::Uri(const Data& text) : Uri()
{
   ParseBuffer pb(text, "Uri");
   parse(pb);
}

Uri::Rare::Rare(const Rare& other)
   : password(other.password), opaque(other.opaque), embeddedText(other.embeddedText),
     embedded(other.embedded ? std::make_unique<SipMessage>(*other.embedded) : nullptr)
{
}

Uri::Rare& Uri::rare() const
{
   if (!mRare) mRare = std::make_unique<Rare>();
   return *mRare;
}

Uri::Uri(const Uri& other)
   : ParserCategory(other), mScheme(other.mScheme), mUser(other.mUser), mHost(other.mHost), mPort(other.mPort),
     mSip(other.mSip), mRare(other.mRare ? std::make_unique<Rare>(*other.mRare) : nullptr)
{
}

Uri& Uri::operator=(const Uri& other)
{
   if (this != &other)
   {
      Uri copy(other);
      *this = std::move(copy);
   }
   return *this;
}

Uri::Uri(Uri&&) noexcept = default;
Uri& Uri::operator=(Uri&&) noexcept = default;
Uri::~Uri() = default;

Uri Uri::fromTel(const Data& number)
{
   Uri u;
   u.setScheme("tel");
   u.setOpaque(number);
   return u;
}

void Uri::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   // The scheme and the host are set by every parse that succeeds.
   mUser.clear();
   mPort = 0;
   mSip = true;
   mRare.reset();
   if (!mParams.empty()) mParams.clear();

   const std::size_t start = pb.position();
   const std::string_view text = pb.restView();
   const char* const begin = text.data();
   const char* const end = begin + text.size();
   // Nearly always "sip:": known from four bytes, and held as a literal.
   static constexpr std::string_view kSip = "sip";
   if (end - begin >= 4 && std::memcmp(begin, "sip:", 4) == 0)
   {
      mScheme.setView(kSip);
      pb.reset(start + 4);
      parseSip(pb);
      return;
   }
   if (begin == end || !isAlpha(*begin)) pb.fail("expected a URI scheme");
   const char* const p = skipClass(begin + 1, end, kScheme);
   const std::string_view scheme(begin, static_cast<std::size_t>(p - begin));
   mScheme.parsed(pb, scheme);
   if (p == end || *p != ':')
   {
      pb.reset(start + scheme.size());
      pb.skipChar(':');
   }
   pb.reset(start + scheme.size() + 1);
   if (isSipScheme(scheme))
   {
      parseSip(pb);
      return;
   }
   mSip = false;
   const char* const opaqueEnd = skipClass(p + 1, end, kOpaque);
   pb.reset(start + static_cast<std::size_t>(opaqueEnd - begin));
   if (opaqueEnd != end) pb.fail("unexpected byte in URI");
   if (opaqueEnd == p + 1) pb.fail("empty URI");
   rare().opaque.parsed(pb, std::string_view(p + 1, static_cast<std::size_t>(opaqueEnd - p - 1)));
}

// Inlined into parse: nearly every URI is sip.
[[gnu::always_inline]] inline void Uri::parseSip(ParseBuffer& pb)
{
   // The userinfo ends at the first '@'; user and password cannot hold one
   // unescaped, and neither can what follows the host. Only what encodes
   // back to the same or fewer bytes is taken: the RFC's characters and
   // well-formed escapes. The usual URI is one run of host-name bytes up to
   // the '@' of a user or the end of a host; only a run stopped by another
   // byte goes on as a user (and password), then looks for an '@' further
   // on. Local pointers throughout; the cursor is set where a part needs it.
   const std::size_t start = pb.position();
   const std::string_view rest = pb.restView();
   const char* const begin = rest.data();
   const char* const end = begin + rest.size();
   auto offset = [start, begin](const char* at) { return start + static_cast<std::size_t>(at - begin); };
   const char* const lo = begin - start; // the cursor's first byte
   const char* const run = skipHost(lo, begin, end);
   const char* hostEnd = run; // when there is no userinfo
   const char* h = begin;
   if (run < end)
   {
      bool userEscaped = false;
      bool passwordEscaped = false;
      const char* const userEnd = *run == '@' ? run : scanEscaped(run, end, kUser, userEscaped);
      const char* passwordEnd = nullptr;
      if (userEnd < end && *userEnd == ':') passwordEnd = scanEscaped(userEnd + 1, end, kPassword, passwordEscaped);
      const char* const stop = passwordEnd ? passwordEnd : userEnd;
      const char* at = stop;
      if (stop == end || *stop != '@')
      {
         at = stop == end ? nullptr : static_cast<const char*>(std::memchr(stop, '@', static_cast<std::size_t>(end - stop)));
      }
      if (at)
      {
         if (at == begin || (userEnd == begin && *userEnd == ':')) pb.fail("empty user part");
         if (stop != at) pb.fail("bad character in the user part");
         mUser.parsed(pb, std::string_view(begin, static_cast<std::size_t>(userEnd - begin)), percentEscapes(userEscaped));
         if (passwordEnd && passwordEnd != userEnd + 1)
         {
            rare().password.parsed(pb, std::string_view(userEnd + 1, static_cast<std::size_t>(passwordEnd - userEnd - 1)),
                                   percentEscapes(passwordEscaped));
         }
         h = at + 1;
         hostEnd = skipHost(lo, h, end);
      }
   }

   if (h < end && *h == '[')
   {
      pb.reset(offset(h) + 1);
      const std::size_t hostStart = pb.position();
      pb.skipToChar(']');
      const std::string_view host = pb.viewFrom(hostStart);
      if (!DnsUtil::isIpV6Address(Data(host))) pb.fail("bad IPv6 reference");
      mHost.parsed(pb, host);
      pb.skipChar(']');
   }
   else
   {
      pb.reset(offset(hostEnd));
      if (hostEnd == h) pb.fail("expected a host");
      mHost.parsed(pb, std::string_view(h, static_cast<std::size_t>(hostEnd - h)));
   }
   if (pb.lookingAt(':'))
   {
      pb.skipChar();
      const std::uint32_t port = pb.uInt32();
      if (port > 65535) pb.fail("port out of range");
      mPort = static_cast<int>(port);
   }
   if (pb.lookingAt(';')) mParams.parse(pb);
   if (pb.eof()) return;
   if (pb.lookingAt('?'))
   {
      pb.skipChar();
      const std::size_t hStart = pb.position();
      pb.skipWhile(isOpaqueChar);
      const std::string_view headers = pb.viewFrom(hStart);
      if (!headers.empty()) rare().embeddedText.parsed(pb, headers);
   }
   if (!pb.eof()) pb.fail("unexpected byte in URI");
}

void Uri::encodeUserInfo(std::ostream& os) const
{
   writeEscaped(os, mUser.decodedView(), kUser, kUserAllowed);
   if (mRare && !mRare->password.empty())
   {
      os << ':';
      writeEscaped(os, mRare->password.decodedView(), kPassword, kPasswordAllowed);
   }
   os << '@';
}

void Uri::encode(std::ostream& os) const
{
   os << mScheme << ':';
   if (!mSip)
   {
      if (mRare) os << mRare->opaque;
      return;
   }
   if (!mUser.empty()) encodeUserInfo(os);
   const std::string_view host = mHost.view();
   if (host.find(':') != std::string_view::npos) os << '[' << mHost << ']';
   else os << mHost;
   if (mPort != 0) os << ':' << mPort;
   mParams.encode(os);
   // Received headers nobody changed go out as they came (reading them
   // through the const embedded() keeps the text; the non-const one drops it).
   if (!mRare) return;
   if (!mRare->embeddedText.empty())
   {
      os << '?' << mRare->embeddedText;
   }
   else if (mRare->embedded)
   {
      Data text;
      {
         DataStream ds(text);
         mRare->embedded->encodeEmbeddedHeaders(ds, kHeaderAllowed);
      }
      if (!text.empty()) os << '?' << text;
   }
}

Data Uri::toString() const
{
   return encodeToData(*this);
}

void Uri::setScheme(const Data& scheme)
{
   if (scheme.empty() || !SipGrammar::isAlphaNum(scheme[0]) || (scheme[0] >= '0' && scheme[0] <= '9') ||
       !std::all_of(scheme.view().begin(), scheme.view().end(), isSchemeChar))
   {
      SipGrammar::refuse("bad URI scheme", scheme, "Uri");
   }
   mScheme.set(scheme);
   mSip = isSipScheme(scheme.view());
}

bool Uri::isValidHost(const Data& host)
{
   if (host.empty()) return false;
   if (host.find(":") != Data::npos) return DnsUtil::isIpV6Address(host);
   return std::all_of(host.view().begin(), host.view().end(), SipGrammar::isHostnameChar);
}

void Uri::setHost(const Data& host)
{
   Data h = host;
   const bool bracketed = h.size() >= 2 && h[0] == '[' && h[h.size() - 1] == ']';
   if (bracketed) h = h.substr(1, h.size() - 2);
   if ((!h.empty() && !isValidHost(h)) || (bracketed && !DnsUtil::isIpV6Address(h)))
   {
      SipGrammar::refuse("not a host", host, "Uri");
   }
   mHost.set(h);
}

void Uri::setPort(int port)
{
   if (port < 0 || port > 65535) SipGrammar::refuse("port out of range", Data(port), "Uri");
   mPort = port;
}

void Uri::setOpaque(const Data& text)
{
   if (text.empty() || !std::all_of(text.view().begin(), text.view().end(), isOpaqueChar))
   {
      SipGrammar::refuse("bad URI text", text, "Uri");
   }
   rare().opaque.set(text);
}

void Uri::setPassword(const Data& password)
{
   if (password.empty() && !mRare) return;
   rare().password.set(password);
}

Data Uri::getAor() const
{
   if (!mSip) return opaque();
   Data out;
   DataStream ds(out);
   if (!mUser.empty())
   {
      writeEscaped(ds, mUser.decodedView(), kUser, kUserAllowed);
      ds << '@';
   }
   const Data host = mHost.data().lowercased();
   if (host.find(":") != Data::npos) ds << '[' << host << ']';
   else ds << host;
   if (mPort != 0) ds << ':' << mPort;
   return out;
}

Data Uri::getAorNoPort() const
{
   if (!mSip) return mScheme.data() + ":" + opaque();
   Data out = mScheme.data() + ":";
   if (!mUser.empty()) out += mUser.data().escaped(kUserAllowed) + "@";
   if (mHost.data().find(":") != Data::npos) out += "[" + mHost.data().lowercased() + "]";
   else out += mHost.data().lowercased();
   return out;
}

bool Uri::hasEmbedded() const
{
   return mRare && (mRare->embedded || !mRare->embeddedText.empty());
}

void Uri::buildEmbedded() const
{
   Rare& r = rare();
   if (r.embedded) return;
   auto msg = std::make_unique<SipMessage>();
   const Data& text = r.embeddedText.data();
   std::size_t start = 0;
   while (start < text.size())
   {
      std::size_t end = text.find("&", start);
      if (end == Data::npos) end = text.size();
      const Data item = text.substr(start, end - start);
      start = end + 1;
      if (item.empty()) continue;
      const std::size_t eq = item.find("=");
      const Data name = item.substr(0, eq).percentDecoded();
      const Data value = eq == Data::npos ? Data() : item.substr(eq + 1).percentDecoded();
      if (!SipGrammar::isToken(name)) SipGrammar::refuse("bad embedded header name", name, "Uri");
      if (SipGrammar::hasLineBreakOrNul(value))
      {
         SipGrammar::refuse("line break or NUL in embedded header", name, "Uri");
      }
      msg->appendHeaderLine(name, value);
   }
   r.embedded = std::move(msg);
}

SipMessage& Uri::embedded()
{
   buildEmbedded();
   mRare->embeddedText.set(Data::Empty);
   return *mRare->embedded;
}

const SipMessage& Uri::embedded() const
{
   buildEmbedded();
   return *mRare->embedded;
}

void Uri::removeEmbedded()
{
   if (!mRare) return;
   mRare->embedded.reset();
   mRare->embeddedText.set(Data::Empty);
}

bool Uri::sameHost(const Data& a, const Data& b)
{
   if (a.isEqualNoCase(b)) return true;
   auto unbracketed = [](const Data& h) {
      return h.size() >= 2 && h[0] == '[' && h[h.size() - 1] == ']' ? h.substr(1, h.size() - 2) : h;
   };
   const Data x = unbracketed(a);
   const Data y = unbracketed(b);
   if (x.find(":") == Data::npos || y.find(":") == Data::npos) return x.isEqualNoCase(y);
   in6_addr ax{};
   in6_addr ay{};
   if (!DnsUtil::inet_pton(x, ax) || !DnsUtil::inet_pton(y, ay)) return x.isEqualNoCase(y);
   return std::memcmp(&ax, &ay, sizeof ax) == 0;
}

bool operator==(const Uri& a, const Uri& b)
{
   if (!equalNoCase(a.mScheme.view(), b.mScheme.view())) return false;
   if (!a.mSip || !b.mSip) return a.mSip == b.mSip && a.opaque() == b.opaque();
   if (a.mUser.decodedView() != b.mUser.decodedView() || a.password() != b.password()) return false;
   if (a.mPort != b.mPort) return false;
   if (!equalNoCase(a.mHost.view(), b.mHost.view()) && !Uri::sameHost(a.host(), b.host())) return false;

   // A parameter in both must match; user, ttl, method and maddr must be in
   // both; any other parameter present on one side only is ignored.
   auto oneSided = [](const ParameterList& x, const ParameterList& y) {
      for (const Parameter& p : x)
      {
         if (x.find(p.name()) != &p) continue; // a repeated name: the first one counts
         const Parameter* other = y.find(p.name());
         if (!other)
         {
            for (const char* strict : {"user", "ttl", "method", "maddr"})
            {
               if (p.name().isEqualNoCase(strict)) return false;
            }
            continue;
         }
         if (p.hasValue() != other->hasValue() || !p.value().isEqualNoCase(other->value())) return false;
      }
      return true;
   };
   if (!oneSided(a.mParams, b.mParams) || !oneSided(b.mParams, a.mParams)) return false;

   auto headerText = [](const Uri& u) {
      if (!u.mRare) return Data();
      if (!u.mRare->embeddedText.empty() || !u.mRare->embedded) return u.mRare->embeddedText.data();
      Data text;
      {
         DataStream ds(text);
         u.mRare->embedded->encodeEmbeddedHeaders(ds, kHeaderAllowed);
      }
      return text;
   };
   return headerPairs(headerText(a)) == headerPairs(headerText(b));
}

bool operator<(const Uri& a, const Uri& b)
{
   return a.toString() < b.toString();
}

std::ostream& operator<<(std::ostream& os, const Uri& uri)
{
   uri.encode(os);
   return os;
}

} // namespace resip
