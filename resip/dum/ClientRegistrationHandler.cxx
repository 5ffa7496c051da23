/*
 * Answers a lost flow by refreshing the registration through its handle, while that handle is
 * valid.
 */
#include "resip/dum/ClientRegistrationHandler.hxx"

#include "resip/dum/ClientRegistration.hxx"

namespace resip
{

void ClientRegistrationHandler::onFlowTerminated(ClientRegistrationHandle h)
{
   if (h.isValid()) h->requestRefresh();
}

} // namespace resip
