#include "resip/stack/Via.hxx"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/Uri.hxx"

#include <ostream>

namespace resip
{


Via::Via() : mProtocolName("SIP"), mProtocolVersion("2.0"), mTransport("UDP")
{
}

void Via::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   Via& parsed = *this;
   // Nearly every Via says what a new one holds already ("SIP", "2.0", "UDP").
   auto keep = [](Data& field, std::string_view text) {
      if (field.view() != text) field.assign(text);
   };
   mSentPort = 0;
   mParams.clear();
   pb.skipLWS();
   keep(parsed.mProtocolName, SipGrammar::parseToken(pb, "expected a protocol name"));
   pb.skipLWS();
   pb.skipChar('/');
   pb.skipLWS();
   keep(parsed.mProtocolVersion, SipGrammar::parseToken(pb, "expected a protocol version"));
   pb.skipLWS();
   pb.skipChar('/');
   pb.skipLWS();
   keep(parsed.mTransport, SipGrammar::parseToken(pb, "expected a transport"));
   if (pb.skipLWS() == 0) pb.fail("expected a blank before sent-by");
   if (pb.lookingAt('['))
   {
      pb.skipChar();
      const std::size_t start = pb.position();
      pb.skipToChar(']');
      parsed.mSentHost.assign(pb.viewFrom(start));
      if (!DnsUtil::isIpV6Address(parsed.mSentHost)) pb.fail("bad IPv6 reference");
      pb.skipChar(']');
   }
   else
   {
      const std::size_t start = pb.position();
      pb.skipWhile([](char c) { return SipGrammar::isAlphaNum(c) || c == '-' || c == '.' || c == '_'; });
      parsed.mSentHost.assign(pb.viewFrom(start));
      if (parsed.mSentHost.empty()) pb.fail("expected a sent-by host");
   }
   const std::size_t afterHost = pb.position();
   pb.skipLWS();
   if (pb.lookingAt(':'))
   {
      pb.skipChar();
      pb.skipLWS();
      const std::uint32_t port = pb.uInt32();
      if (port > 65535) pb.fail("port out of range");
      parsed.mSentPort = static_cast<int>(port);
   }
   else
   {
      pb.reset(afterHost);
   }
   parsed.mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text in Via");
}

void Via::encode(std::ostream& os) const
{
   os << mProtocolName << '/' << mProtocolVersion << '/' << mTransport << ' ';
   if (mSentHost.find(":") != Data::npos) os << '[' << mSentHost << ']';
   else os << mSentHost;
   if (mSentPort != 0) os << ':' << mSentPort;
   mParams.encode(os);
}

void Via::setTransport(const Data& transport)
{
   SipGrammar::requireToken(transport, "transport is not a token", "Via");
   mTransport = transport;
}

void Via::setSentHost(const Data& host)
{
   Uri probe;
   probe.setHost(host); // validates and drops brackets
   mSentHost = probe.host();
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
