/*
 * Drives a subscription from three inputs: NOTIFYs, answers to the latest SUBSCRIBE, and timers. A
 * 2xx or a NOTIFY carrying an expiry schedules the next refresh; a failure or a terminated NOTIFY
 * leads either to askRetry(), which replaces the whole subscription later, or to terminate(),
 * which reports the end. Timers are never withdrawn: raising mRefreshSeq (refresh and retry) or
 * mWaitSeq (missing NOTIFY) makes older timeouts stale. Handler calls can re-enter this object, so
 * mTerminated is set before teardown and checked again after callbacks that are followed by more
 * work.
 */
#include "resip/dum/ClientSubscription.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/dum/ReadOr.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <algorithm>

namespace resip
{

namespace
{

ClientSubscriptionHandler& defaultClientSubscriptionHandler()
{
   // One instance shared by every subscription whose event has no registered handler, so handler()
   // can always return a reference.
   static ClientSubscriptionHandler handler;
   return handler;
}

// Terminated reasons after which subscribing again makes sense (RFC 6665
// 4.1.3); giveup only when the notifier says when.
bool reasonAllowsRetry(const Token& state)
{
   // Without a reason there is nothing to justify a retry, so the subscription ends.
   if (!state.exists(p_reason)) return false;
   const Data& reason = state.param(p_reason);
   if (reason.isEqualNoCase("deactivated") || reason.isEqualNoCase("timeout") || reason.isEqualNoCase("probation"))
   {
      return true;
   }
   return reason.isEqualNoCase("giveup") && state.exists(p_retryAfter);
}

// Caps the value at the largest int. Uncapped, 4294967295 would typically turn into -1, which
// retryDelayMs() reads as "no retry" if the handler simply returns it.
int retrySeconds(std::uint32_t seconds)
{
   return static_cast<int>(std::min<std::uint32_t>(seconds, 0x7fffffff));
}

} // namespace

// With a null `subscribe`, or one without Expires, mRequestedExpires keeps its default of 3600. A
// null one also makes answers() false until sendSubscribe() stores a request.
ClientSubscription::ClientSubscription(DialogUsageManager& dum, Dialog& dialog, const Data& event, const Data& id,
                                       std::shared_ptr<SipMessage> subscribe)
   : BaseUsage(dum, dialog.getDialogSet()), mDialog(dialog), mEvent(event), mId(id),
     mLastRequest(std::move(subscribe))
{
   if (mLastRequest && mLastRequest->exists(h_Expires)) mRequestedExpires = mLastRequest->header(h_Expires).value();
}

ClientSubscription::~ClientSubscription() = default;

ClientSubscriptionHandle ClientSubscription::getHandle()
{
   return ClientSubscriptionHandle(mDum, getHandledId());
}

AppDialogHandle ClientSubscription::getAppDialog()
{
   AppDialog* app = mDetached ? nullptr : mDialog.getAppDialog();
   return app ? app->getHandle() : AppDialogHandle::NotValid();
}

// Raising both sequence numbers strands outstanding timers, and mDetached keeps getAppDialog()
// from touching a dialog that is going away.
void ClientSubscription::forget()
{
   mTerminated = true;
   mDetached = true;
   mUnanswered.reset();
   ++mRefreshSeq;
   ++mWaitSeq;
}

ClientSubscriptionHandler& ClientSubscription::handler()
{
   ClientSubscriptionHandler* h = mDum.getClientSubscriptionHandler(mEvent);
   return h ? *h : defaultClientSubscriptionHandler();
}

// Refreshes a tenth of the lifetime early, but at least 5 s. For 3600 the margin is 360, giving
// 3240000 ms; for 30 it is 5, giving 25000 ms. When the margin would use up the whole lifetime,
// half is taken: 5 gives 2000 ms, and 1 is held at 1000 ms.
std::uint64_t ClientSubscription::refreshDelayMs(std::uint32_t expires)
{
   const std::uint64_t margin = std::max<std::uint64_t>(5, expires / 10);
   const std::uint64_t delay = expires > margin ? expires - margin : std::max<std::uint64_t>(1, expires / 2);
   return delay * 1000;
}

// Negative means no retry. Zero is raised to one second, so a handler asking for "at once" cannot
// cause a tight resend loop: -1 gives nothing, 0 gives 1000, 30 gives 30000.
std::optional<std::uint64_t> ClientSubscription::retryDelayMs(int answer)
{
   if (answer < 0) return std::nullopt;
   return static_cast<std::uint64_t>(std::max(answer, 1)) * 1000;
}

// Method and sequence must both match, so a late answer to an earlier SUBSCRIBE does not change
// the state of the current one.
bool ClientSubscription::answers(const SipMessage& response) const
{
   return mLastRequest && response.header(h_CSeq).method() == mLastRequest->header(h_CSeq).method() &&
          response.header(h_CSeq).sequence() == mLastRequest->header(h_CSeq).sequence();
}

// Hands out the stored request itself, not a copy: a CSeq changed through this pointer is also the
// one answers() compares with afterwards.
SipMessage* ClientSubscription::requestForAuth(const SipMessage& response)
{
   if (!mLastRequest || response.header(h_CSeq).method() != mLastRequest->header(h_CSeq).method()) return nullptr;
   return mLastRequest.get();
}

void ClientSubscription::resendAfterAuth(SipMessage& request)
{
   mDialog.seenLocalCSeq(request.header(h_CSeq).sequence());
   mDum.sendRequest(mDialogSet, request);
}

void ClientSubscription::dispatch(const SipMessage& msg)
{
   if (mTerminated) return;
   if (msg.isRequest())
   {
      if (msg.method() == NOTIFY) onNotify(msg);
      return;
   }
   if (!answers(msg)) return;
   try
   {
      onResponse(msg);
   }
   catch (const ParseException& e)
   {
      // An answer that cannot be read ends as a failure, retried if it can be.
      StackLog(LogLevel::Warning, "subscription to " << Log::escapeCrLf(mEvent) << ": unreadable " << msg.brief() << ": " << e);
      // onResponse() may have got as far as terminating before it threw; the end must not be
      // reported twice.
      if (mTerminated) return;
      if (!mEnding && canResubscribe()) askRetry(msg, 0);
      else terminate(&msg);
   }
}

void ClientSubscription::respond(const SipMessage& notify, int code, const Data& reason)
{
   mDum.getSipStack().send(MessageFactory::makeResponse(notify, code, reason), &mDum);
}

// Answering consumes the stored NOTIFY, so a second accept or reject for it sends nothing.
void ClientSubscription::acceptUpdate(int code, const char* reason)
{
   if (!mUnanswered) return;
   respond(*mUnanswered, code, reason ? Data(reason) : Data::Empty);
   mUnanswered.reset();
}

void ClientSubscription::rejectUpdate(int code, const Data& reason)
{
   if (!mUnanswered) return;
   respond(*mUnanswered, code, reason);
   mUnanswered.reset();
}

void ClientSubscription::onNotify(const SipMessage& notify)
{
   // A NOTIFY the application left unanswered is taken as accepted.
   acceptUpdate();
   if (!notify.exists(h_SubscriptionState))
   {
      respond(notify, 400, "Missing Subscription-State");
      return;
   }
   // A NOTIFY has come, so a running WaitForNotify timer no longer applies.
   ++mWaitSeq;
   const bool first = !mGotNotify;
   mGotNotify = true;
   const Token& state = notify.header(h_SubscriptionState);
   if (state.value().isEqualNoCase("terminated"))
   {
      // Answered before the handler hears of it and never stored in mUnanswered, so acceptUpdate()
      // has nothing to send for it.
      respond(notify, 200);
      if (!mEnding && reasonAllowsRetry(state) && canResubscribe())
      {
         askRetry(notify, retrySeconds(readOr("Subscription-State retry-after", 0u, [&] {
                     return state.exists(p_retryAfter) ? state.param(p_retryAfter) : 0u;
                  })));
         return;
      }
      terminate(&notify);
      return;
   }
   // While ending, a new expiry is ignored; otherwise it would schedule a refresh for a
   // subscription being removed.
   if (!mEnding && state.exists(p_expires))
   {
      // Unreadable: what was granted (or asked for) stands.
      mGrantedExpires = readOr("Subscription-State expires", mGrantedExpires ? mGrantedExpires : mRequestedExpires,
                               [&] { return state.param(p_expires); });
      scheduleRefresh(mGrantedExpires);
   }
   // A copy, stored before the callbacks so that they can answer from inside, or later when
   // `notify` itself is gone.
   mUnanswered = std::make_unique<SipMessage>(notify);
   if (first) handler().onNewSubscription(getHandle(), notify);
   // onNewSubscription runs application code that may leave this usage terminated; no update is
   // reported then.
   if (mTerminated) return;
   if (state.value().isEqualNoCase("active")) handler().onUpdateActive(getHandle(), notify, false);
   else if (state.value().isEqualNoCase("pending")) handler().onUpdatePending(getHandle(), notify, false);
   else handler().onUpdateExtension(getHandle(), notify, false);
}

void ClientSubscription::onResponse(const SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (code < 200) return;
   if (mEnding)
   {
      // Our un-SUBSCRIBE: a final NOTIFY should follow a 2xx.
      if (code < 300) awaitNotify();
      else terminate(&response);
      return;
   }
   if (code < 300)
   {
      // A 2xx without a readable Expires counts as granting what was asked for.
      mGrantedExpires = response.exists(h_Expires)
                           ? readOr("Expires", mRequestedExpires, [&] { return response.header(h_Expires).value(); })
                           : mRequestedExpires;
      if (mGrantedExpires == 0)
      {
         // Granted nothing: only the final NOTIFY is left to come.
         mEnding = true;
         awaitNotify();
         return;
      }
      scheduleRefresh(mGrantedExpires);
      if (!mGotNotify) awaitNotify();
      return;
   }
   // Any final failure with a Retry-After qualifies, besides 408 and 503. 481 is excluded below
   // even with that header, because the dialog or subscription no longer exists at the other side.
   const bool retryable = code == 408 || code == 503 || response.exists(h_RetryAfter);
   if (code != 481 && retryable && canResubscribe())
   {
      askRetry(response, retrySeconds(readOr("Retry-After", 0u, [&] {
                  return response.exists(h_RetryAfter) ? response.header(h_RetryAfter).value() : 0u;
               })));
      return;
   }
   terminate(&response);
}

// A retry starts over from the dialog set's first request, so that must be a SUBSCRIBE: the
// implicit subscription of a REFER cannot be retried this way.
bool ClientSubscription::canResubscribe() const
{
   const auto& creator = mDialogSet.getCreatorRequest();
   return creator && creator->method() == SUBSCRIBE && !mDialogSet.isEnding();
}

void ClientSubscription::askRetry(const SipMessage& msg, int retryAfter)
{
   // Drops a scheduled refresh before asking, so it cannot fire whatever the handler answers.
   ++mRefreshSeq;
   const auto delay = retryDelayMs(handler().onRequestRetry(getHandle(), retryAfter, msg));
   if (mTerminated) return;
   if (!delay)
   {
      terminate(&msg);
      return;
   }
   StackLog(LogLevel::Info, "subscription to " << Log::escapeCrLf(mEvent) << " retried in " << *delay << " ms");
   // Never cleared: from here on requestRefresh() does nothing and end() finishes locally, until
   // the retry timer hands over to a new subscription.
   mRetryWait = true;
   mDum.addTimerMs(DumTimeout(DumTimeout::SubscriptionRetry, getHandledId(), ++mRefreshSeq), *delay);
}

void ClientSubscription::scheduleRefresh(std::uint32_t expires)
{
   if (expires == 0) return;
   mDum.addTimerMs(DumTimeout(DumTimeout::SubscriptionRefresh, getHandledId(), ++mRefreshSeq),
                   refreshDelayMs(expires));
}

void ClientSubscription::awaitNotify()
{
   // Once a NOTIFY has arrived there is nothing to wait for, except when ending, where a final one
   // is still due. Callers that end must therefore set mEnding first.
   if (mTerminated || (mGotNotify && !mEnding)) return;
   mDum.addTimerMs(DumTimeout(DumTimeout::WaitForNotify, getHandledId(), ++mWaitSeq), NotifyWaitMs);
}

void ClientSubscription::dispatch(const DumTimeout& timeout)
{
   if (mTerminated) return;
   switch (timeout.type())
   {
      case DumTimeout::SubscriptionRefresh:
         // Asks for the requested expiry again, not the granted one, so one short grant does not
         // shrink later requests.
         if (timeout.seq() == mRefreshSeq && !mEnding && !mRetryWait) sendSubscribe(mRequestedExpires);
         return;
      case DumTimeout::SubscriptionRetry:
         if (timeout.seq() != mRefreshSeq || !mRetryWait) return;
         // A new subscription from the dialog set's SUBSCRIBE; this one is
         // done without a report (the new one reports).
         mTerminated = true;
         // With mTerminated already set, an end(), dispatch() or terminate() reached from these
         // two calls returns at once.
         mDialogSet.resubscribe();
         mDialog.removeUsage(this);
         return;
      case DumTimeout::WaitForNotify:
         if (timeout.seq() != mWaitSeq) return;
         // When ending, silence completes the removal, with no message to report. Otherwise the
         // subscription stays and the handler decides.
         if (mEnding) terminate(nullptr);
         else handler().onNotifyNotReceived(getHandle());
         return;
      default: return;
   }
}

void ClientSubscription::sendSubscribe(std::uint32_t expires)
{
   auto req = mDialog.makeRequest(SUBSCRIBE);
   req->header(h_Event).setValue(mEvent);
   // The id is part of what identifies the subscription, so a refresh must repeat it to match the
   // existing one.
   if (!mId.empty()) req->header(h_Event).param(p_id) = mId;
   req->header(h_Expires).value() = expires;
   const auto& creator = mDialogSet.getCreatorRequest();
   if (creator && creator->exists(h_Accepts)) req->header(h_Accepts) = creator->header(h_Accepts);
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*req);
   // Stored before sending, so that answers() already recognises the response to this request.
   mLastRequest = std::shared_ptr<SipMessage>(std::move(req));
   mDum.sendRequest(mDialogSet, *mLastRequest);
}

