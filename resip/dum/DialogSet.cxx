/*
 * Runs everything that grows from one initial request: registration, page message, INVITE with its
 * forks, or subscriptions with theirs. dispatch() offers a message first to the usages held by the
 * set itself, then to the code that creates dialogs, then to the dialog it names. Responses to the
 * initial INVITE pass through onInviteResponse(), which makes a dialog for each fork, picks the
 * first 2xx as the answer and sets the timers. Timers carry mTimerSeq, and raising it disarms
 * those already running. Dialogs that end are parked in mDeadDialogs until reapDialogs(), so
 * callers still inside them keep valid pointers.
 */
#include "resip/dum/DialogSet.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientPagerMessage.hxx"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ServerRequestUsage.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSetHandler.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/InviteTimers.hxx"
#include "resip/dum/RedirectManager.hxx"
#include "resip/dum/ServerInviteSession.hxx"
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
   // The link runs both ways and the destructor undoes it. Without an application dialog set there
   // are no set timers and no REFER progress reports.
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
      // The back pointer is cleared before the application's object is given up, so nothing
      // reaches this half-destroyed set through it.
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
   // The CSeq tells the initial INVITE from a re-INVITE. If the first went out with 1 and a
   // session later sends one with 3, the response to 3 does not match here and goes on to its
   // dialog.
   if (msg.isResponse() && mInvite && msg.header(h_CSeq).method() == INVITE &&
       msg.header(h_CSeq).sequence() == mInvite->header(h_CSeq).sequence())
   {
      onInviteResponse(msg);
      return;
   }
   // Comes before the dialog lookup because the final response to the creating SUBSCRIBE must be
   // noted by the set even when a NOTIFY has already made the dialog.
   if (dispatchSubscriptionCreation(msg)) return;
   if (Dialog* dialog = findDialog(DialogKey::of(msg)))
   {
      dialog->dispatch(msg);
      return;
   }
   if (msg.isRequest() && msg.method() != ACK)
   {
      mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
      return;
   }
   StackLog(LogLevel::Detail, "dialog set " << mId << " dropped " << msg.brief());
}

// The orderly way out: each usage is asked to end and may still exchange messages. destroyAll()
// drops them without asking.
void DialogSet::end()
{
   if (mClientRegistration) mClientRegistration->end();
   endInviteUsages();
   endOtherUsages();
}

void DialogSet::destroyAll()
{
   if (mClientRegistration) mDum.scheduleUsageRemoval(std::move(mClientRegistration));
   destroyOtherUsages();
   // Deleted at the end of the step: a usage of the set may be on the stack.
   for (auto& [id, dialog] : mDialogs) mDeadDialogs.push_back(std::move(dialog));
   mDialogs.clear();
   mInviteOutstanding = false;
   // Timers already started carry the old number and are ignored when they fire.
   ++mTimerSeq;
   mDum.touch(*this);
}

ClientRegistration& DialogSet::makeClientRegistration(std::shared_ptr<SipMessage> request)
{
   mClientRegistration = std::make_unique<ClientRegistration>(mDum, *this, std::move(request));
   return *mClientRegistration;
}

// The argument is compared with each usage the set holds directly and one that matches none is
// left alone. Subscriptions and sessions are removed through their Dialog.
void DialogSet::removeUsage(BaseUsage* usage)
{
   if (usage && usage == mClientRegistration.get()) mDum.scheduleUsageRemoval(std::move(mClientRegistration));
   if (usage && usage == mClientPagerMessage.get()) mDum.scheduleUsageRemoval(std::move(mClientPagerMessage));
   if (usage && usage == mServerRequest.get()) mDum.scheduleUsageRemoval(std::move(mServerRequest));
}

Dialog& DialogSet::findOrCreateDialog(const SipMessage& msg)
{
   // The id is read before the map is touched, so a message with a bad header throws without
   // leaving an empty slot behind.
   const DialogId id(msg);
   auto& slot = mDialogs[id];
   if (!slot) slot = std::make_unique<Dialog>(mDum, *this, msg);
   return *slot;
}

void DialogSet::endOtherUsages()
{
   // Remembered for what arrives later: resubscribe() then does nothing, and a subscription that a
   // late NOTIFY or 2xx brings to life is ended straight away.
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
      // Each usage is looked up again just before its turn, because ending one can run application
      // code that destroys another; an id that no longer gives a usage is skipped.
      if (auto* usage = dynamic_cast<BaseUsage*>(mDum.getHandled(id))) usage->end();
   }
}

