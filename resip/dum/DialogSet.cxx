#include "resip/dum/DialogSet.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientPagerMessage.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ServerRequestUsage.hxx"
#include "resip/dum/ServerSubscription.hxx"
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
   if (msg.isResponse() && mClientPagerMessage && msg.header(h_CSeq).method() == MESSAGE)
   {
      mClientPagerMessage->dispatch(msg);
      return;
   }
   if (dispatchSubscriptionCreation(msg)) return;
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
   endOtherUsages();
}

void DialogSet::destroyAll()
{
   if (mClientRegistration) mDum.scheduleUsageRemoval(std::move(mClientRegistration));
   destroyOtherUsages();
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
   if (usage && usage == mClientPagerMessage.get()) mDum.scheduleUsageRemoval(std::move(mClientPagerMessage));
   if (usage && usage == mServerRequest.get()) mDum.scheduleUsageRemoval(std::move(mServerRequest));
}

Dialog& DialogSet::findOrCreateDialog(const SipMessage& msg)
{
   const DialogId id(msg);
   auto& slot = mDialogs[id];
   if (!slot) slot = std::make_unique<Dialog>(mDum, *this, msg);
   return *slot;
}

void DialogSet::endOtherUsages()
{
   mEnding = true;
   if (mClientPagerMessage) mClientPagerMessage->end();
   if (mServerRequest) mServerRequest->end();
   // end() may remove usages from the lists: collect first.
   std::vector<Handled::Id> ids;
   for (const auto& [id, dialog] : mDialogs)
   {
      for (const auto& s : dialog->clientSubscriptions()) ids.push_back(s->getHandledId());
      for (const auto& s : dialog->serverSubscriptions()) ids.push_back(s->getHandledId());
   }
   for (Handled::Id id : ids)
   {
      if (auto* usage = dynamic_cast<BaseUsage*>(mDum.getHandled(id))) usage->end();
   }
}

void DialogSet::destroyOtherUsages()
{
   mCreatorPending = false;
   if (mClientPagerMessage)
   {
      mClientPagerMessage->forget();
      mDum.scheduleUsageRemoval(std::move(mClientPagerMessage));
   }
   if (mServerRequest)
   {
      if (auto* request = dynamic_cast<ServerRequestUsage*>(mServerRequest.get())) request->forget();
      mDum.scheduleUsageRemoval(std::move(mServerRequest));
   }
}

void DialogSet::setCreatorRequest(std::shared_ptr<SipMessage> request)
{
   mCreator = std::move(request);
   mCreatorPending = mCreator != nullptr;
}

void DialogSet::resubscribe()
{
   if (!mCreator || mEnding) return;
   mCreator->header(h_CSeq).sequence()++;
   mCreator->header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*mCreator);
   mCreatorPending = true;
   StackLog(2, "subscribing again: " << mCreator->brief());
   mDum.sendRequest(*this, *mCreator);
}

bool DialogSet::dispatchSubscriptionCreation(const SipMessage& msg)
{
   if (!mCreator || mCreator->method() != SUBSCRIBE) return false;
   const Data event = mCreator->header(h_Event).value();
   const Data id = mCreator->header(h_Event).exists(p_id) ? mCreator->header(h_Event).param(p_id) : Data::Empty;
   if (msg.isRequest())
   {
      // A NOTIFY from a notifier we have no dialog with yet: the first of
      // this subscription, or of a fork of it.
      if (msg.method() != NOTIFY || findDialog(DialogId(msg))) return false;
      if (!msg.exists(h_Event) || !msg.header(h_Event).value().isEqualNoCase(event))
      {
         mDum.getSipStack().send(MessageFactory::makeResponse(msg, 489), &mDum);
         return true;
      }
      Dialog& dialog = findOrCreateDialog(msg);
      dialog.initAsUac(*mCreator, msg);
      ClientSubscription& sub = dialog.makeClientSubscription(event, id, mCreator);
      const auto handle = sub.getHandle();
      sub.dispatch(msg);
      if (mEnding && handle.isValid()) handle->end();
      return true;
   }
   if (msg.header(h_CSeq).method() != SUBSCRIBE ||
       msg.header(h_CSeq).sequence() != mCreator->header(h_CSeq).sequence())
   {
      return false;
   }
   const int code = msg.header(h_StatusLine).statusCode();
   if (code < 200) return true;
   mCreatorPending = false;
   Dialog* dialog = findDialog(DialogId(msg));
   if (!dialog)
   {
      // A 2xx before any NOTIFY, or a failure: the subscription is made
      // now, so the handler hears of it either way.
      dialog = &findOrCreateDialog(msg);
      dialog->initAsUac(*mCreator, msg);
   }
   ClientSubscription* sub = dialog->findClientSubscription(event, id);
   if (!sub) sub = &dialog->makeClientSubscription(event, id, mCreator);
   const auto handle = sub->getHandle();
   sub->dispatch(msg);
   if (mEnding && code < 300 && handle.isValid()) handle->end();
   return true;
}

ClientPagerMessage& DialogSet::makeClientPagerMessage(std::shared_ptr<SipMessage> request)
{
   mClientPagerMessage = std::make_unique<ClientPagerMessage>(mDum, *this, std::move(request));
   return *mClientPagerMessage;
}

std::size_t DialogSet::usageCount() const
{
   std::size_t n = (mClientRegistration ? 1 : 0) + (mClientPagerMessage ? 1 : 0) + (mServerRequest ? 1 : 0);
   for (const auto& [id, dialog] : mDialogs) n += dialog->usageCount();
   return n;
}

void DialogSet::reapDialogs()
{
   for (auto it = mDialogs.begin(); it != mDialogs.end();)
   {
      if (it->second->isEmpty()) it = mDialogs.erase(it);
      else ++it;
   }
}

DialogSet::AuthRetry DialogSet::findAuthRetry(const SipMessage& response)
{
   AuthRetry retry;
   const MethodTypes method = response.header(h_CSeq).method();
   if (mClientRegistration && method == REGISTER)
   {
      ClientRegistration* reg = mClientRegistration.get();
      retry.request = const_cast<SipMessage*>(&reg->getLastRequest());
      retry.resend = [reg](SipMessage&) { reg->send(); };
      return retry;
   }
   if (mCreator && mCreator->method() == method &&
       mCreator->header(h_CSeq).sequence() == response.header(h_CSeq).sequence())
   {
      retry.request = mCreator.get();
      retry.resend = [this](SipMessage& request) { mDum.sendRequest(*this, request); };
      return retry;
   }
   BaseUsage* usage = nullptr;
   if (mClientPagerMessage && mClientPagerMessage->requestForAuth(response)) usage = mClientPagerMessage.get();
   if (!usage)
   {
      if (Dialog* dialog = findDialog(DialogId(response))) usage = dialog->findUsageForAuth(response);
   }
   if (usage)
   {
      retry.request = usage->requestForAuth(response);
      retry.resend = [usage](SipMessage& request) { usage->resendAfterAuth(request); };
   }
   return retry;
}

Dialog* DialogSet::findDialog(const DialogId& id) const
{
   const auto it = mDialogs.find(id);
   return it == mDialogs.end() ? nullptr : it->second.get();
}

} // namespace resip
