#include "resip/stack/Via.hxx"

#include "resip/rutil/ByteScan.hxx"
#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/Uri.hxx"

#include <array>
#include <cstring>
#include <ostream>

namespace resip
{


namespace
{
constexpr std::string_view kSip = "SIP";
constexpr std::string_view kVersion = "2.0";
constexpr std::string_view kUdp = "UDP";

bool isHostChar(char c)
{
   return SipGrammar::isHostnameChar(c);
}

// The end of the host name from p: sixteen bytes a step for the usual
// letters, digits, '-' and '.', byte by byte from a rarer host byte ('_').
// Only [lo, end) is read.
const char* hostNameEnd(const char* lo, const char* p, const char* end)
{
#if defined(__SSE2__)
   auto others = [](const char* at) { return bytescan::bits(bytescan::wordBytes(bytescan::load16(at))) ^ 0xFFFFu; };
   if (const char* at = bytescan::firstMarked(lo, p, end, others)) p = at;
#else
   (void)lo;
#endif
   while (p < end && isHostChar(*p)) ++p;
   return p;
}

std::string_view token(ParseBuffer& pb, const char* what)
{
   const std::size_t start = pb.position();
   if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail(what);
   return pb.viewFrom(start);
}
} // namespace

Via::Via()
{
   // Views of literals: a Via made to be parsed copies nothing.
   mProtocolName.setView(kSip);
   mProtocolVersion.setView(kVersion);
   mTransport.setView(kUdp);
}

void Via::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   mSentPort = 0;
   if (!mParams.empty()) mParams.clear();
   pb.skipLWS();
   if (!parsePlainSentBy(pb)) parseSentBy(pb);
   if (pb.eof()) return;
   mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text in Via");
}

bool Via::parsePlainSentBy(ParseBuffer& pb)
{
   // Nearly every Via reads "SIP/2.0/<transport> <host>[:<port>]" with no
   // other blanks: one pass on local pointers. Anything else goes the
   // general way from the start.
   const std::string_view rest = pb.restView();
   if (rest.size() <= 12 || std::memcmp(rest.data(), "SIP/2.0/", 8) != 0) return false;
   const char* const begin = rest.data();
   const char* const end = begin + rest.size();
   const char* p = begin + 8;
   const char* const transport = p;
   // The usual transport by one compare, the rest by their bytes.
   const bool udp = std::memcmp(p, "UDP ", 4) == 0;
   if (udp) p += 3;
   else
   {
      while (p < end && SipGrammar::isTokenChar(*p)) ++p;
   }
   const char* const transportEnd = p;
   if (p == transport || end - p < 2 || *p != ' ' || !isHostChar(p[1])) return false;
   const char* const host = ++p;
   p = hostNameEnd(begin, p, end);
   const char* const hostEnd = p;
   std::uint32_t port = 0;
   if (p < end && *p == ':')
   {
      const char* const digits = ++p;
      auto digit = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)) - '0'; };
      // The usual port has four digits: read at once, one branch for the
      // five bytes.
      auto isDigit = [&digit](char c) { return static_cast<unsigned>(digit(c) < 10); };
      if (end - p >= 5 && (isDigit(p[0]) & isDigit(p[1]) & isDigit(p[2]) & isDigit(p[3]) & (isDigit(p[4]) ^ 1u)))
      {
         port = ((digit(p[0]) * 10 + digit(p[1])) * 10 + digit(p[2])) * 10 + digit(p[3]);
         p += 4;
      }
      else
      {
         // At most five digits, one bound for them; a sixth sends the value
         // the general way.
         const char* const last = end - p > 5 ? p + 5 : end;
         for (std::uint32_t d; p < last && (d = digit(*p)) < 10; ++p) port = port * 10 + d;
         if (p == digits || port > 65535 || (p < end && digit(*p) < 10)) return false;
      }
   }
   if (p != end && *p != ';') return false;
   mProtocolName.setView(kSip);
   mProtocolVersion.setView(kVersion);
   if (udp) mTransport.setView(kUdp);
   else mTransport.parsed(pb, std::string_view(transport, static_cast<std::size_t>(transportEnd - transport)));
   mSentHost.parsed(pb, std::string_view(host, static_cast<std::size_t>(hostEnd - host)));
   mSentPort = static_cast<int>(port);
   pb.reset(pb.position() + static_cast<std::size_t>(p - begin));
   return true;
}

void Via::parseSentBy(ParseBuffer& pb)
{
   mProtocolName.parsed(pb, token(pb, "expected a protocol name"));
   pb.skipLWS();
   pb.skipChar('/');
   pb.skipLWS();
   mProtocolVersion.parsed(pb, token(pb, "expected a protocol version"));
   pb.skipLWS();
   pb.skipChar('/');
   pb.skipLWS();
   mTransport.parsed(pb, token(pb, "expected a transport"));
   if (pb.skipLWS() == 0) pb.fail("expected a blank before sent-by");
   if (pb.lookingAt('['))
   {
      pb.skipChar();
      const std::size_t start = pb.position();
      pb.skipToChar(']');
      const std::string_view host = pb.viewFrom(start);
      if (!DnsUtil::isIpV6Address(Data(host))) pb.fail("bad IPv6 reference");
      mSentHost.parsed(pb, host);
      pb.skipChar(']');
   }
   else
   {
      const std::size_t start = pb.position();
      if (pb.skipWhile(isHostChar) == 0) pb.fail("expected a sent-by host");
      mSentHost.parsed(pb, pb.viewFrom(start));
   }
   const std::size_t afterHost = pb.position();
   pb.skipLWS();
   if (pb.lookingAt(':'))
   {
      pb.skipChar();
      pb.skipLWS();
      const std::uint32_t port = pb.uInt32();
      if (port > 65535) pb.fail("port out of range");
      mSentPort = static_cast<int>(port);
   }
   else
   {
      pb.reset(afterHost);
   }
}

void Via::encode(std::ostream& os) const
{
   os << mProtocolName << '/' << mProtocolVersion << '/' << mTransport << ' ';
   if (mSentHost.view().find(':') != std::string_view::npos) os << '[' << mSentHost << ']';
   else os << mSentHost;
   if (mSentPort != 0) os << ':' << mSentPort;
   mParams.encode(os);
}

void Via::setTransport(const Data& transport)
{
   SipGrammar::requireToken(transport, "transport is not a token", "Via");
   mTransport.set(transport);
}

void Via::setSentHost(const Data& host)
{
   Uri probe;
   probe.setHost(host); // validates and drops brackets
   mSentHost.set(probe.host());
}

void Via::setSentPort(int port)
{
   Uri probe;
   probe.setPort(port);
   mSentPort = port;
}

bool Via::hasMagicCookie() const
{
   const Parameter* branch = mParams.find("branch");
   // The cookie alone identifies nothing.
   return branch && branch->value().size() > MagicCookie.size() && branch->value().view().starts_with(MagicCookie);
}

std::ostream& operator<<(std::ostream& os, const Via& via)
{
   via.encode(os);
   return os;
}

} // namespace resip
