#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Redirects (3xx) of INVITEs.
class RedirectHandler
{
   public:
      virtual ~RedirectHandler() = default;

      virtual void onRedirectReceived(AppDialogSetHandle, const SipMessage&) {}
      // Asked before the request goes to the next target; false skips it.
      virtual bool onTryingNextTarget(AppDialogSetHandle, const SipMessage& /*request*/) { return true; }
};

} // namespace resip
