/*
 * Runs the notifier side of one subscription, from the first answer to the final NOTIFY. The
 * application builds messages with accept, reject or makeNotify and passes them to send(), which
 * routes responses to sendResponse() and NOTIFYs to sendNotify(). mOutstanding holds the NOTIFY
 * awaiting its response and mQueued those behind it; onNotifyResponse() moves the queue on. Ending
 * has two stages: mEnding means a terminating NOTIFY was issued, mDone that the usage has left the
 * dialog. mTimerSeq makes all but the latest timer void.
 */
#include "resip/dum/ServerSubscription.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/ServerSubscriptionHandler.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipFrag.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

namespace
{

// Its callbacks are all empty, so events without a registered handler are dropped and callers need
// no null check.
ServerSubscriptionHandler& defaultServerSubscriptionHandler()
{
   static ServerSubscriptionHandler handler;
   return handler;
}

} // namespace

ServerSubscription::ServerSubscription(DialogUsageManager& dum, Dialog& dialog, const SipMessage& request)
   : BaseUsage(dum, dialog.getDialogSet()), mDialog(dialog), mRequest(std::make_shared<SipMessage>(request))
{
   if (request.method() == REFER)
   {
      mRefer = true;
      // A REFER with CSeq 7 gets the id "7". It is stored even when NOTIFYs leave it out.
      mEvent = "refer";
      // NOTIFYs of a dialog's later REFERs name theirs by its CSeq.
      mId = Data::from(request.header(h_CSeq).sequence());
      mIdInNotify = dialog.countServerRefer() > 0;
      mExpires = ReferExpires;
   }
   else
   {
      mEvent = request.header(h_Event).value();
      if (request.header(h_Event).exists(p_id))
      {
         mId = request.header(h_Event).param(p_id);
         mIdInNotify = true;
      }
      // Without an Expires header the default of 3600 seconds stands.
      if (request.exists(h_Expires)) mExpires = request.header(h_Expires).value();
   }
   mDum.addTimerMs(DumTimeout(DumTimeout::UnansweredRequest, getHandledId(), ++mTimerSeq), UnansweredMs);
}

ServerSubscription::~ServerSubscription() = default;

ServerSubscriptionHandle ServerSubscription::getHandle()
{
   return ServerSubscriptionHandle(mDum, getHandledId());
}

AppDialogHandle ServerSubscription::getAppDialog()
{
   AppDialog* app = mDetached ? nullptr : mDialog.getAppDialog();
   return app ? app->getHandle() : AppDialogHandle::NotValid();
}

// The dialog may be gone after this, so mDetached guards the methods that would reach for it, and
// the new sequence number voids any pending timer.
void ServerSubscription::forget()
{
   mDone = true;
   mDetached = true;
   ++mTimerSeq;
}

std::shared_ptr<UserProfile> ServerSubscription::getUserProfile()
{
   if (mDetached) return nullptr;
   return mDialogSet.getUserProfile();
}

ServerSubscriptionHandler& ServerSubscription::handler()
{
   ServerSubscriptionHandler* h = mDum.getServerSubscriptionHandler(mEvent);
   return h ? *h : defaultServerSubscriptionHandler();
}

std::shared_ptr<SipMessage> ServerSubscription::accept(int code)
{
   auto response = std::shared_ptr<SipMessage>(MessageFactory::makeResponse(*mRequest, code));
   // Tells the subscriber the duration granted; a REFER's answer carries no Expires.
   if (!mRefer) response->header(h_Expires).value() = mExpires;
   if (!mDetached) response->header(h_Contacts).push_back(mDum.makeOurContact(mDialogSet.getUserProfile()));
   mDum.addAdvertisedCapabilities(*response);
   return response;
}

std::shared_ptr<SipMessage> ServerSubscription::reject(int code)
{
   return std::shared_ptr<SipMessage>(MessageFactory::makeResponse(*mRequest, code));
}

void ServerSubscription::send(std::shared_ptr<SipMessage> msg)
{
   if (!msg || mDone) return;
   if (msg->isRequest())
   {
      sendNotify(std::move(msg));
      return;
   }
   sendResponse(*msg);
}

