#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Results of publications. Nothing sends PUBLISH; the interface exists for
// the classes built on it.
class ClientPublicationHandler
{
   public:
      virtual ~ClientPublicationHandler() = default;

      virtual void onSuccess(ClientPublicationHandle, const SipMessage&) {}
      virtual void onRemove(ClientPublicationHandle, const SipMessage&) {}
      virtual void onFailure(ClientPublicationHandle, const SipMessage&) {}
      virtual int onRequestRetry(ClientPublicationHandle, int /*retrySeconds*/, const SipMessage&) { return -1; }
};

} // namespace resip