void DialogSet::destroyOtherUsages()
{
   mCreatorPending = false;
   mDum.touch(*this);
   if (mClientPagerMessage)
   {
      // As in Dialog's destructor, forget() comes before the hand-over, because the usage will
      // outlive its place in this set.
      mClientPagerMessage->forget();
      mDum.scheduleUsageRemoval(std::move(mClientPagerMessage));
   }
   if (mServerRequest)
   {
      if (auto* request = dynamic_cast<ServerRequestUsage*>(mServerRequest.get())) request->forget();
      mDum.scheduleUsageRemoval(std::move(mServerRequest));
   }
}

// The request is shared with the subscriptions made from it and is later matched against responses
// by method and CSeq. Passing null clears both the request and the pending mark.
void DialogSet::setCreatorRequest(std::shared_ptr<SipMessage> request)
{
   mCreator = std::move(request);
   mCreatorPending = mCreator != nullptr;
   mDum.touch(*this);
}

void DialogSet::resubscribe()
{
   if (!mCreator || mEnding) return;
   // A new CSeq and a new branch make this a new transaction; with the old ones the peer would
   // take it for a retransmission. Credentials are added after that, so they go onto the request
   // as it will be sent.
   mCreator->header(h_CSeq).sequence()++;
   mCreator->header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*mCreator);
   mCreatorPending = true;
   StackLog(LogLevel::Info, "subscribing again: " << mCreator->brief());
   mDum.sendRequest(*this, *mCreator);
}

