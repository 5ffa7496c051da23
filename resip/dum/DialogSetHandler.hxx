#pragma once

#include "resip/dum/Handles.hxx"

namespace resip
{

class SipMessage;

// Responses that reach a dialog set before any dialog exists.
class DialogSetHandler
{
   public:
      virtual ~DialogSetHandler() = default;

      // A 100.
      virtual void onTrying(AppDialogSetHandle, const SipMessage&) {}
      // A 1xx (other than 100) without a To tag.
      virtual void onNonDialogCreatingProvisional(AppDialogSetHandle, const SipMessage&) {}
};

} // namespace resip
