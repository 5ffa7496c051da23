#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/rutil/Log.hxx"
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
         if (!SipGrammar::isToken(name))
         {
            throw ParseException("header name is not a token: \"" + Log::escapeCrLf(name) + "\"", "header",
                                 __FILE__, __LINE__);
         }
      }
      const Data& getName() const { return mName; }

   private:
      Data mName;
};

} // namespace resip
