#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/SipGrammar.hxx"

namespace resip
{

// A header the stack has no type for, by name (a token; case is ignored on
// lookup): msg.header(ExtensionHeader("X-Foo")) gives its string values.
class ExtensionHeader
{
   public:
      // Throws ParseException unless the name is a token.
      explicit ExtensionHeader(const Data& name) : mName(name)
      {
         SipGrammar::requireToken(name, "header name is not a token", "header");
      }
      const Data& getName() const { return mName; }

   private:
      Data mName;
};

} // namespace resip
