#include "resip/stack/Token.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void Token::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   Token& parsed = *this;
   mParams.clear();
   pb.skipLWS();
   // The scan on local pointers: this runs for every item of Allow,
   // Supported and the like.
   const std::string_view rest = pb.restView();
   const char* const begin = rest.data();
   const char* const end = begin + rest.size();
   const char* p = begin;
   while (p < end && SipGrammar::isTokenChar(*p)) ++p;
   if (p == begin) pb.fail("expected a token");
   const auto length = static_cast<std::size_t>(p - begin);
   parsed.mValue.assign(std::string_view(begin, length));
   // Most list elements are a bare token ("INVITE", "timer").
   if (p == end)
   {
      pb.skipToEnd();
      return;
   }
   pb.skipN(length);
   parsed.mParams.parse(pb);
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
   mValue = value;
}

std::ostream& operator<<(std::ostream& os, const Token& token)
{
   token.encode(os);
   return os;
}

} // namespace resip
