// Requests outside any call: OPTIONS, NOTIFY and REFER (with or without its
// implied subscription), MESSAGEs both ways, the "refer" subscriptions others
// hold on us, and the hook that hands digest nonces to their call.
#include "recon/CallLegHandler.hxx"
#include "recon/ConversationManager.hxx"
#include "recon/ConversationManagerCmds.hxx"
#include "recon/ConversationProfile.hxx"

#include "logging/Logger.h"
#include "resip/dum/AppDialog.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerPagerMessage.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

// ---------------------------------------------------------------- out-of-dialog requests

namespace
{
// A Refer-To that reads as a SIP or SIPS name-address; anything else would
// only fail later, after the REFER was accepted.
bool usableReferTo(const resip::SipMessage& refer)
{
   try
   {
      // The stack parses headers lazily, so a malformed Refer-To can throw on this first access,
      // and the catch below turns that into false. A well-formed tel: URI does not throw but fails
      // the scheme test.
      const resip::Data& scheme = refer.header(resip::h_ReferTo).uri().scheme();
      return scheme == "sip" || scheme == "sips";
   }
   catch (const resip::BaseException&)
   {
      return false;
   }
}
} // namespace

std::pair<resip::InviteSessionHandle, CallLegHandler*> ConversationManager::referTarget(
   const resip::SipMessage& refer) const
{
   // An empty pair holds a null leg, and the leg is what both callers test. No user agent, no
   // Target-Dialog, an unknown dialog and a dialog without a leg therefore all lead to the same
   // path: the REFER is handled as a new call.
   if (!mUserAgent || !refer.exists(resip::h_TargetDialog)) return {};
   try
   {
      const auto [session, code] = mUserAgent->getDialogUsageManager().findInviteSession(refer.header(resip::h_TargetDialog));
      // Both tests come before the handle is dereferenced below: the code says whether the lookup
      // matched a dialog, and isValid() whether the session behind the handle still exists.
      if (code != 200 || !session.isValid()) return {};
      CallLegHandler* leg = callLegOf(session->getAppDialog());
      if (!leg) return {};
      return {session, leg};
   }
   catch (const resip::ParseException& e)
   {
      // Names no dialog: the REFER is treated as one without it.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "malformed Target-Dialog in " << refer.brief() << ": " << e);
      return {};
   }
}

// Shared by both kinds of REFER: Usage is a ServerOutOfDialogReqHandle when there is no implied
// subscription and a ServerSubscriptionHandle when there is one. Any type used here must offer
// reject() and send() and be accepted by setPendingOODRefer. When the host is asked, this function
// sends no answer itself; the leg keeps the usage and the REFER until a decision comes.
template <class Usage>
void ConversationManager::startPendingOODRefer(Usage usage, const resip::SipMessage& refer,
                                               const std::shared_ptr<resip::UserProfile>& userProfile)
{
   // The same handle names the new leg, the request to the host and the rejection below, so it has
   // to exist before any of them.
   const ParticipantHandle handle = newParticipantHandle();
   CallLegHandler* leg = legCreateForOODRefer(handle);
   if (!leg)
   {
      // The host could only decline it later; no peer waits for that.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no participant for " << refer.brief() << "; answering 603");
      usage->send(usage->reject(603));
      return;
   }
   // This must come before the host is told of the handle and before rejectParticipant, because
   // both can lead to an answer, and the leg needs the usage to send one.
   leg->setPendingOODRefer(usage, refer);
   if (auto profile = std::dynamic_pointer_cast<ConversationProfile>(userProfile))
   {
      onRequestOutgoingParticipant(handle, refer, profile);
      return;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                  "not an instance of ConversationProfile, not calling onRequestOutgoingParticipant");
   // Nobody could accept it: the participant declines the REFER and goes.
   rejectParticipant(handle, 603);
}

