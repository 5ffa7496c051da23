/*
 * The defaults act only through a handle that is still valid: a missing NOTIFY ends the
 * subscription, a lost flow refreshes it.
 */
#include "resip/dum/ClientSubscriptionHandler.hxx"

#include "resip/dum/ClientSubscription.hxx"

namespace resip
{

void ClientSubscriptionHandler::onNotifyNotReceived(ClientSubscriptionHandle h)
{
   if (h.isValid()) h->end();
}

void ClientSubscriptionHandler::onFlowTerminated(ClientSubscriptionHandle h)
{
   if (h.isValid()) h->requestRefresh();
}

} // namespace resip
