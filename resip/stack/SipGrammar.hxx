#pragma once

#include "resip/rutil/Data.hxx"

#include <iosfwd>
#include <string_view>

namespace resip
{

class ParseBuffer;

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

      // The content of a quoted-string (between the quotes) with its
      // backslash escapes removed.
      static Data unescapeQuoted(std::string_view raw);
      // Writes text as a quoted-string: '"' and '\' escaped, CR, LF and NUL
      // dropped (the last gate against header injection).
      static void encodeQuoted(std::ostream& os, const Data& text);
      // Without leading and trailing blanks (SP, HT).
      static Data trimmed(const Data& text);
      static bool isBlank(char c) { return c == ' ' || c == '\t'; }
      // "SIP/" digits "." digits
      static bool isSipVersion(std::string_view text);
      // Splits the next blank-separated part off the front of `rest`.
      static std::string_view nextPart(std::string_view& rest);
      // Skips a comment "( ... )" with nesting and quoted pairs; the cursor
      // must be on '('. Returns the text between the outer parentheses.
      static Data parseComment(ParseBuffer& pb);
};

} // namespace resip
