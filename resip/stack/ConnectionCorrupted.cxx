/*
 * Clones the notice by copying it whole and prints it, the full form being the same text as the
 * brief one.
 */
#include "resip/stack/ConnectionCorrupted.hxx"

#include <ostream>

namespace resip
{

std::unique_ptr<Message> ConnectionCorrupted::clone() const
{
   return std::make_unique<ConnectionCorrupted>(*this);
}

std::ostream& ConnectionCorrupted::encode(std::ostream& os) const
{
   return encodeBrief(os);
}

std::ostream& ConnectionCorrupted::encodeBrief(std::ostream& os) const
{
   return os << "ConnectionCorrupted key:" << mTransportKey;
}

} // namespace resip
