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

      // Digest answers: the kept request of this usage that `response` (a
      // 401 or 407) answers, matched by method; null when it has none. The
      // DUM puts credentials on it, then calls resendAfterAuth.
      virtual SipMessage* requestForAuth(const SipMessage& response);
      virtual void resendAfterAuth(SipMessage& request);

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
