/*
 * Supplies the copy and the printed form of the closed-connection notice; encode and encodeBrief
 * give the same one-line text, since there is no wire form.
 */
#include "resip/stack/ConnectionTerminated.hxx"

#include <ostream>

namespace resip
{

std::unique_ptr<Message> ConnectionTerminated::clone() const
{
   return std::make_unique<ConnectionTerminated>(*this);
}

std::ostream& ConnectionTerminated::encode(std::ostream& os) const
{
   return encodeBrief(os);
}

std::ostream& ConnectionTerminated::encodeBrief(std::ostream& os) const
{
   return os << "ConnectionTerminated " << mFlow;
}

} // namespace resip
