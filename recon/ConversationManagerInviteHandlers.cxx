// The dialog-usage manager's notifications of calls: every INVITE-session
// notification, the "refer" subscriptions of a call's own REFERs, provisional
// answers without a dialog and redirects. Each goes to the call leg that is
// the usage's application dialog. A session without a leg is one the call
// layer cannot carry, so what it asks is refused and it is ended.
#include "recon/CallDialogSetHandler.hxx"
#include "recon/CallLegHandler.hxx"
#include "recon/ConversationManager.hxx"

#include "logging/Logger.h"
#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

// isValid has to come first, because get() on a handle whose object is gone throws. The cast then
// sorts out application dialogs that are not call legs, giving null for them as well. The pointer
// is borrowed and meant for the current notification, not for keeping.
CallLegHandler* ConversationManager::callLegOf(const resip::AppDialogHandle& dialog)
{
   return dialog.isValid() ? dynamic_cast<CallLegHandler*>(dialog.get()) : nullptr;
}

// The leg of the session or subscription, or null after a level-3 line
// naming the notification.
template <class Usage>
CallLegHandler* ConversationManager::callLegOf(const char* what, const Usage& usage)
{
   // Works for any usage handle whose object has getAppDialog, sessions and subscriptions alike.
   // The usage itself is dereferenced without a check, so the handle passed in must be live; it is
   // the dialog behind it that may be missing.
   CallLegHandler* leg = callLegOf(usage->getAppDialog());
   if (!leg) ORVN_STACK_LOG(Orvane::LogLevel::Warning, what << ": no participant for this session");
   return leg;
}

// ---------------------------------------------------------------- INVITE sessions

void ConversationManager::onNewSession(resip::ServerInviteSessionHandle h, OfferAnswerType type,
                                       const resip::SipMessage& invite)
{
   // The return in this and similar handlers is what keeps the fallback below from running after a
   // leg has taken the call.
   if (auto* leg = callLegOf("onNewSession(ServerInviteSessionHandle)", h))
      return leg->onNewSession(h, type, invite);
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no participant for " << invite.brief() << "; answering 480");
   // An incoming INVITE needs a final answer, or the caller would go on waiting. 480 says
   // temporarily unavailable, which does not claim that the user or address is unknown.
   h->reject(480);
}

// On the calling side there is no request to refuse, so the session is ended instead of rejected.
void ConversationManager::onNewSession(resip::ClientInviteSessionHandle h, OfferAnswerType type,
                                       const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onNewSession(ClientInviteSessionHandle)", h)) return leg->onNewSession(h, type, msg);
   h->end();
}

// The INVITE has already failed, so without a leg there is nothing to end and the warning is
// enough.
void ConversationManager::onFailure(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onFailure(ClientInviteSessionHandle)", h)) leg->onFailure(h, msg);
}

// Early media arrives with a provisional answer, which asks for no decision from the application.
// Without a leg it is therefore ignored.
void ConversationManager::onEarlyMedia(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg,
                                       const resip::SdpContents& sdp)
{
   if (auto* leg = callLegOf("onEarlyMedia(ClientInviteSessionHandle)", h)) leg->onEarlyMedia(h, msg, sdp);
}

void ConversationManager::onProvisional(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onProvisional(ClientInviteSessionHandle)", h)) leg->onProvisional(h, msg);
}

// The far end has accepted. Doing nothing here would leave an established call that no leg
// carries, so it is ended.
void ConversationManager::onConnected(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onConnected(ClientInviteSessionHandle)", h)) return leg->onConnected(h, msg);
   h->end();
}

// The overload for the general session handle, which the library uses when the call came in from
// the far end. The fallback is the same as for an outgoing call.
void ConversationManager::onConnected(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onConnected(InviteSessionHandle)", h)) return leg->onConnected(h, msg);
   h->end();
}

// No fallback is needed: onConnected comes earlier and has already ended a session without a leg.
void ConversationManager::onConnectedConfirmed(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onConnectedConfirmed(InviteSessionHandle)", h)) leg->onConnectedConfirmed(h, msg);
}

void ConversationManager::onStaleCallTimeout(resip::ClientInviteSessionHandle h)
{
   if (auto* leg = callLegOf("onStaleCallTimeout(ClientInviteSessionHandle)", h)) leg->onStaleCallTimeout(h);
}

// The message is a pointer because a session can also end without one, for example on a timeout.
// It is handed on as it is, so the leg has to test it for null.
void ConversationManager::onTerminated(resip::InviteSessionHandle h, TerminatedReason reason,
                                       const resip::SipMessage* related)
{
   if (auto* leg = callLegOf("onTerminated(InviteSessionHandle)", h)) leg->onTerminated(h, reason, related);
}

void ConversationManager::onForkDestroyed(resip::ClientInviteSessionHandle h)
{
   if (auto* leg = callLegOf("onForkDestroyed(ClientInviteSessionHandle)", h)) leg->onForkDestroyed(h);
}

