#pragma once

#include "resip/dum/Handled.hxx"
#include "resip/dum/Handles.hxx"

namespace resip
{

class DialogSet;
class DialogUsageManager;
class DumTimeout;
class SipMessage;

// Something a dialog set does on the application's behalf (a registration,
// later sessions and subscriptions). Reached only through handles; owned by
// its dialog set, which dies when its last usage is gone.
class BaseUsage : public Handled
{
   public:
      ~BaseUsage() override;

      // A response to one of the usage's requests (after client auth), or a
      // request routed to it.
      virtual void dispatch(const SipMessage& msg) = 0;
      virtual void dispatch(const DumTimeout& timeout) = 0;
      // Ends the usage the way its protocol ends it.
      virtual void end() = 0;

      AppDialogSetHandle getAppDialogSet();
      DialogSet& getDialogSet() { return mDialogSet; }

   protected:
      BaseUsage(DialogUsageManager& dum, DialogSet& dialogSet);

      DialogUsageManager& mDum;
      DialogSet& mDialogSet;
};

// A usage outside any dialog (REGISTER, out-of-dialog requests, pager).
class NonDialogUsage : public BaseUsage
{
   protected:
      using BaseUsage::BaseUsage;
};

} // namespace resip
