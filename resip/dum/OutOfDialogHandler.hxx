#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Requests outside dialogs (OPTIONS, REFER without subscription, NOTIFY ...).
class OutOfDialogHandler
{
   public:
      virtual ~OutOfDialogHandler() = default;

      virtual void onSuccess(ClientOutOfDialogReqHandle, const SipMessage&) {}
      virtual void onFailure(ClientOutOfDialogReqHandle, const SipMessage&) {}
      // The application answers through the handle.
      virtual void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage&) {}
};

} // namespace resip
