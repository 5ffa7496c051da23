#include "resip/stack/TransportFailure.hxx"

#include <ostream>

namespace resip
{

std::unique_ptr<Message> TransportFailure::clone() const
{
   return std::make_unique<TransportFailure>(*this);
}

std::ostream& TransportFailure::encode(std::ostream& os) const
{
   return encodeBrief(os);
}

std::ostream& TransportFailure::encodeBrief(std::ostream& os) const
{
   static const char* const names[] = {"failure", "no transport", "no route"};
   return os << "TransportFailure: " << names[mReason] << " transaction=" << mSerial;
}

} // namespace resip
