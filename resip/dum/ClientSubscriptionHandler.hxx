#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Subscriptions we hold (SUBSCRIBE sent, or the implicit one of a REFER).
class ClientSubscriptionHandler
{
   public:
      virtual ~ClientSubscriptionHandler() = default;

      // A NOTIFY by subscription state; the application accepts or rejects
      // it through the handle.
      virtual void onUpdatePending(ClientSubscriptionHandle, const SipMessage& /*notify*/, bool /*outOfOrder*/) {}
      virtual void onUpdateActive(ClientSubscriptionHandle, const SipMessage& /*notify*/, bool /*outOfOrder*/) {}
      virtual void onUpdateExtension(ClientSubscriptionHandle, const SipMessage& /*notify*/, bool /*outOfOrder*/) {}
      // With the terminating NOTIFY or failure response; null on a timeout.
      virtual void onTerminated(ClientSubscriptionHandle, const SipMessage*) {}
      virtual void onNewSubscription(ClientSubscriptionHandle, const SipMessage& /*notify*/) {}
      // Seconds until the next attempt; -1: no retry.
      virtual int onRequestRetry(ClientSubscriptionHandle, int /*retrySeconds*/, const SipMessage&) { return -1; }
      // No NOTIFY came within 64 x T1 of the 2xx. Default: end().
      virtual void onNotifyNotReceived(ClientSubscriptionHandle h);
      // The flow under the subscription is gone. Default: a refresh.
      virtual void onFlowTerminated(ClientSubscriptionHandle h);
};

} // namespace resip
