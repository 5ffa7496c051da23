/*
 * Builds, copies and prints the notice of a transaction user's removal; both encode methods give
 * one text.
 */
#include "resip/stack/TransactionUserMessage.hxx"

#include <ostream>

namespace resip
{

TransactionUserMessage::TransactionUserMessage(Type type, TransactionUser* tu) : mType(type)
{
   setTransactionUser(tu);
}

std::unique_ptr<Message> TransactionUserMessage::clone() const
{
   return std::make_unique<TransactionUserMessage>(*this);
}

std::ostream& TransactionUserMessage::encode(std::ostream& os) const
{
   return encodeBrief(os);
}

std::ostream& TransactionUserMessage::encodeBrief(std::ostream& os) const
{
   // Fixed text that ignores mType: a further Type value would also print as removed.
   return os << "TransactionUserMessage: removed";
}

} // namespace resip