// Routes an out-of-dialog request by its method. The cases return by themselves, so the code after
// the try block is reached only when something threw.
void ConversationManager::onReceivedRequest(resip::ServerOutOfDialogReqHandle h, const resip::SipMessage& request)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onReceivedRequest(ServerOutOfDialogReqHandle): " << request.brief());
   try
   {
      switch (request.method())
      {
         case resip::NOTIFY:
         {
            // Event is mandatory in a NOTIFY, and without it the host could not tell what the
            // notification is about, so the request is refused before the account is looked up.
            if (!request.exists(resip::h_Event))
            {
               ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                              "onReceivedRequest(ServerOutOfDialogReqHandle): Received notify w/out an Event: "
                                 << request.brief());
               h->send(h->reject(400));
               return;
            }
            // A NOTIFY under a profile of another type is still answered with 200, but the host
            // does not hear of it. The host is told before the answer goes out, so an exception
            // from its callback leads to the fallback at the end of this method instead of a 200.
            if (auto profile = std::dynamic_pointer_cast<ConversationProfile>(h->getUserProfile()))
               onReceivedRequestNotify(profile->getHandle(), request);
            h->send(h->accept(200));
            return;
         }
         case resip::OPTIONS:
            h->send(h->answerOptions());
            return;
         case resip::REFER:
         {
            // Absence is tested apart from usability. Both give 400, but the log then shows
            // whether the header was absent or could not be used.
            if (!request.exists(resip::h_ReferTo))
            {
               ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                              "onReceivedRequest(ServerOutOfDialogReqHandle): Received refer w/out a Refer-To: "
                                 << request.brief());
               h->send(h->reject(400));
               return;
            }
            if (!usableReferTo(request))
            {
               ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Received refer with an unusable Refer-To: " << request.brief());
               h->send(h->reject(400));
               return;
            }
            // The condition after the semicolon tests the leg alone. The session half of the pair
            // has no use here, since a REFER without a subscription has no progress reports to tie
            // to it.
            if (auto [session, leg] = referTarget(request); leg)
            {
               // The REFER is answered before the leg starts its call: 202 says that it was
               // accepted for processing and promises nothing about the outcome of that call.
               h->send(h->accept(202));
               leg->startCallToReferTarget(request);
               return;
            }
            // No existing call was named, so the REFER asks for a new one. The usage is passed
            // along because the answer depends on what the host decides.
            startPendingOODRefer(h, request, h->getUserProfile());
            return;
         }
         default:
            return;
      }
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onReceivedRequest(ServerOutOfDialogReqHandle): exception " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onReceivedRequest(ServerOutOfDialogReqHandle): unknown exception");
   }
   // A request left unanswered gets 480 rather than waiting for its time-out.
   try
   {
      // The handle is checked because the usage may already have ended when the exception came.
      // end() sits in its own try block because it can throw as well, and nothing may escape from
      // here into the stack's dispatch.
      if (h.isValid()) h->end();
   }
   catch (const resip::BaseException&)
   {
   }
}

void ConversationManager::onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onSuccess(ClientOutOfDialogReqHandle): " << response.brief());
}

void ConversationManager::onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onFailure(ClientOutOfDialogReqHandle): " << response.brief());
}

// ---------------------------------------------------------------- "refer" subscriptions held on us

void ConversationManager::onNewSubscription(resip::ServerSubscriptionHandle h, const resip::SipMessage& request)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSubscription(ServerSubscriptionHandle): " << request.brief());
   // A SUBSCRIBE to "refer" on its own names no transfer of ours.
   h->send(h->reject(489));
}

// Applies the same checks in the same order as the REFER case of onReceivedRequest, but answers
// through the subscription that the REFER created. Changes to what counts as a valid REFER belong
// in both places.
void ConversationManager::onNewSubscriptionFromRefer(resip::ServerSubscriptionHandle ss, const resip::SipMessage& refer)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSubscriptionFromRefer(ServerSubscriptionHandle): " << refer.brief());
   try
   {
      if (!refer.exists(resip::h_ReferTo))
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Received refer w/out a Refer-To: " << refer.brief());
         ss->send(ss->reject(400));
         return;
      }
      if (!usableReferTo(refer))
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Received refer with an unusable Refer-To: " << refer.brief());
         ss->send(ss->reject(400));
         return;
      }
      if (auto [session, leg] = referTarget(refer); leg)
      {
         // Unlike the case without a subscription, no 202 is sent here. The leg gets the session
         // and the subscription together, so the reply and later progress reports are left to it.
         leg->onRefer(session, ss, refer);
         return;
      }
      startPendingOODRefer(ss, refer, ss->getUserProfile());
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSubscriptionFromRefer exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNewSubscriptionFromRefer unknown exception");
   }
}

void ConversationManager::onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage& request)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRefresh(ServerSubscriptionHandle): " << request.brief());
}

void ConversationManager::onNotifyRejected(resip::ServerSubscriptionHandle, const resip::SipMessage& response)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onNotifyRejected(ServerSubscriptionHandle): " << response.brief());
}

void ConversationManager::onTerminated(resip::ServerSubscriptionHandle)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTerminated(ServerSubscriptionHandle)");
}

void ConversationManager::onError(resip::ServerSubscriptionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onError(ServerSubscriptionHandle): " << msg.brief());
}

void ConversationManager::onExpiredByClient(resip::ServerSubscriptionHandle, const resip::SipMessage& msg,
                                            resip::SipMessage&)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onExpiredByClient(ServerSubscriptionHandle): " << msg.brief());
}

void ConversationManager::onExpired(resip::ServerSubscriptionHandle, resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onExpired(ServerSubscriptionHandle): " << notify.brief());
}

// ---------------------------------------------------------------- MESSAGE

void ConversationManager::onSuccess(resip::ClientPagerMessageHandle h, const resip::SipMessage& response)
{
   onPagerSuccess(h, response);
}

void ConversationManager::onFailure(resip::ClientPagerMessageHandle h, const resip::SipMessage& response,
                                    std::unique_ptr<resip::Contents> unsent)
{
   onPagerFailure(h, response, std::move(unsent));
}

