/*
 * Holds header text without interpreting it: parsed text is trimmed, text set by the program is
 * checked first.
 */
#include "resip/stack/StringCategory.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

void StringCategory::parse(ParseBuffer& pb)
{
   const std::size_t start = pb.position();
   pb.skipToEnd();
   mValue.parsed(pb, SipGrammar::trimmed(pb.viewFrom(start)));
}

void StringCategory::encode(std::ostream& os) const
{
   os << mValue;
}

void StringCategory::setValue(const Data& value)
{
   // The check comes before the store, so a refused value leaves the old text in place.
   if (SipGrammar::hasLineBreakOrNul(value))
   {
      SipGrammar::refuse("line break or NUL in header text", value, "header");
   }
   mValue.set(value);
}

std::ostream& operator<<(std::ostream& os, const StringCategory& value)
{
   value.encode(os);
   return os;
}

} // namespace resip
