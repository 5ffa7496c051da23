#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Results of our registrations.
class ClientRegistrationHandler
{
   public:
      virtual ~ClientRegistrationHandler() = default;

      virtual void onSuccess(ClientRegistrationHandle, const SipMessage&) {}
      virtual void onRemoved(ClientRegistrationHandle, const SipMessage&) {}
      // Seconds until the next attempt: -1 none, 0 at once.
      virtual int onRequestRetry(ClientRegistrationHandle, int /*retrySeconds*/, const SipMessage&) { return -1; }
      virtual void onFailure(ClientRegistrationHandle, const SipMessage&) {}
      // Raised only with client outbound, which is never enabled. Default:
      // refresh at once (nothing for an invalid handle).
      virtual void onFlowTerminated(ClientRegistrationHandle h);
      // Asked before a refresh is sent; false lets the registration lapse.
      virtual bool onRefreshRequired(ClientRegistrationHandle, const SipMessage& /*lastRequest*/) { return true; }
      // True while the application runs in the background: refreshes and
      // retries are then skipped.
      virtual bool isAppInBackground(ClientRegistrationHandle) { return false; }
};

} // namespace resip
