#include "resip/dum/DialogSet.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

DialogSet::DialogSet(DialogUsageManager& dum, AppDialogSet* appDialogSet, const DialogSetId& id,
                     std::shared_ptr<UserProfile> profile)
   : mDum(dum), mAppDialogSet(appDialogSet), mId(id), mUserProfile(std::move(profile))
{
   if (mAppDialogSet)
   {
      mAppDialogSet->mDialogSet = this;
      mAppDialogSet->mAttached = true;
      mAppDialogSet->mUserProfile = mUserProfile;
   }
}

DialogSet::~DialogSet()
{
   destroyAll();
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->dialogSetDestroyed(mId);
   if (mAppDialogSet)
   {
      mAppDialogSet->mDialogSet = nullptr;
      mDum.destroyAppDialogSet(mAppDialogSet);
      mAppDialogSet = nullptr;
   }
}

void DialogSet::dispatch(const SipMessage& msg)
{
   if (msg.isResponse() && mClientRegistration &&
       msg.header(h_CSeq).method() == REGISTER)
   {
      mClientRegistration->dispatch(msg);
      return;
   }
   const DialogId dialogId(msg);
   if (Dialog* dialog = findDialog(dialogId))
   {
      dialog->dispatch(msg);
      return;
   }
   if (msg.isRequest() && msg.method() != ACK)
   {
      mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
      return;
   }
   StackLog(1, "dialog set " << mId << " dropped " << msg.brief());
}

void DialogSet::end()
{
   if (mClientRegistration) mClientRegistration->end();
}

void DialogSet::destroyAll()
{
   if (mClientRegistration) mDum.scheduleUsageRemoval(std::move(mClientRegistration));
   mDialogs.clear();
}

ClientRegistration& DialogSet::makeClientRegistration(std::shared_ptr<SipMessage> request)
{
   mClientRegistration = std::make_unique<ClientRegistration>(mDum, *this, std::move(request));
   return *mClientRegistration;
}

void DialogSet::removeUsage(BaseUsage* usage)
{
   if (usage && usage == mClientRegistration.get()) mDum.scheduleUsageRemoval(std::move(mClientRegistration));
}

Dialog& DialogSet::findOrCreateDialog(const SipMessage& msg)
{
   const DialogId id(msg);
   auto& slot = mDialogs[id];
   if (!slot) slot = std::make_unique<Dialog>(mDum, *this, msg);
   return *slot;
}

Dialog* DialogSet::findDialog(const DialogId& id) const
{
   const auto it = mDialogs.find(id);
   return it == mDialogs.end() ? nullptr : it->second.get();
}

} // namespace resip
