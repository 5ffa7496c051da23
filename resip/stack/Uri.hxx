#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/EscapedText.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <iosfwd>
#include <memory>

namespace resip
{

class SipMessage;

// A URI. sip and sips are parsed fully (user, password, host, port,
// parameters, embedded headers); any other scheme (tel, urn ...) keeps its
// text after the colon opaque and is written back unchanged.
//
// User and password are kept decoded and %-escaped on encoding wherever
// RFC 3261 does not allow the byte, so no setter can break out of the URI.
// Hosts are validated on parse and on set: a hostname, an IPv4 address or an
// IPv6 address (stored without brackets). Equality follows RFC 3261 19.1.4.
//
// Parsed in place in a message, the parts view its text (see ParsedText) and
// are decoded on first read.
class Uri : public ParserCategory
{
   public:
      Uri();
      // Parses the whole text; throws ParseException.
      explicit Uri(const Data& text);
      Uri(const Uri& other);
      Uri& operator=(const Uri& other);
      Uri(Uri&&) noexcept;
      Uri& operator=(Uri&&) noexcept;
      ~Uri();

      static Uri fromTel(const Data& number);

      // Reads the URI that fills the rest of the cursor. Parses in place: after
      // a failure the value is unspecified.
      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;
      Data toString() const;

      const Data& scheme() const { return mScheme.data(); }
      const Data& user() const { return mUser.data(); }
      const Data& password() const { return mRare ? mRare->password.data() : Data::Empty; }
      const Data& host() const { return mHost.data(); }
      // 0 when absent.
      int port() const { return mPort; }
      // The text after "scheme:" of a scheme we keep opaque.
      const Data& opaque() const { return mRare ? mRare->opaque.data() : Data::Empty; }
      bool isSip() const { return mSip; }

      // Scheme: letters, digits, '+', '-', '.', starting with a letter.
      void setScheme(const Data& scheme);
      void setUser(const Data& user) { mUser.set(user); }
      void setPassword(const Data& password);
      // Empty is allowed (filled in later by the transport); anything that is
      // not a host throws ParseException.
      void setHost(const Data& host);
      // 0 removes it; outside 0..65535 throws ParseException.
      void setPort(int port);
      // Only for opaque schemes; refuses blanks, quotes, angle brackets and
      // control bytes.
      void setOpaque(const Data& text);

      // "user@host[:port]" with the host in lower case.
      Data getAor() const;
      // "sip:user@host" (scheme, user, host; no port or parameters).
      Data getAorNoPort() const;

      bool hasEmbedded() const;
      // The embedded headers (after '?') as a message without start line.
      // Built from the text on first access; throws ParseException when a
      // value holds CR, LF or NUL or a header is malformed.
      SipMessage& embedded();
      const SipMessage& embedded() const;
      void removeEmbedded();
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const
      {
         return !mRare && mScheme.ownsNothing() && mUser.ownsNothing() && mHost.ownsNothing() && paramsOwnNothing();
      }

      // RFC 3261 19.1.4.
      friend bool operator==(const Uri& a, const Uri& b);
      friend bool operator!=(const Uri& a, const Uri& b) { return !(a == b); }
      // Orders by encoded text (for maps).
      friend bool operator<(const Uri& a, const Uri& b);

      static bool isValidHost(const Data& host);
      // Host equality of RFC 3261 19.1.4: names ignore case, and IPv6
      // references compare as addresses, whatever their text form (RFC 5954
      // section 4: "::1" equals "0:0:0:0:0:0:0:1"). Brackets are optional.
      static bool sameHost(const Data& a, const Data& b);

   private:
      void parseSip(ParseBuffer& pb);
      void encodeUserInfo(std::ostream& os) const;
      void buildEmbedded() const;

      // Parts few URIs have, apart, so that the usual one is quick to make,
      // clear and destroy.
      struct Rare
      {
            Rare() = default;
            Rare(const Rare& other);
            Rare& operator=(const Rare&) = delete;

            EscapedText password;
            ParsedText opaque;
            ParsedText embeddedText; // as received, still escaped
            std::unique_ptr<SipMessage> embedded;
      };
      // Created on first use (also by the const embedded()).
      Rare& rare() const;

      ParsedText mScheme;
      EscapedText mUser;
      ParsedText mHost;
      int mPort = 0;
      bool mSip = true;
      mutable std::unique_ptr<Rare> mRare;
};

std::ostream& operator<<(std::ostream& os, const Uri& uri);

} // namespace resip
