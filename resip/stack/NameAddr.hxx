#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/EscapedText.hxx"
#include "resip/stack/ParserCategory.hxx"
#include "resip/stack/Uri.hxx"

#include <iosfwd>

namespace resip
{

// name-addr or bare address with header parameters: From, To, Contact, Route,
// Refer-To ... A URI without angle brackets ends at the first ';': what
// follows are header parameters (RFC 3261 20.10). "*" is the all-contacts
// form of Contact.
//
// The display name is kept as text (quotes and escapes removed) and always
// written as a quoted-string with '"' and '\' escaped and CR, LF and NUL
// dropped, whatever was stored into it. Parsed in place in a message, it
// views the message's text until first read.
class NameAddr : public ParserCategory
{
   public:
      NameAddr() = default;
      // Parses the text; throws ParseException.
      explicit NameAddr(const Data& text);
      explicit NameAddr(const Uri& uri) : mUri(uri) {}

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;
      Data toString() const;

      Data& displayName() { return mDisplayName.data(); }
      const Data& displayName() const { return mDisplayName.data(); }
      Uri& uri() { return mUri; }
      const Uri& uri() const { return mUri; }

      bool isAllContacts() const { return mAllContacts; }
      void setAllContacts() { mAllContacts = true; }
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return mDisplayName.ownsNothing() && mUri.ownsNothing() && paramsOwnNothing(); }

      // Same URI (19.1.4); display names and header parameters do not count.
      friend bool operator==(const NameAddr& a, const NameAddr& b) { return a.mUri == b.mUri; }
      friend bool operator<(const NameAddr& a, const NameAddr& b) { return a.mUri < b.mUri; }

   private:
      EscapedText mDisplayName;
      Uri mUri;
      bool mAllContacts = false;
};

std::ostream& operator<<(std::ostream& os, const NameAddr& na);

} // namespace resip
