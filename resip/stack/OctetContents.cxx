#include "resip/stack/OctetContents.hxx"

#include <ostream>

namespace resip
{

const Mime& OctetContents::getStaticType()
{
   static const Mime type("application", "octet-stream");
   return type;
}

// Bytes need no parsing: the model is filled at once.
OctetContents::OctetContents(const Data& octets, const Mime& type) : Contents(octets, type), mOctets(octets)
{
   checkParsed();
}

void OctetContents::setOctets(const Data& octets)
{
   checkParsedAndChange();
   mOctets = octets;
}

void OctetContents::encodeParsed(std::ostream& os) const
{
   os << mOctets;
}

} // namespace resip
