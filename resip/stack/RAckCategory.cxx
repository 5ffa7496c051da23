#include "resip/stack/RAckCategory.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void RAckCategory::parse(ParseBuffer& pb)
{
   pb.skipLWS();
   const std::uint32_t rseq = pb.uInt32();
   if (pb.skipLWS() == 0) pb.fail(__FILE__, __LINE__, "expected a blank after the RSeq number");
   const std::uint32_t cseq = pb.uInt32();
   if (pb.skipLWS() == 0) pb.fail(__FILE__, __LINE__, "expected a blank after the CSeq number");
   const std::size_t start = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   const Data name = pb.data(start);
   if (name.empty()) pb.fail(__FILE__, __LINE__, "expected a method");
   pb.skipLWS();
   if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after RAck");
   mRSequence = rseq;
   mCSequence = cseq;
   mMethod = getMethodType(name);
   mUnknownMethodName = mMethod == UNKNOWN ? name : Data();
}

void RAckCategory::encode(std::ostream& os) const
{
   os << mRSequence << ' ' << mCSequence << ' '
      << ((mMethod == UNKNOWN && !mUnknownMethodName.empty()) ? mUnknownMethodName : getMethodName(mMethod));
}

std::ostream& operator<<(std::ostream& os, const RAckCategory& rack)
{
   rack.encode(os);
   return os;
}

} // namespace resip
