#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <iosfwd>

namespace resip
{

// A challenge (WWW-/Proxy-Authenticate) or credentials ((Proxy-)Authorization):
// a scheme and comma-separated name=value parameters (realm, nonce, qop ...).
// A scheme followed by anything else (Basic's base64) keeps that text.
class Auth : public ParserCategory
{
   public:
      Auth();

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& scheme() const { return mScheme.data(); }
      // Token; throws ParseException otherwise.
      void setScheme(const Data& scheme);
      // Text after the scheme when it is not a parameter list.
      const Data& value() const { return mValue; }

   private:
      ParsedText mScheme;
      Data mValue;
};

std::ostream& operator<<(std::ostream& os, const Auth& auth);

} // namespace resip
