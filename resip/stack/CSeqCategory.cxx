/*
 * Converts between text such as "4711 INVITE" and a number with a method. parse() checks the whole
 * text before it stores anything, so a failure leaves the old value. A method that maps to UNKNOWN
 * keeps its spelling in mUnknownMethodName.
 */
#include "resip/stack/CSeqCategory.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void CSeqCategory::parse(ParseBuffer& pb)
{
   pb.skipLWS();
   const std::uint32_t sequence = pb.uInt32();
   // 2147483647 is the largest number accepted.
   if (sequence >= 0x80000000u) pb.fail("CSeq number too large");
   // One SP before the method is the usual case.
   const std::string_view rest = pb.restView();
   // Two bytes are needed to look past the space; longer blanks and folds take the general skip.
   if (rest.size() >= 2 && rest[0] == ' ' && !ParseBuffer::startsLWS(rest[1])) pb.reset(pb.position() + 1);
   else if (pb.skipLWS() == 0) pb.fail("expected a blank after the CSeq number");
   // A token already: no copy for the check assignMethod would make.
   const std::size_t start = pb.position();
   if (pb.skipWhile(SipGrammar::isTokenChar) == 0) pb.fail("expected a method");
   const std::string_view name = pb.viewFrom(start);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the CSeq method");
   mSequence = sequence;
   mMethod = getMethodType(name);
   // ownsNothing() tests this name even for known methods, so an earlier parse's name is dropped.
   if (mMethod == UNKNOWN) mUnknownMethodName.assign(name);
   else if (!mUnknownMethodName.empty()) mUnknownMethodName = Data();
}

void CSeqCategory::encode(std::ostream& os) const
{
   os << mSequence << ' ' << methodName();
}

void CSeqCategory::setMethod(const Data& name)
{
   assignMethod(name, mMethod, mUnknownMethodName);
}

const Data& CSeqCategory::methodName() const
{
   return methodText(mMethod, mUnknownMethodName);
}

std::ostream& operator<<(std::ostream& os, const CSeqCategory& cseq)
{
   cseq.encode(os);
   return os;
}

} // namespace resip
