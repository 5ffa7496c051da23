#include "resip/dum/Dialog.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& msg)
   : mDum(dum), mDialogSet(dialogSet), mId(msg)
{
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(msg);
}

Dialog::~Dialog()
{
   delete mAppDialog;
}

void Dialog::dispatch(const SipMessage& msg)
{
   if (msg.isRequest() && msg.method() != ACK)
   {
      mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
      return;
   }
   StackLog(1, "dialog " << mId << " dropped " << msg.brief());
}

} // namespace resip
