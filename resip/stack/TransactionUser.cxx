#include "resip/stack/TransactionUser.hxx"

namespace resip
{

TransactionUser::~TransactionUser() = default;

void TransactionUser::post(std::unique_ptr<Message> msg)
{
   mFifo.add(std::move(msg));
}

bool TransactionUser::isForMe(const SipMessage&) const
{
   return true;
}

} // namespace resip