// Concerns one session; the redirect of the whole dialog set is reported through
// onRedirectReceived.
void ConversationManager::onRedirected(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onRedirected(ClientInviteSessionHandle)", h)) leg->onRedirected(h, msg);
}

// An answer completes an exchange that this side began, so unlike onOffer there is nothing to
// refuse when the leg is missing.
void ConversationManager::onAnswer(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                                   const resip::SdpContents& sdp)
{
   if (auto* leg = callLegOf("onAnswer(InviteSessionHandle)", h)) leg->onAnswer(h, msg, sdp);
}

void ConversationManager::onOffer(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                                  const resip::SdpContents& sdp)
{
   if (auto* leg = callLegOf("onOffer(InviteSessionHandle)", h)) return leg->onOffer(h, msg, sdp);
   // An offer must be answered, and 488 turns down the proposed media. The check is for a session
   // that is already over, such as one refused with 480 in onNewSession, which must not get a
   // second refusal.
   if (!h->isTerminated()) h->reject(488);
}

// Reports a change and expects no reply, hence no fallback.
void ConversationManager::onRemoteSdpChanged(resip::InviteSessionHandle h, const resip::SipMessage& msg,
                                             const resip::SdpContents& sdp)
{
   if (auto* leg = callLegOf("onRemoteSdpChanged(InviteSessionHandle)", h)) leg->onRemoteSdpChanged(h, msg, sdp);
}

void ConversationManager::onOfferRequestRejected(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onOfferRequestRejected(InviteSessionHandle)", h))
      leg->onOfferRequestRejected(h, msg);
}

// The far end sent no SDP and expects an offer from this side. Only a leg has media to describe.
void ConversationManager::onOfferRequired(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onOfferRequired(InviteSessionHandle)", h)) return leg->onOfferRequired(h, msg);
   // With nothing to offer, the session cannot go on and is ended, unless it has terminated
   // already.
   if (!h->isTerminated()) h->end();
}

// The response can be null, and the leg receives it unchecked.
void ConversationManager::onOfferRejected(resip::InviteSessionHandle h, const resip::SipMessage* response)
{
   if (auto* leg = callLegOf("onOfferRejected(InviteSessionHandle)", h)) leg->onOfferRejected(h, response);
}

void ConversationManager::onInfo(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onInfo(InviteSessionHandle)", h)) return leg->onInfo(h, msg);
   // An INFO has to be accepted or rejected, or its sender gets no final answer. 501 refuses this
   // one request and leaves the session itself alone.
   h->rejectNIT(501);
}

// Result of an INFO sent from here. It closes the transaction, so neither outcome calls for a
// reply.
void ConversationManager::onInfoSuccess(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onInfoSuccess(InviteSessionHandle)", h)) leg->onInfoSuccess(h, msg);
}

void ConversationManager::onInfoFailure(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onInfoFailure(InviteSessionHandle)", h)) leg->onInfoFailure(h, msg);
}

// A MESSAGE inside a call, under the same rule as onInfo: the leg must answer it, and without a
// leg it is turned down with 501.
void ConversationManager::onMessage(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onMessage(InviteSessionHandle)", h)) return leg->onMessage(h, msg);
   h->rejectNIT(501);
}

// The outcome of a MESSAGE sent within the call matters just to the leg that sent it.
void ConversationManager::onMessageSuccess(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onMessageSuccess(InviteSessionHandle)", h)) leg->onMessageSuccess(h, msg);
}

void ConversationManager::onMessageFailure(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onMessageFailure(InviteSessionHandle)", h)) leg->onMessageFailure(h, msg);
}

void ConversationManager::onRefer(resip::InviteSessionHandle h, resip::ServerSubscriptionHandle ss,
                                  const resip::SipMessage& refer)
{
   if (auto* leg = callLegOf("onRefer(InviteSessionHandle)", h)) return leg->onRefer(h, ss, refer);
   // The refusal goes through the subscription that the REFER created, not through the session. It
   // takes two steps: reject prepares the answer with 603, decline, and send puts it on the wire.
   ss->send(ss->reject(603));
}

// A REFER whose sender wants no subscription. There is no subscription object to answer through,
// so the session itself sends the same 603.
void ConversationManager::onReferNoSub(resip::InviteSessionHandle h, const resip::SipMessage& refer)
{
   if (auto* leg = callLegOf("onReferNoSub(InviteSessionHandle)", h)) return leg->onReferNoSub(h, refer);
   h->rejectReferNoSub(603);
}

void ConversationManager::onReferRejected(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onReferRejected(InviteSessionHandle)", h)) leg->onReferRejected(h, msg);
}

// The leg is found through the session, but the new subscription is passed along too. Its later
// NOTIFYs arrive in the subscription handlers below, which look the leg up through the
// subscription's own dialog.
void ConversationManager::onReferAccepted(resip::InviteSessionHandle h, resip::ClientSubscriptionHandle cs,
                                          const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onReferAccepted(InviteSessionHandle)", h)) leg->onReferAccepted(h, cs, msg);
}

