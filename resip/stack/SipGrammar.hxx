#pragma once

#include "resip/rutil/Data.hxx"

#include <array>
#include <iosfwd>
#include <string_view>

namespace resip
{

class ParseBuffer;

// Character classes of RFC 3261 (section 25.1) shared by the parsers and the
// setters that validate host-supplied text.
namespace grammar_detail
{
// Character classes as tables: these run once per input byte.
constexpr std::array<bool, 256> charClass(std::string_view extra)
{
   std::array<bool, 256> t{};
   for (int c = 0; c < 256; ++c)
   {
      t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
   }
   for (char c : extra) t[static_cast<unsigned char>(c)] = true;
   return t;
}
} // namespace grammar_detail

class SipGrammar
{
   private:
      static constexpr std::array<bool, 256> kTokenChars = grammar_detail::charClass("-.!%*_+`'~");

   public:
      static bool isAlphaNum(char c)
      {
         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      }
      // token: alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~"
      static bool isTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }
      // Non-empty and all token characters.
      static bool isToken(const Data& text);

      // URI parameter bytes that need no escaping: unreserved, mark and param-unreserved.
      static constexpr std::string_view UriParamAllowed = "-_.!~*'()[]/:&+$";

   private:
      static constexpr std::array<bool, 256> kUriParamChars = grammar_detail::charClass(UriParamAllowed);

   public:
      static bool isUriParamChar(char c) { return kUriParamChars[static_cast<unsigned char>(c)]; }

      // Bytes of a host name or IPv4 address (the '_' some peers put in names included).
      static constexpr std::array<bool, 256> kHostnameChars = grammar_detail::charClass("-._");
      static bool isHostnameChar(char c) { return kHostnameChars[static_cast<unsigned char>(c)]; }

      // %XX decoded, without a copy when there is nothing to decode.
      static Data percentDecodedIfNeeded(Data text)
      {
         if (text.view().find('%') == std::string_view::npos) return text; // moved, not copied
         return text.percentDecoded();
      }

      // CR, LF or NUL: never allowed in host text that lands in a header.
      static bool hasLineBreakOrNul(const Data& text);
      // Without control bytes (below 0x20 except HT, and DEL): for host text
      // that may not be refused, so it is cleaned instead.
      static Data withoutControls(const Data& text);

      // The content of a quoted-string (between the quotes) with its
      // backslash escapes removed.
      static Data unescapeQuoted(std::string_view raw);
      // Writes text as a quoted-string: '"' and '\' escaped, CR, LF and NUL
      // dropped (the last gate against header injection).
      static void encodeQuoted(std::ostream& os, std::string_view text);
      static void encodeQuoted(std::ostream& os, const Data& text) { encodeQuoted(os, text.view()); }
      static bool isBlank(char c) { return c == ' ' || c == '\t'; }
      // Without leading and trailing blanks (SP, HT).
      static Data trimmed(const Data& text);
      [[gnu::always_inline]] static std::string_view trimmed(std::string_view text)
      {
         const char* b = text.data();
         const char* e = b + text.size();
         while (b < e && isBlank(*b)) ++b;
         while (e > b && isBlank(e[-1])) --e;
         return std::string_view(b, static_cast<std::size_t>(e - b));
      }
      // "SIP/" digits "." digits
      static bool isSipVersion(std::string_view text);
      // Splits the next blank-separated part off the front of `rest`.
      static std::string_view nextPart(std::string_view& rest);
      // A token at the cursor (fails with `what` when there is none).
      // The view is into the cursor's bytes.
      static std::string_view parseToken(ParseBuffer& pb, const char* what);
      // Throws ParseException "<what>: \"<text, CR/LF escaped>\"" for refused
      // host text.
      [[noreturn]] static void refuse(const char* what, const Data& text, const char* context);
      // Refuses anything but a token.
      static void requireToken(const Data& text, const char* what, const char* context)
      {
         if (!isToken(text)) refuse(what, text, context);
      }
      // Skips a comment "( ... )" with nesting and quoted pairs; the cursor
      // must be on '('. Returns the text between the outer parentheses.
      static Data parseComment(ParseBuffer& pb);
};

} // namespace resip
