#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// MESSAGEs received outside dialogs; the application answers through the
// handle.
class ServerPagerMessageHandler
{
   public:
      virtual ~ServerPagerMessageHandler() = default;

      virtual void onMessageArrived(ServerPagerMessageHandle, const SipMessage&) {}
};

} // namespace resip