void ServerSubscription::sendResponse(const SipMessage& response)
{
   // onSubscribe() replaces mRequest, so the application may still hold an answer to an older
   // request. Such an answer is sent but does not change the subscription's state.
   const bool toCurrent = response.header(h_CSeq).sequence() == mRequest->header(h_CSeq).sequence() &&
                          response.header(h_CSeq).method() == mRequest->header(h_CSeq).method();
   mDum.getSipStack().send(std::make_unique<SipMessage>(response), &mDum);
   const int code = response.header(h_StatusLine).statusCode();
   if (!toCurrent || code < 200 || mAnswered) return;
   mAnswered = true;
   if (code >= 300)
   {
      if (!mAccepted) finish(true);
      return;
   }
   const bool first = !mAccepted;
   mAccepted = true;
   // Also voids the unanswered-request timer, by taking the next sequence number.
   scheduleExpiry();
   // Runs after the 2xx was handed to the stack, so the first NOTIFY follows the acceptance.
   if (first && mRefer) sendReferProgress(100, "Trying");
}

// Returns null once detached, which send() and sendNotify() ignore. A body passed in is cloned and
// remembered, so a later call with null repeats it; before any body was given, the NOTIFY goes
// without one.
std::shared_ptr<SipMessage> ServerSubscription::makeNotify(const Contents* body)
{
   if (mDetached) return nullptr;
   auto notify = std::shared_ptr<SipMessage>(mDialog.makeRequest(NOTIFY));
   notify->header(h_Event).setValue(mEvent);
   if (mIdInNotify) notify->header(h_Event).param(p_id) = mId;
   notify->header(h_SubscriptionState).setValue(mState);
   notify->header(h_SubscriptionState).param(p_expires) = mExpires;
   if (body) mLastBody = body->clone();
   if (mLastBody) notify->setContents(mLastBody.get());
   return notify;
}

std::shared_ptr<SipMessage> ServerSubscription::makeTerminatingNotify(const Data& reason, const Contents* body)
{
   auto notify = makeNotify(body);
   if (!notify) return nullptr;
   // Assigning a fresh token replaces the whole header value, which also drops the expires
   // parameter set by makeNotify().
   notify->header(h_SubscriptionState) = Token(Data("terminated"));
   if (!reason.empty()) notify->header(h_SubscriptionState).param(p_reason) = reason;
   return notify;
}

void ServerSubscription::update(const Contents* body)
{
   send(makeNotify(body));
}

// Reports the call's progress as a status line: 486 with "Busy Here" becomes "SIP/2.0 486 Busy
// Here". Codes below 200 keep the subscription going; any other sends the terminating NOTIFY, and
// later calls do nothing.
void ServerSubscription::sendReferProgress(int code, const Data& reason)
{
   if (mDone || mEnding) return;
   const Data phrase = reason.empty() ? MessageFactory::reasonPhrase(code) : reason;
   SipFrag frag(Data("SIP/2.0 ") + Data::from(code) + " " + phrase + "\r\n", SipFrag::getStaticType());
   frag.getType().params().set("version", "2.0");
   if (code < 200)
   {
      update(&frag);
      return;
   }
   mEnding = true;
   sendNotify(makeTerminatingNotify("noresource", &frag));
}

void ServerSubscription::end()
{
   end("noresource");
}

void ServerSubscription::end(const Data& reason, const Contents* body)
{
   if (mDone || mEnding) return;
   if (!mAccepted)
   {
      // Never accepted: nothing to notify.
      finish(true);
      return;
   }
   // Set before sending so that a second end() or an expiry cannot issue another terminating
   // NOTIFY. The usage itself stays until the response arrives.
   mEnding = true;
   sendNotify(makeTerminatingNotify(reason, body));
}

void ServerSubscription::sendNotify(std::shared_ptr<SipMessage> notify)
{
   if (!notify || mDetached) return;
   if (mOutstanding)
   {
      mQueued.push_back(std::move(notify));
      return;
   }
   // Kept after sending: its CSeq identifies the response, and an authentication challenge needs
   // the request again.
   mOutstanding = std::move(notify);
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*mOutstanding);
   mDum.sendRequest(mDialogSet, *mOutstanding);
}

bool ServerSubscription::answers(const SipMessage& response) const
{
   return mOutstanding && response.header(h_CSeq).method() == NOTIFY &&
          response.header(h_CSeq).sequence() == mOutstanding->header(h_CSeq).sequence();
}

// The pointer stays owned by mOutstanding. Null means the response belongs to some other request.
SipMessage* ServerSubscription::requestForAuth(const SipMessage& response)
{
   return answers(response) ? mOutstanding.get() : nullptr;
}

