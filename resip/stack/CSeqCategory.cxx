#include "resip/stack/CSeqCategory.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void CSeqCategory::parse(ParseBuffer& pb)
{
   pb.skipLWS();
   const std::uint32_t sequence = pb.uInt32();
   if (sequence >= 0x80000000u) pb.fail(__FILE__, __LINE__, "CSeq number too large");
   if (pb.skipLWS() == 0) pb.fail(__FILE__, __LINE__, "expected a blank after the CSeq number");
   const std::size_t start = pb.position();
   pb.skipWhile(SipGrammar::isTokenChar);
   const Data name = pb.data(start);
   if (name.empty()) pb.fail(__FILE__, __LINE__, "expected a method");
   pb.skipLWS();
   if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after the CSeq method");
   mSequence = sequence;
   mMethod = getMethodType(name);
   mUnknownMethodName = mMethod == UNKNOWN ? name : Data();
}

void CSeqCategory::encode(std::ostream& os) const
{
   os << mSequence << ' ' << methodName();
}

void CSeqCategory::setMethod(const Data& name)
{
   if (!SipGrammar::isToken(name))
   {
      throw ParseException("method is not a token: \"" + Log::escapeCrLf(name) + "\"", "CSeq", __FILE__, __LINE__);
   }
   mMethod = getMethodType(name);
   mUnknownMethodName = mMethod == UNKNOWN ? name : Data();
}

const Data& CSeqCategory::methodName() const
{
   return (mMethod == UNKNOWN && !mUnknownMethodName.empty()) ? mUnknownMethodName : getMethodName(mMethod);
}

std::ostream& operator<<(std::ostream& os, const CSeqCategory& cseq)
{
   cseq.encode(os);
   return os;
}

} // namespace resip