void ClientSubscription::requestRefresh(std::uint32_t expires)
{
   if (mTerminated || mEnding || mRetryWait) return;
   if (expires > 0) mRequestedExpires = expires;
   // Strands the scheduled refresh, which would otherwise send a second SUBSCRIBE; the 2xx to this
   // one schedules the next.
   ++mRefreshSeq;
   sendSubscribe(mRequestedExpires);
}

void ClientSubscription::end()
{
   if (mTerminated || mEnding) return;
   // During a retry wait there is no live subscription to remove, so it ends without a SUBSCRIBE
   // and reports a null message.
   if (mRetryWait)
   {
      terminate(nullptr);
      return;
   }
   StackLog(LogLevel::Info, "ending subscription to " << Log::escapeCrLf(mEvent));
   mEnding = true;
   ++mRefreshSeq;
   // Settles a NOTIFY still unanswered before the un-SUBSCRIBE goes out.
   acceptUpdate();
   sendSubscribe(0);
}

// `msg` is the message that ended it, or null when a timeout or a local end() did.
void ClientSubscription::terminate(const SipMessage* msg)
{
   if (mTerminated) return;
   mTerminated = true;
   ++mRefreshSeq;
   ++mWaitSeq;
   // Off the dialog first (deleted later): the handler may end the set.
   mDialog.removeUsage(this);
   handler().onTerminated(getHandle(), msg);
}

} // namespace resip
