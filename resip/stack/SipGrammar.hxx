#pragma once

#include "resip/rutil/Data.hxx"

#include <string_view>

namespace resip
{

// Character classes of RFC 3261 (section 25.1) shared by the parsers and the
// setters that validate host-supplied text.
class SipGrammar
{
   public:
      static bool isAlphaNum(char c)
      {
         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      }
      // token: alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
      static bool isTokenChar(char c)
      {
         return isAlphaNum(c) || std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
      }
      // Non-empty and all token characters.
      static bool isToken(const Data& text);

      // URI parameter bytes that need no escaping: unreserved, mark and param-unreserved.
      static constexpr std::string_view UriParamAllowed = "-_.!~*'()[]/:&+$";
      static bool isUriParamChar(char c)
      {
         return isAlphaNum(c) || UriParamAllowed.find(c) != std::string_view::npos;
      }

      // CR, LF or NUL: never allowed in host text that lands in a header.
      static bool hasLineBreakOrNul(const Data& text);
};

} // namespace resip