// Handles what can create a dialog for the SUBSCRIBE in mCreator: a NOTIFY from an unknown
// notifier, or the response to that SUBSCRIBE. Either may come first, so both paths make the
// dialog and subscription if absent. False leaves the message to dispatch(), as for a NOTIFY whose
// dialog exists or the response to a refresh, whose CSeq differs.
bool DialogSet::dispatchSubscriptionCreation(const SipMessage& msg)
{
   if (!mCreator || mCreator->method() != SUBSCRIBE) return false;
   const Data event = mCreator->header(h_Event).value();
   const Data id = mCreator->header(h_Event).exists(p_id) ? mCreator->header(h_Event).param(p_id) : Data::Empty;
   if (msg.isRequest())
   {
      // A NOTIFY from a notifier we have no dialog with yet: the first of
      // this subscription, or of a fork of it.
      if (msg.method() != NOTIFY || findDialog(DialogKey::of(msg))) return false;
      if (!msg.exists(h_Event) || !msg.header(h_Event).value().isEqualNoCase(event))
      {
         mDum.getSipStack().send(MessageFactory::makeResponse(msg, 489), &mDum);
         return true;
      }
      // Each NOTIFY with a new From tag would add a dialog, so the number of forks is capped;
      // makeClientDialog() applies the same cap to INVITE.
      if (mDialogs.size() >= InviteTimers::MaxForks)
      {
         StackLog(LogLevel::Warning, "dialog set " << mId << " has " << mDialogs.size() << " forks; NOTIFY answered 481");
         mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
         return true;
      }
      Dialog& dialog = findOrCreateDialog(msg);
      dialog.initAsUac(*mCreator, msg);
      ClientSubscription& sub = dialog.makeClientSubscription(event, id, mCreator);
      // A handle is taken before the dispatch because the application may end the subscription in
      // its callback; `sub` must not be touched afterwards.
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
   // A provisional response is consumed without effect; the request stays pending until a final
   // one.
   if (code < 200) return true;
   mCreatorPending = false;
   mDum.touch(*this);
   Dialog* dialog = findDialog(DialogKey::of(msg));
   if (!dialog)
   {
      // A 2xx before any NOTIFY, or a failure: the subscription is made
      // now, so the handler hears of it either way.
      dialog = &findOrCreateDialog(msg);
      dialog->initAsUac(*mCreator, msg);
   }
   // When a NOTIFY came first, the subscription already exists and hears the 2xx as well; making a
   // second one would report the same subscription twice.
   ClientSubscription* sub = dialog->findClientSubscription(event, id);
   if (!sub) sub = &dialog->makeClientSubscription(event, id, mCreator);
   const auto handle = sub->getHandle();
   sub->dispatch(msg);
   // A failure needs no end(), so this covers only a 2xx that arrives after the set was told to
   // end.
   if (mEnding && code < 300 && handle.isValid()) handle->end();
   return true;
}

ClientPagerMessage& DialogSet::makeClientPagerMessage(std::shared_ptr<SipMessage> request)
{
   mClientPagerMessage = std::make_unique<ClientPagerMessage>(mDum, *this, std::move(request));
   return *mClientPagerMessage;
}

// Counts usages only. An INVITE or SUBSCRIBE still waiting for its first answer adds nothing, so 0
// does not by itself mean the set is idle.
std::size_t DialogSet::usageCount() const
{
   std::size_t n = (mClientRegistration ? 1 : 0) + (mClientPagerMessage ? 1 : 0) + (mServerRequest ? 1 : 0);
   for (const auto& [id, dialog] : mDialogs) n += dialog->usageCount();
   return n;
}

// Both steps delete dialogs for good, so this must not run while code of a dialog, or a loop over
// dialogs(), is on the stack. A dialog that has not had a usage is kept.
void DialogSet::reapDialogs()
{
   mDeadDialogs.clear();
   for (auto it = mDialogs.begin(); it != mDialogs.end();)
   {
      if (it->second->isEmpty()) it = mDialogs.erase(it);
      else ++it;
   }
}

// Finds the stored request that `response` answers, with a function to send it again once
// credentials are in it. The set's own requests are tried before those of the dialogs. The
// function holds plain pointers to the set or the usage, so it has to be called while they exist,
// not kept for later.
DialogSet::AuthRetry DialogSet::findAuthRetry(const SipMessage& response)
{
   AuthRetry retry;
   const MethodTypes method = response.header(h_CSeq).method();
   if (mClientRegistration && method == REGISTER)
   {
      ClientRegistration* reg = mClientRegistration.get();
      // This must be the registration's own message, not a copy: the function below ignores its
      // argument and lets the registration send what it holds.
      retry.request = const_cast<SipMessage*>(&reg->getLastRequest());
      retry.resend = [reg](SipMessage&) { reg->send(); };
      return retry;
   }
   if (mInvite && method == INVITE && mInvite->header(h_CSeq).sequence() == response.header(h_CSeq).sequence())
   {
      retry.request = mInvite.get();
      retry.resend = [this](SipMessage&) { resendInvite(); };
      return retry;
   }
   // Matches the latest number only. If resubscribe() has moved the SUBSCRIBE from 1 to 2, a late
   // challenge to 1 is not retried here.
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
      if (Dialog* dialog = findDialog(DialogKey::of(response))) usage = dialog->findUsageForAuth(response);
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

Dialog* DialogSet::findDialog(const DialogKey& key) const
{
   const auto it = mDialogs.find(key);
   return it == mDialogs.end() ? nullptr : it->second.get();
}

// --- INVITE -----------------------------------------------------------------

void DialogSet::endInviteUsages()
{
   // While there is no final answer the call can only be cancelled; the sessions then hear the
   // outcome from the INVITE's final response or the cancel timer. After an answer each session
   // ends on its own.
   if (mInvite && mInviteOutstanding && !mConnected)
   {
      cancelInvite();
      return;
   }
   for (Dialog* dialog : dialogs())
   {
      if (InviteSession* session = dialog->getInviteSession()) session->end();
   }
}


// A snapshot, so callers may run callbacks that end dialogs while they loop. The pointers stay
// good because an ended dialog moves to mDeadDialogs and is not deleted before reapDialogs().
std::vector<Dialog*> DialogSet::dialogs() const
{
   std::vector<Dialog*> out;
   out.reserve(mDialogs.size());
   for (const auto& [id, dialog] : mDialogs) out.push_back(dialog.get());
   return out;
}

std::size_t DialogSet::inviteSessionCount() const
{
   std::size_t n = 0;
   for (const auto& [id, dialog] : mDialogs)
   {
      if (dialog->getInviteSession()) ++n;
   }
   return n;
}

void DialogSet::dialogEnded(const DialogId& id)
{
   const auto it = mDialogs.find(id);
   if (it == mDialogs.end()) return;
   // A dialog that still carries a subscription, such as one from a REFER inside the call, stays
   // after its session is over.
   if (it->second->hasUsage()) return;
   // Parked and not deleted, because Dialog::inviteSessionEnded() is still running inside this
   // dialog when it calls here.
   mDeadDialogs.push_back(std::move(it->second));
   mDialogs.erase(it);
   mDum.touch(*this);
}

void DialogSet::sendInvite(std::shared_ptr<SipMessage> invite)
{
   mInvite = std::move(invite);
   // Kept for cancelInvite(), which has to name the transaction to the stack.
   mInviteTid = mInvite->getTransactionId();
   mInviteOutstanding = true;
   mDum.sendRequest(*this, *mInvite);
}

// For a repeat after a digest challenge or a redirect. The transaction id is read again, so that a
// later CANCEL names this attempt and not the finished one.
void DialogSet::resendInvite()
{
   mInviteTid = mInvite->getTransactionId();
   mInviteOutstanding = true;
   mDum.sendRequest(*this, *mInvite);
}

void DialogSet::cancelInvite()
{
   if (!mInvite || mCancelled) return;
   // Set even when nothing is outstanding, and never cleared: later calls do nothing, and
   // onInviteResponse() treats what still arrives as unwanted.
   mCancelled = true;
   if (!mInviteOutstanding) return;
   // The stack holds the CANCEL until the INVITE has a 1xx.
   mDum.getSipStack().cancelClientInviteTransaction(mInviteTid);
   startSetTimer(DumTimeout::Cancelled, InviteTimers::Transaction);
}

void DialogSet::startSetTimer(int type, std::uint64_t ms)
{
   if (!mAppDialogSet) return;
   // The timer names the application set by id and holds no pointer. It counts only while the
   // number matches: one started at 4 is ignored once mTimerSeq is 5.
   mDum.addTimerMs(DumTimeout(static_cast<DumTimeout::Type>(type), mAppDialogSet->getHandledId(), mTimerSeq), ms);
}

ServerInviteSession& DialogSet::makeServerInviteSession(std::shared_ptr<const SipMessage> invite,
                                                       const Data& localTag, const NameAddr& localContact)
{
   mInviteTid = invite->getTransactionId();
   auto dialog = std::make_unique<Dialog>(mDum, *this, *invite, localTag, localContact);
   // The reference stays valid when the unique_ptr moves into the map, because only the pointer
   // moves, not the dialog.
   Dialog& ref = *dialog;
   mDialogs[ref.getId()] = std::move(dialog);
   auto session = std::make_unique<ServerInviteSession>(mDum, ref, std::move(invite));
   ServerInviteSession& s = *session;
   ref.setInviteSession(std::move(session));
   return s;
}

// Gives the dialog for the fork a response names, with a client session in a new one. Null means
// the fork limit is reached, and `created` tells the caller whether the application still has to
// hear of the session.
Dialog* DialogSet::makeClientDialog(const SipMessage& response, bool& created)
{
   created = false;
   const DialogId id(response);
   if (Dialog* d = findDialog(id)) return d;
   if (mDialogs.size() >= InviteTimers::MaxForks) return nullptr;
   auto dialog = std::make_unique<Dialog>(mDum, *this, *mInvite, response);
   Dialog& ref = *dialog;
   mDialogs[id] = std::move(dialog);
   ref.setInviteSession(std::make_unique<ClientInviteSession>(mDum, ref, mInvite));
   created = true;
   return &ref;
}

void DialogSet::endStaleFork(const SipMessage& response)
{
   // A 2xx we keep no dialog for: ACK and BYE it from a throwaway dialog.
   Dialog stale(mDum, *this, *mInvite, response, false);
   auto ack = stale.makeRequest(ACK);
   // An ACK for a 2xx must carry the CSeq of its INVITE. The BYE made next counts on from there:
   // INVITE 5 gives ACK 5 and BYE 6.
   ack->header(h_CSeq).sequence() = mInvite->header(h_CSeq).sequence();
   mDum.sendRequest(*this, *ack);
   auto bye = stale.makeRequest(BYE);
   mDum.sendRequest(*this, *bye);
}

// Provisional responses build early dialogs, the first 2xx settles the call, a 3xx may start it
// over, and the rest is failure. Responses below 200 and from 300 up count only while the INVITE
// is outstanding. A 2xx is handled even later, since other forks can still answer and each 2xx
// needs its ACK.
void DialogSet::onInviteResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   const bool hasTag = response.header(h_To).exists(p_tag);
   const AppDialogSetHandle appHandle = mAppDialogSet ? mAppDialogSet->getHandle() : AppDialogSetHandle::NotValid();
   InviteSessionHandler* handler = mDum.getInviteSessionHandler();
   if (code < 200)
   {
      if (!mInviteOutstanding) return;
      // Started once for each target, by the first provisional response; later ones do not extend
      // it. A redirect clears the flag, so the new target gets its own period.
      if (!mStaleTimerStarted)
      {
         mStaleTimerStarted = true;
         startSetTimer(DumTimeout::StaleCall, InviteTimers::StaleCall);
      }
      if (code > 100) reportReferProgress(code, response.header(h_StatusLine).reason());
      if (code == 100)
      {
         if (DialogSetHandler* h = mDum.getDialogSetHandler()) h->onTrying(appHandle, response);
         return;
      }
      if (!hasTag)
      {
         if (DialogSetHandler* h = mDum.getDialogSetHandler()) h->onNonDialogCreatingProvisional(appHandle, response);
         return;
      }
      if (mCancelled) return;
      bool created = false;
      Dialog* dialog = makeClientDialog(response, created);
      if (!dialog) return;
      auto* session = dynamic_cast<ClientInviteSession*>(dialog->getInviteSession());
      if (!session) return;
      if (created && handler)
      {
         handler->onNewSession(session->getHandle(), OfferAnswerType::None, response);
         // The application may have ended the session inside onNewSession(), and then the response
         // must not be passed on to it.
         if (!session->isEarly()) return;
      }
      session->onProvisional(response);
      return;
   }
   if (code < 300)
   {
      mInviteOutstanding = false;
      mDum.touch(*this);
      bool created = false;
      // After a cancel, a 2xx from a fork already known still goes to its session, while one from
      // an unknown fork gets no dialog. makeClientDialog() also gives null at the fork limit. Both
      // cases end in endStaleFork(), so the peer is not left with an open call.
      Dialog* dialog = (mCancelled && !findDialog(DialogKey::of(response))) ? nullptr : makeClientDialog(response, created);
      if (!dialog)
      {
         endStaleFork(response);
         return;
      }
      auto* session = dynamic_cast<ClientInviteSession*>(dialog->getInviteSession());
      if (!session) return;
      if (created && handler && !mCancelled)
      {
         handler->onNewSession(session->getHandle(), OfferAnswerType::None, response);
      }
      // Runs for the first 2xx only. The application dialogs are swapped before on2xx(), so the
      // session's callbacks already see the one the application chose. The new timer then gives
      // the other forks a limited time to answer.
      if (!mConnected)
      {
         reportReferProgress(code, response.header(h_StatusLine).reason());
         swapAnsweringFork(*dialog, response);
         mConnected = true;
         ++mTimerSeq; // the stale-call and cancel timers
         startSetTimer(DumTimeout::ForkWindow, InviteTimers::Transaction);
      }
      session->on2xx(response);
      return;
   }
   if (!mInviteOutstanding) return;
   if (code >= 300 && code < 400 && !mCancelled && !mConnected)
   {
      if (!mRedirects) mRedirects = std::make_unique<RedirectManager>();
      if (mRedirects->handle(appHandle, *mInvite, response, mDum.getRedirectHandler()))
      {
         // The early dialogs of the last target are over.
         for (Dialog* d : dialogs())
         {
            if (auto* s = dynamic_cast<ClientInviteSession*>(d->getInviteSession())) s->onRedirected(response);
         }
         mStaleTimerStarted = false;
         // Disarms the stale-call timer of the old target, which would otherwise cancel the new
         // attempt too early.
         ++mTimerSeq;
         resendInvite();
         return;
      }
   }
   onInviteFailure(response);
}

// Lets the application continue the answered call with the object it used for another early fork.
// The two dialogs trade objects, so each still owns exactly one and none is deleted twice. If no
// dialog holds the wanted object, nothing changes.
void DialogSet::swapAnsweringFork(Dialog& answering, const SipMessage& response)
{
   if (!mAppDialogSet || !answering.getAppDialog()) return;
   AppDialog* wanted = mAppDialogSet->answeringForkAppDialog(answering.getAppDialog(), response);
   if (!wanted || wanted == answering.getAppDialog()) return;
   for (auto& [id, other] : mDialogs)
   {
      if (other->getAppDialog() != wanted) continue;
      answering.swapAppDialog(*other);
      return;
   }
}

// Passes the progress of this call to the subscription of the REFER that caused it. A final code
// also drops the handle, so after 180 and then 200 a later failure is no longer reported.
void DialogSet::reportReferProgress(int code, const Data& reason)
{
   if (!mAppDialogSet || !mAppDialogSet->mReferProgress.isValid()) return;
   mAppDialogSet->mReferProgress->sendReferProgress(code, reason);
   if (code >= 200) mAppDialogSet->mReferProgress = ServerSubscriptionHandle::NotValid();
}

void DialogSet::onInviteFailure(const SipMessage& response)
{
   mInviteOutstanding = false;
   mDum.touch(*this);
   ++mTimerSeq;
   const int code = response.header(h_StatusLine).statusCode();
   if (!mConnected) reportReferProgress(code, response.header(h_StatusLine).reason());
   InviteSessionHandler::TerminatedReason reason = InviteSessionHandler::Rejected;
   // Our own cancel outranks the code, so the usual 487 is not shown as a rejection. A 408 or 503
   // counts as timeout or error only when it was made locally; the same code from the wire means
   // the peer's side refused, and stays Rejected.
   if (mCancelled) reason = InviteSessionHandler::LocalCancel;
   else if (!response.isFromWire() && code == 408) reason = InviteSessionHandler::Timeout;
   else if (!response.isFromWire() && code == 503) reason = InviteSessionHandler::Error;

   // The dialog the response names hears onFailure; made if absent.
   bool created = false;
   Dialog* named = nullptr;
   if (!mConnected && !mCancelled)
   {
      // A call refused without any provisional response has no dialog yet, and without a session
      // the application would not hear of the failure. So one is made and announced first, then
      // failed in the loop below.
      named = makeClientDialog(response, created);
      if (named && created)
      {
         if (auto* s = dynamic_cast<ClientInviteSession*>(named->getInviteSession()))
         {
            if (InviteSessionHandler* handler = mDum.getInviteSessionHandler())
            {
               handler->onNewSession(s->getHandle(), OfferAnswerType::None, response);
            }
         }
      }
   }
   for (Dialog* d : dialogs())
   {
      if (auto* s = dynamic_cast<ClientInviteSession*>(d->getInviteSession()))
      {
         s->onFailure(&response, reason, d == named);
      }
   }
}

void DialogSet::dispatch(const DumTimeout& timeout)
{
   // The timer was started before an answer, failure, redirect or destroyAll() raised the number,
   // so what it was watching is over.
   if (timeout.seq() != mTimerSeq) return;
   switch (timeout.type())
   {
      case DumTimeout::StaleCall:
         if (!mInviteOutstanding || mConnected) return;
         StackLog(LogLevel::Warning, "no final response for INVITE of " << mId << "; cancelling");
         // Sends the CANCEL first and then tells the sessions. cancelInvite() starts its own timer
         // under the same number, which ends the wait if no final response comes.
         cancelInvite();
         for (Dialog* d : dialogs())
         {
            if (auto* s = dynamic_cast<ClientInviteSession*>(d->getInviteSession())) s->onStaleCall();
         }
         return;
      case DumTimeout::Cancelled:
         // No final response after our CANCEL: give up on the INVITE.
         if (!mInviteOutstanding) return;
         mInviteOutstanding = false;
         mDum.touch(*this);
         // There is no response to quote, so the REFER's sender is told 487, the code a cancelled
         // INVITE normally ends with.
         reportReferProgress(487, Data::Empty);
         for (Dialog* d : dialogs())
         {
            if (auto* s = dynamic_cast<ClientInviteSession*>(d->getInviteSession()))
            {
               s->onFailure(nullptr, InviteSessionHandler::LocalCancel, false);
            }
         }
         return;
      case DumTimeout::ForkWindow:
         for (Dialog* d : dialogs())
         {
            if (auto* s = dynamic_cast<ClientInviteSession*>(d->getInviteSession()))
            {
               // A fork still early this long after the first 2xx has not answered, so its session
               // is closed; confirmed sessions are left alone.
               if (s->isEarly()) s->onForkDestroyed();
            }
         }
         return;
      default: return;
   }
}

} // namespace resip