void ServerSubscription::resendAfterAuth(SipMessage& request)
{
   mDialog.seenLocalCSeq(request.header(h_CSeq).sequence());
   mDum.sendRequest(mDialogSet, request);
}

void ServerSubscription::dispatch(const SipMessage& msg)
{
   if (mDone) return;
   if (msg.isRequest())
   {
      if (msg.method() == SUBSCRIBE) onSubscribe(msg);
      return;
   }
   if (answers(msg)) onNotifyResponse(msg);
}

void ServerSubscription::onSubscribe(const SipMessage& subscribe)
{
   mRequest = std::make_shared<SipMessage>(subscribe);
   // A refresh without Expires keeps the present duration.
   const std::uint32_t expires = subscribe.exists(h_Expires) ? subscribe.header(h_Expires).value() : mExpires;
   if (expires == 0)
   {
      auto ok = MessageFactory::makeResponse(subscribe, 200);
      ok->header(h_Expires).value() = 0;
      mDum.getSipStack().send(std::move(ok), &mDum);
      // The unsubscribe still gets its 200, but a terminating NOTIFY is already on its way.
      if (mEnding) return;
      auto notify = makeTerminatingNotify("timeout", nullptr);
      handler().onExpiredByClient(getHandle(), subscribe, *notify);
      // The handler may edit `notify`, or call end() itself; in that case the NOTIFY built here is
      // discarded.
      if (mDone || mEnding) return;
      mEnding = true;
      sendNotify(std::move(notify));
      return;
   }
   mExpires = expires;
   auto ok = MessageFactory::makeResponse(subscribe, 200);
   ok->header(h_Expires).value() = mExpires;
   mDum.getSipStack().send(std::move(ok), &mDum);
   // Restarts the full period: with Expires 600 the new timer runs 600000 ms and the old one is
   // void.
   scheduleExpiry();
   handler().onRefresh(getHandle(), subscribe);
   // Every SUBSCRIBE is followed by a NOTIFY (RFC 6665 4.2.1.2).
   if (!mDone && !mEnding) update(nullptr);
}

void ServerSubscription::onNotifyResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (code < 200) return;
   // Cleared before the handler runs, and before sendNotify() below, which would otherwise put the
   // next NOTIFY back in the queue.
   mOutstanding.reset();
   if (code >= 300)
   {
      handler().onNotifyRejected(getHandle(), response);
      // A refused NOTIFY ends the subscription at once; queued ones are not sent.
      if (!mDone) finish(true);
      return;
   }
   // With one NOTIFY out, one queued and end() adding a third, the first two responses each
   // release the next, and only the third finds the queue empty and finishes.
   if (mQueued.empty())
   {
      if (mEnding) finish(true);
      return;
   }
   auto next = std::move(mQueued.front());
   mQueued.pop_front();
   sendNotify(std::move(next));
}

void ServerSubscription::scheduleExpiry()
{
   // Widened before multiplying: 5000000 seconds gives 5000000000 ms, more than 32 bits hold.
   mDum.addTimerMs(DumTimeout(DumTimeout::SubscriptionExpired, getHandledId(), ++mTimerSeq),
                   static_cast<std::uint64_t>(mExpires) * 1000);
}

void ServerSubscription::dispatch(const DumTimeout& timeout)
{
   // Timers are not cancelled but outdated: if acceptance started timer 2 and a refresh timer 3,
   // timer 2 still fires and is ignored here.
   if (mDone || timeout.seq() != mTimerSeq) return;
   if (timeout.type() == DumTimeout::UnansweredRequest)
   {
      // The peer has given up on its request by now; nothing is sent.
      if (!mAnswered) finish(false);
      return;
   }
   if (timeout.type() != DumTimeout::SubscriptionExpired || mEnding) return;
   auto notify = makeTerminatingNotify("timeout", nullptr);
   handler().onExpired(getHandle(), *notify);
   // As with an unsubscribe, the handler may have ended the subscription during the callback.
   if (mDone || mEnding) return;
   mEnding = true;
   sendNotify(std::move(notify));
}

// mDone is set first, so calls made from the handler's callback find the subscription closed.
// `report` is false when an unanswered request lapses, and onTerminated is then not raised.
void ServerSubscription::finish(bool report)
{
   if (mDone) return;
   mDone = true;
   ++mTimerSeq;
   // Off the dialog first (deleted later): the handler may end the set.
   mDialog.removeUsage(this);
   if (report) handler().onTerminated(getHandle());
}

} // namespace resip
