/*
 * Small lexical helpers for SIP text: checks on characters, quoting and unquoting, and splitting.
 * They keep no state between calls. Those that take a ParseBuffer advance it past what they read,
 * and nextPart shortens the caller's view in the same way.
 */
#include "resip/stack/SipGrammar.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseBuffer.hxx"

#include <cstring>
#include <ostream>
#include <string>
#include <utility>

namespace resip
{

bool SipGrammar::isToken(const Data& text)
{
   if (text.empty()) return false;
   for (char c : text.view())
   {
      if (!isTokenChar(c)) return false;
   }
   return true;
}

bool SipGrammar::hasLineBreakOrNul(const Data& text)
{
   // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
   return text.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Data SipGrammar::withoutControls(const Data& text)
{
   std::string out;
   out.reserve(text.size());
   for (char c : text.view())
   {
      // Compared as unsigned so that bytes from 0x80 up, as in UTF-8 text, are kept where char is
      // signed.
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) continue;
      out += c;
   }
   return Data(std::move(out));
}

// Drops each escaping backslash and keeps the character after it: a\"b becomes a"b. The search
// resumes after that character, so an escaped backslash yields one backslash and does not escape
// what follows.
Data SipGrammar::unescapeQuoted(std::string_view raw)
{
   const char* p = raw.data();
   const char* const end = p + raw.size();
   const void* escape = raw.empty() ? nullptr : std::memchr(p, '\\', raw.size());
   if (!escape) return Data(raw);
   // Whole runs between escapes, not byte by byte.
   std::string out;
   out.reserve(raw.size());
   while (escape)
   {
      const char* const at = static_cast<const char*>(escape);
      out.append(p, at);
      // A trailing backslash stays as it is.
      p = at + 1 < end ? at + 1 : at;
      out += *p++;
      escape = p < end ? std::memchr(p, '\\', static_cast<std::size_t>(end - p)) : nullptr;
   }
   out.append(p, end);
   return Data(std::move(out));
}

void SipGrammar::encodeQuoted(std::ostream& os, std::string_view text)
{
   os << '"';
   for (char c : text)
   {
      // Dropped, since a backslash would not stop a line break from splitting the header line.
      if (c == '\r' || c == '\n' || c == '\0') continue;
      if (c == '"' || c == '\\') os << '\\';
      os << c;
   }
   os << '"';
}

Data SipGrammar::trimmed(const Data& text)
{
   const std::string_view t = trimmed(text.view());
   // Trimming can only shorten the text, so equal sizes mean nothing was removed.
   return t.size() == text.size() ? text : Data(t);
}

bool SipGrammar::isSipVersion(std::string_view v)
{
   if (!v.starts_with("SIP/")) return false;
   v.remove_prefix(4);
   const std::size_t dot = v.find('.');
   // Needs digits on both sides of the dot: SIP/2.0 leaves 2.0 with the dot at 1 and passes, while
   // SIP/.0, SIP/2. and SIP/2 fail. A second dot fails in the loop below.
   if (dot == 0 || dot == std::string_view::npos || dot + 1 == v.size()) return false;
   for (std::size_t i = 0; i < v.size(); ++i)
   {
      if (i != dot && (v[i] < '0' || v[i] > '9')) return false;
   }
   return true;
}

// Called repeatedly, it splits a line at blanks: "INVITE sip:a" gives "INVITE" and leaves "
// sip:a". An empty part means nothing is left. The part points into the caller's text, which must
// outlive it.
std::string_view SipGrammar::nextPart(std::string_view& rest)
{
   std::size_t b = 0;
   while (b < rest.size() && isBlank(rest[b])) ++b;
   std::size_t e = b;
   while (e < rest.size() && !isBlank(rest[e])) ++e;
   const std::string_view part = rest.substr(b, e - b);
   rest.remove_prefix(e);
   return part;
}

std::string_view SipGrammar::parseToken(ParseBuffer& pb, const char* what)
{
   const std::size_t start = pb.position();
   pb.skipWhile(isTokenChar);
   if (pb.position() == start) pb.fail(what);
   return pb.viewFrom(start);
}

void SipGrammar::refuse(const char* what, const Data& text, const char* context)
{
   throw ParseException(Data(what) + ": \"" + Log::escapeCrLf(text) + "\"", context, __FILE__, __LINE__);
}

Data SipGrammar::parseComment(ParseBuffer& pb)
{
   pb.skipChar('(');
   const std::size_t start = pb.position();
   int depth = 1;
   while (depth > 0)
   {
      const char c = pb.peek();
      if (c == '\\')
      {
         // Skips the backslash with its character, so an escaped parenthesis does not change the
         // depth.
         pb.skipN(2);
         continue;
      }
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      // The closing parenthesis stays unread, which keeps it out of the text: (a(b)c) returns
      // a(b)c, with escapes left in place.
      if (depth > 0) pb.skipChar();
   }
   const Data text = pb.data(start);
   pb.skipChar(')');
   return text;
}

} // namespace resip
