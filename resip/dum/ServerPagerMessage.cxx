/*
 * Gives a received pager message its own handle type; storing, answering and expiring the request
 * is all done by ServerRequestUsage.
 */
#include "resip/dum/ServerPagerMessage.hxx"

#include "resip/dum/DialogUsageManager.hxx"

namespace resip
{

ServerPagerMessage::ServerPagerMessage(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request)
   : ServerRequestUsage(dum, dialogSet, request)
{
}

ServerPagerMessageHandle ServerPagerMessage::getHandle()
{
   return ServerPagerMessageHandle(mDum, getHandledId());
}

} // namespace resip
