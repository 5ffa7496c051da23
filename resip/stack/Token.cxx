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
   parsed.mValue.assign(SipGrammar::parseToken(pb, "expected a token"));
   // Most list elements are a bare token ("INVITE", "timer").
   if (pb.eof()) return;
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
