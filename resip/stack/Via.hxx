#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <iosfwd>

namespace resip
{

// One Via value: "SIP/2.0/UDP host:port;branch=...;received=...;rport".
// The sent-by host is a hostname, IPv4 or IPv6 address (stored without
// brackets); it may stay empty until the transport fills it in.
class Via : public ParserCategory
{
   public:
      static constexpr std::string_view MagicCookie = "z9hG4bK";

      Via();

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& protocolName() const { return mProtocolName.data(); }
      const Data& protocolVersion() const { return mProtocolVersion.data(); }
      const Data& transport() const { return mTransport.data(); }
      const Data& sentHost() const { return mSentHost.data(); }
      // 0 when absent.
      int sentPort() const { return mSentPort; }

      // Token; throws ParseException otherwise.
      void setTransport(const Data& transport);
      // Host or empty; throws ParseException otherwise.
      void setSentHost(const Data& host);
      void setSentPort(int port);

      // The branch is the RFC 3261 magic cookie followed by an id.
      bool hasMagicCookie() const;
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const
      {
         return mProtocolName.ownsNothing() && mProtocolVersion.ownsNothing() && mTransport.ownsNothing() &&
                mSentHost.ownsNothing() && paramsOwnNothing();
      }

   private:
      // Protocol, host and port: true when read the quick way.
      bool parsePlainSentBy(ParseBuffer& pb);
      void parseSentBy(ParseBuffer& pb);

      ParsedText mProtocolName;
      ParsedText mProtocolVersion;
      ParsedText mTransport;
      ParsedText mSentHost;
      int mSentPort = 0;
};

std::ostream& operator<<(std::ostream& os, const Via& via);

} // namespace resip
