#include "resip/stack/Token.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void Token::parse(ParseBuffer& pb)
{
   Token parsed;
   pb.skipLWS();
   const std::size_t start = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   parsed.mValue = pb.data(start);
   if (parsed.mValue.empty()) pb.fail(__FILE__, __LINE__, "expected a token");
   parsed.mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after the token");
   *this = std::move(parsed);
}

void Token::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

void Token::setValue(const Data& value)
{
   if (!SipGrammar::isToken(value))
   {
      throw ParseException("not a token: \"" + Log::escapeCrLf(value) + "\"", "token", __FILE__, __LINE__);
   }
   mValue = value;
}

std::ostream& operator<<(std::ostream& os, const Token& token)
{
   token.encode(os);
   return os;
}

} // namespace resip
