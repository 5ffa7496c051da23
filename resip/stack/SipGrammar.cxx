#include "resip/stack/SipGrammar.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseBuffer.hxx"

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
   return text.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Data SipGrammar::withoutControls(const Data& text)
{
   std::string out;
   out.reserve(text.size());
   for (char c : text.view())
   {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) continue;
      out += c;
   }
   return Data(std::move(out));
}

Data SipGrammar::unescapeQuoted(std::string_view raw)
{
   if (raw.find('\\') == std::string_view::npos) return Data(raw);
   std::string out;
   out.reserve(raw.size());
   for (std::size_t i = 0; i < raw.size(); ++i)
   {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      out += raw[i];
   }
   return Data(std::move(out));
}

void SipGrammar::encodeQuoted(std::ostream& os, const Data& text)
{
   os << '"';
   for (char c : text.view())
   {
      if (c == '\r' || c == '\n' || c == '\0') continue;
      if (c == '"' || c == '\\') os << '\\';
      os << c;
   }
   os << '"';
}

Data SipGrammar::trimmed(const Data& text)
{
   const std::string_view t = trimmed(text.view());
   return t.size() == text.size() ? text : Data(t);
}

bool SipGrammar::isSipVersion(std::string_view v)
{
   if (!v.starts_with("SIP/")) return false;
   v.remove_prefix(4);
   const std::size_t dot = v.find('.');
   if (dot == 0 || dot == std::string_view::npos || dot + 1 == v.size()) return false;
   for (std::size_t i = 0; i < v.size(); ++i)
   {
      if (i != dot && (v[i] < '0' || v[i] > '9')) return false;
   }
   return true;
}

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
         pb.skipN(2);
         continue;
      }
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      if (depth > 0) pb.skipChar();
   }
   const Data text = pb.data(start);
   pb.skipChar(')');
   return text;
}

} // namespace resip
