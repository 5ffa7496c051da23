#pragma once

#include "resip/dum/ServerRequestUsage.hxx"

namespace resip
{

// A MESSAGE received outside any dialog (RFC 3428), for the
// ServerPagerMessageHandler; the application answers it.
class ServerPagerMessage : public ServerRequestUsage
{
   public:
      ServerPagerMessage(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request);

      ServerPagerMessageHandle getHandle();
};

} // namespace resip
