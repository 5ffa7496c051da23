/*
 * Copies and prints a failure notice; both print forms give the same line, with the reason as its
 * enum number, ConnectionLost being 4.
 */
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
   return os << "TransportFailure: reason " << static_cast<int>(mReason) << " transaction=" << mSerial;
}

} // namespace resip
