/*
 * Reads a number, an optional parenthesised comment and parameters, and writes the number and
 * parameters back.
 */
#include "resip/stack/UInt32Category.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void UInt32Category::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   UInt32Category& parsed = *this;
   // Cleared first because the object may be parsed again, and a text without a comment would
   // otherwise keep the previous one.
   mComment.clear();
   mParams.clear();
   pb.skipLWS();
   parsed.mValue = pb.uInt32();
   pb.skipLWS();
   if (pb.lookingAt('('))
   {
      parsed.mComment = SipGrammar::parseComment(pb);
      pb.skipLWS();
   }
   parsed.mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the number");
}

void UInt32Category::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

std::ostream& operator<<(std::ostream& os, const UInt32Category& value)
{
   value.encode(os);
   return os;
}

} // namespace resip
