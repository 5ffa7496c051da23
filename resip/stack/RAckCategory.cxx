/*
 * Converts between RAck text and its two numbers and method, with single blanks on output whatever
 * the input had.
 */
#include "resip/stack/RAckCategory.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void RAckCategory::parse(ParseBuffer& pb)
{
   pb.skipLWS();
   const std::uint32_t rseq = pb.uInt32();
   if (pb.skipLWS() == 0) pb.fail("expected a blank after the RSeq number");
   const std::uint32_t cseq = pb.uInt32();
   // Catches "776656 1INVITE", where the number ends at 1 with no blank after it.
   if (pb.skipLWS() == 0) pb.fail("expected a blank after the CSeq number");
   const Data name = SipGrammar::parseToken(pb, "expected a method");
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after RAck");
   // Members change only once the whole text has been read, so a failed parse leaves the old
   // values.
   mRSequence = rseq;
   mCSequence = cseq;
   assignMethod(name, mMethod, mUnknownMethodName);
}

void RAckCategory::encode(std::ostream& os) const
{
   os << mRSequence << ' ' << mCSequence << ' ' << methodText(mMethod, mUnknownMethodName);
}

std::ostream& operator<<(std::ostream& os, const RAckCategory& rack)
{
   rack.encode(os);
   return os;
}

} // namespace resip
