#include "resip/stack/Token.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void Token::parse(ParseBuffer& pb)
{
   // Most list items are a bare token after at most one blank (" timer"),
   // parsed in the message: a straight line without calls for them.
   const std::string_view rest = pb.restView();
   const char* begin = rest.data();
   const char* const end = begin + rest.size();
   if (begin < end && *begin == ' ') ++begin;
   const char* p = begin;
   while (end - p >= 4 && SipGrammar::isTokenChar(p[0]) && SipGrammar::isTokenChar(p[1]) &&
          SipGrammar::isTokenChar(p[2]) && SipGrammar::isTokenChar(p[3]))
   {
      p += 4;
   }
   while (p < end && SipGrammar::isTokenChar(*p)) ++p;
   if (p == end && p != begin && pb.arena() && mParams.empty())
   {
      mValue.setView(std::string_view(begin, static_cast<std::size_t>(p - begin)));
      pb.skipToEnd();
      return;
   }
   parseWithParams(pb);
}

void Token::parseWithParams(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   mParams.clear();
   pb.skipLWS();
   const std::size_t start = pb.position();
   if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail("expected a token");
   mValue.parsed(pb, pb.viewFrom(start));
   mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the token");
}

void Token::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

void Token::setValue(const Data& value)
{
   SipGrammar::requireToken(value, "not a token", "token");
   mValue.set(value);
}

std::ostream& operator<<(std::ostream& os, const Token& token)
{
   token.encode(os);
   return os;
}

} // namespace resip
