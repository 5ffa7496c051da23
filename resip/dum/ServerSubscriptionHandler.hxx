#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Subscriptions others hold on us (SUBSCRIBE received, or the implicit one
// of a REFER we accepted).
class ServerSubscriptionHandler
{
   public:
      virtual ~ServerSubscriptionHandler() = default;

      virtual void onNewSubscription(ServerSubscriptionHandle, const SipMessage& /*subscribe*/) {}
      virtual void onNewSubscriptionFromRefer(ServerSubscriptionHandle, const SipMessage& /*refer*/) {}
      virtual void onRefresh(ServerSubscriptionHandle, const SipMessage& /*subscribe*/) {}
      virtual void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& /*response*/) {}
      virtual void onTerminated(ServerSubscriptionHandle) {}
      virtual void onError(ServerSubscriptionHandle, const SipMessage&) {}
      // The subscriber ended it (Expires: 0); `notify` is the final NOTIFY
      // about to be sent.
      virtual void onExpiredByClient(ServerSubscriptionHandle, const SipMessage& /*subscribe*/, SipMessage& /*notify*/) {}
      virtual void onExpired(ServerSubscriptionHandle, SipMessage& /*notify*/) {}
};

} // namespace resip