void ConversationManager::onMessageArrived(resip::ServerPagerMessageHandle h, const resip::SipMessage& message)
{
   onPagerMessageArrived(h, message);
}

void ConversationManager::onPagerSuccess(resip::ClientPagerMessageHandle usage, const resip::SipMessage& response)
{
   onPagerMessageResult(usage, true, response);
}

void ConversationManager::onPagerFailure(resip::ClientPagerMessageHandle usage, const resip::SipMessage& response,
                                         std::unique_ptr<resip::Contents>)
{
   onPagerMessageResult(usage, false, response);
   // The unsent body goes with its owner here.
}

// Common end for sent MESSAGEs, successful or failed. The pending map links the stack's usage to
// the message handle known to the host. A usage with no entry is ended without a report.
void ConversationManager::onPagerMessageResult(resip::ClientPagerMessageHandle usage, bool success,
                                               const resip::SipMessage& response)
{
   if (const auto it = mPendingPagerMessages.find(usage); it != mPendingPagerMessages.end())
   {
      // The handle is copied out first because erase() destroys the entry that it->second refers
      // to. The entry is removed before the callback runs, so a host that sends again from inside
      // it finds this message already settled.
      const PagerMessageHandle messageId = it->second;
      mPendingPagerMessages.erase(it);
      const auto& status = response.header(resip::h_StatusLine);
      // The status code and reason are joined into one text for the host: code 404 with reason
      // "Not Found" becomes "404 Not Found".
      onPagerMessageSentState(messageId, success, resip::Data(status.statusCode()) + " " + status.reason());
   }
   // One MESSAGE per usage.
   endPagerUsage(usage);
}

void ConversationManager::onPagerMessageArrived(resip::ServerPagerMessageHandle usage,
                                                const resip::SipMessage& message)
{
   const auto profile = std::dynamic_pointer_cast<ConversationProfile>(usage->getUserProfile());
   if (!profile)
   {
      // No account to report it under.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no account for " << message.brief() << "; answering 500");
      usage->send(usage->reject(500));
      return;
   }
   // The sender gets its 200 before the host sees the message, so the answer confirms delivery to
   // this side and does not depend on what the host does with the text.
   usage->send(usage->accept(200));
   // Message handles are issued by the user agent, so a report cannot be made without one.
   if (!mUserAgent) return;
   onPagerMessageReceived(mUserAgent->newMessageHandle(), profile->getHandle(), message);
}

// ---------------------------------------------------------------- digest nonces

void ConversationManager::SipMessageLoggingHandler::inboundMessage(const resip::Tuple&, const resip::Tuple&,
                                                                   const resip::SipMessage& msg)
{
   // The stack thread: only read the message here; the participants are
   // asked on the SIP processing thread.
   if (!msg.isResponse()) return;
   try
   {
      const int code = msg.header(resip::h_StatusLine).statusCode();
      // These are the two statuses that carry a digest challenge: 401 from a server or registrar
      // and 407 from a proxy. Other responses are dropped before any more headers are parsed.
      if (code != 401 && code != 407) return;
      resip::Data nonce;
      // Takes the nonce of the first challenge and ignores the rest. An empty list, or a first
      // challenge without a nonce, leaves the variable empty, which the check below treats as
      // nothing to report.
      const auto nonceOf = [&](const auto& challenges) {
         if (!challenges.empty() && challenges.front().exists(resip::p_nonce)) nonce = challenges.front().param(resip::p_nonce);
      };
      // WWW-Authenticate wins when both headers are present. The proxy header is then not
      // consulted, even if the first one gave no nonce.
      if (msg.exists(resip::h_WWWAuthenticates)) nonceOf(msg.header(resip::h_WWWAuthenticates));
      else if (msg.exists(resip::h_ProxyAuthenticates)) nonceOf(msg.header(resip::h_ProxyAuthenticates));
      // The Call-ID is what ties a nonce to its call, so without it no leg could be matched.
      if (nonce.empty() || !msg.exists(resip::h_CallId)) return;
      // The command is given the Call-ID and the nonce, not the message, so it can run later on
      // the other thread without relying on a message that belongs to the stack.
      mManager->post(std::make_unique<InboundAuthMessageCmd>(mManager, msg.header(resip::h_CallId).value(), nonce));
   }
   catch (const resip::BaseException& e)
   {
      // A malformed challenge costs only this nonce. The exception stops here, so it does not
      // disturb the stack's own handling of the message.
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "no nonce taken from " << msg.brief() << ": " << e);
   }
}

void ConversationManager::doInboundAuthMessage(const resip::Data& callId, const resip::Data& nonce)
{
   if (mParticipants.empty()) return;
   // Offers the nonce to one remote leg after another and stops at the first that accepts it. With
   // three legs where the second returns true, the third is not asked. If none accepts, the nonce
   // is dropped without a log entry.
   for (const ParticipantHandle handle : participantHandles())
   {
      if (hasRemoteParticipant(handle) && legInboundAuthMessage(handle, callId, nonce)) return;
   }
}

} // namespace recon