// ---------------------------------------------------------------- "refer" subscriptions of a call

void ConversationManager::onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                          bool outOfOrder)
{
   // With a leg present, accepting or rejecting the NOTIFY becomes the leg's duty, as the return
   // skips the acceptance below.
   if (auto* leg = callLegOf("onUpdatePending(ClientSubscriptionHandle)", h))
      return leg->onUpdatePending(h, notify, outOfOrder);
   // The NOTIFY is confirmed even though nobody uses its content; left unanswered, the far end
   // would send it again.
   h->acceptUpdate();
}

// Same contract as onUpdatePending. The out-of-order flag is passed on unjudged, so a leg that
// tracks transfer progress has to decide whether an older state still counts.
void ConversationManager::onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                         bool outOfOrder)
{
   if (auto* leg = callLegOf("onUpdateActive(ClientSubscriptionHandle)", h))
      return leg->onUpdateActive(h, notify, outOfOrder);
   h->acceptUpdate();
}

// Covers NOTIFYs with a subscription state other than the standard ones; they need an answer all
// the same.
void ConversationManager::onUpdateExtension(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                            bool outOfOrder)
{
   if (auto* leg = callLegOf("onUpdateExtension(ClientSubscriptionHandle)", h))
      return leg->onUpdateExtension(h, notify, outOfOrder);
   h->acceptUpdate();
}

// The message may be null when the subscription ended without a NOTIFY.
void ConversationManager::onTerminated(resip::ClientSubscriptionHandle h, const resip::SipMessage* msg)
{
   if (auto* leg = callLegOf("onTerminated(ClientSubscriptionHandle)", h)) leg->onTerminated(h, msg);
}

void ConversationManager::onNewSubscription(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify)
{
   if (auto* leg = callLegOf("onNewSubscription(ClientSubscriptionHandle)", h)) leg->onNewSubscription(h, notify);
}

// The return value steers the library: a negative one gives up, zero retries at once and a
// positive one retries after that many seconds.
int ConversationManager::onRequestRetry(resip::ClientSubscriptionHandle h, int retrySeconds,
                                        const resip::SipMessage& msg)
{
   if (auto* leg = callLegOf("onRequestRetry(ClientSubscriptionHandle)", h))
      return leg->onRequestRetry(h, retrySeconds, msg);
   // Without a leg nobody follows the transfer any more, so the subscription is dropped whatever
   // delay was suggested: retrySeconds of 30 still yields -1.
   return -1;
}

void ConversationManager::onNotifyNotReceived(resip::ClientSubscriptionHandle h)
{
   // Keeps the library's default reaction. The qualified name is essential, since a plain call
   // would come back to this override and recurse without end.
   resip::ClientSubscriptionHandler::onNotifyNotReceived(h);
}

void ConversationManager::onFlowTerminated(resip::ClientSubscriptionHandle h)
{
   // Goes to the base class for the same reason, without asking the leg.
   resip::ClientSubscriptionHandler::onFlowTerminated(h);
}

// ---------------------------------------------------------------- dialog sets and redirects

void ConversationManager::onTrying(resip::AppDialogSetHandle h, const resip::SipMessage& response)
{
   // A 100 answer creates no dialog, so there is no leg to look up and the dialog set is asked
   // instead. As in callLegOf, validity is tested before get(), and the cast yields null for
   // dialog sets of other kinds; those just get the log line.
   if (auto* set = h.isValid() ? dynamic_cast<CallDialogSetHandler*>(h.get()) : nullptr) return set->onTrying(response);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTrying(AppDialogSetHandle): " << response.brief());
}

void ConversationManager::onNonDialogCreatingProvisional(resip::AppDialogSetHandle h,
                                                         const resip::SipMessage& response)
{
   // A provisional answer without a To tag, such as a 180 from some gateways, creates no dialog
   // either and takes the same route through the dialog set.
   if (auto* set = h.isValid() ? dynamic_cast<CallDialogSetHandler*>(h.get()) : nullptr)
      return set->onNonDialogCreatingProvisional(response);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNonDialogCreatingProvisional(AppDialogSetHandle): " << response.brief());
}

// Just recorded: the choice of the next target is put to onTryingNextTarget.
void ConversationManager::onRedirectReceived(resip::AppDialogSetHandle, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRedirectReceived(AppDialogSetHandle): " << response.brief());
}

bool ConversationManager::onTryingNextTarget(resip::AppDialogSetHandle, const resip::SipMessage& request)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTryingNextTarget(AppDialogSetHandle): " << request.brief());
   // True lets the library go on to the next target. After a 302 with two contacts the second may
   // thus be tried when the first fails, without the call layer being asked.
   return true;
}

} // namespace recon
