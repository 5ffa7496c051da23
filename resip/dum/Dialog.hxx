#pragma once

#include "resip/dum/DialogId.hxx"

namespace resip
{

class AppDialog;
class DialogSet;
class DialogUsageManager;
class SipMessage;

// One dialog (RFC 3261 12) of a dialog set: its id and its application
// object. Made from the first message carrying the remote tag; owned by the
// dialog set. Session and subscription usages attach here.
class Dialog
{
   public:
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& msg);
      ~Dialog();
      Dialog(const Dialog&) = delete;
      Dialog& operator=(const Dialog&) = delete;

      const DialogId& getId() const { return mId; }
      DialogSet& getDialogSet() { return mDialogSet; }
      AppDialog* getAppDialog() const { return mAppDialog; }

      // A request or response for this dialog. No dialog usage exists yet,
      // so requests are answered 481 and responses dropped.
      void dispatch(const SipMessage& msg);

   private:
      DialogUsageManager& mDum;
      DialogSet& mDialogSet;
      DialogId mId;
      AppDialog* mAppDialog = nullptr; // deleted with the dialog
};

} // namespace resip
