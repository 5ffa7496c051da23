// Transfers of a call leg: the attended transfer (REFER with Replaces), the
// progress of the REFERs this leg sent, REFERs received in the call (with or
// without their implicit subscription), the out-of-dialog REFER that waits
// for the host, and the hand-over between two legs.
#include "recon/RemoteParticipant.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipFrag.hxx"
#include "resip/stack/SipMessage.hxx"

#include <exception>
#include <vector>

namespace recon
{

// ---------------------------------------------------------------- attended transfer

void RemoteParticipant::redirectToParticipant(resip::InviteSessionHandle destination, std::int32_t transferMode)
{
   // An unanswered incoming leg gets a 302, a connected leg gets a REFER, and a leg that is in
   // neither position keeps the request in the mPending fields. Refused requests are reported to
   // the host as 406, and participants with handle 0 get no report because the host has no handle
   // to match it to.
   try
   {
      if (!destination.isValid())
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirectToParticipant error: destParticipant "
                                                   "has no valid InviteSession");
         if (mHandle != 0) mConversationManager.onParticipantRedirectFailure(mHandle, 406);
         return;
      }
      // There is one slot for a pending request. Taking a second one here would overwrite the
      // first, which would then never be carried out or reported.
      if (mPendingRequest != PendingNone)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirectToParticipant error: request pending");
         if (mHandle != 0) mConversationManager.onParticipantRedirectFailure(mHandle, 406);
         return;
      }
      if ((mState == Connecting || mState == Accepted || mState == Connected) && mInviteSessionHandle.isValid())
      {
         resip::ServerInviteSession* server = unansweredServerSession();
         // An incoming call still in Connecting has no established dialog to send a REFER in, so
         // the caller is told to call the destination itself. The 302 carries the peer's URI alone
         // and names no dialog to replace.
         if (server && mState == Connecting)
         {
            resip::NameAddr target;
            target.uri() = destination->peerAddr().uri();
            if (mHandle != 0) mConversationManager.onParticipantRedirectSuccess(mHandle);
            server->redirect(std::vector<resip::NameAddr>{target}, 302);
            return;
         }
         if (mInviteSessionHandle->isConnected())
         {
            // Stored before the REFER goes out, because referSucceeded() reads it when the NOTIFYs
            // arrive, to decide which status already counts as success.
            mTransferMode = transferMode;
            resip::NameAddr referTo;
            referTo.uri() = destination->peerAddr().uri();
            // Passing the destination session makes the stack add a Replaces for that dialog. The
            // last argument asks for the implicit subscription, whose NOTIFYs drive
            // processReferNotify().
            mInviteSessionHandle->refer(referTo, destination, true);
            // Redirecting marks a transfer whose outcome is still owed to the host. The handlers
            // below report an outcome only in this state and leave it when they do, so one
            // transfer is not reported twice.
            stateTransition(Redirecting);
            return;
         }
      }
      // Reached when the leg is not yet in a state to be redirected, for example an outgoing call
      // that is still Connecting. Session and mode are kept together, since both are needed to
      // repeat the request later.
      mPendingRequest = PendingRedirectToParticipant;
      mPendingRedirectToSession = destination;
      mPendingTransferMode = transferMode;
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirectToParticipant exception: " << e);
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirectToParticipant exception: " << e.what());
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirectToParticipant unknown exception");
   }
}

// ---------------------------------------------------------------- progress of our REFER

bool RemoteParticipant::referSucceeded(int status) const
{
   // A 2xx succeeds in all modes. Mode 0 is also content with 100 or 180 to 189, mode 1 with 180
   // to 189, and other modes wait for the 2xx. A 183 therefore completes the transfer in modes 0
   // and 1, while in mode 2 it returns false and, being below 200, leaves the transfer waiting.
   if (status >= 200 && status < 300) return true;
   switch (mTransferMode)
   {
      case 0: return status == 100 || (status >= 180 && status <= 189);
      case 1: return status >= 180 && status <= 189;
      default: return false;
   }
}

// Gives the call back to the host after a failed transfer: the original dialog still exists, so
// the leg returns to Connected. Callers check for Redirecting first, otherwise a late message
// could force a leg in another state back to Connected.
void RemoteParticipant::referFailed(unsigned int status)
{
   if (mHandle != 0) mConversationManager.onParticipantRedirectFailure(mHandle, status);
   stateTransition(Connected);
}

void RemoteParticipant::onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                        const resip::SipMessage& msg)
{
   // The NOTIFYs decide.
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onReferAccepted: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onReferRejected(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onReferRejected: handle=" << mHandle << ", " << msg.brief());
   // A status line exists only in a response, so this test must come before the status code is
   // read. The state test drops a rejection that arrives after the transfer was already settled.
   if (!msg.isResponse() || mState != Redirecting) return;
   referFailed(static_cast<unsigned int>(msg.header(resip::h_StatusLine).statusCode()));
}

namespace
{
// Headers are parsed when first read, so a malformed Event header throws here. It is then treated
// as some other event package rather than letting the exception reach the stack's callback.
bool isReferNotify(const resip::SipMessage& msg)
{
   try
   {
      return msg.isRequest() && msg.exists(resip::h_Event) && msg.header(resip::h_Event).value() == "refer";
   }
   catch (const resip::BaseException&)
   {
      return false;
   }
}
} // namespace

// Common path of the three update callbacks: whatever subscription state the NOTIFY announces, the
// status in its body is what matters.
void RemoteParticipant::takeReferNotify(const char* label, resip::ClientSubscriptionHandle h,
                                        const resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, label << ": handle=" << mHandle << ", " << notify.brief());
   if (!isReferNotify(notify))
   {
      h->rejectUpdate(400, "Only notifies for refers are allowed.");
      return;
   }
   // The NOTIFY is answered before it is processed, because processReferNotify() may end the
   // subscription the answer belongs to.
   h->acceptUpdate();
   processReferNotify(h, notify);
}

void RemoteParticipant::onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool)
{
   takeReferNotify("onUpdatePending(ClientSub)", h, notify);
}

void RemoteParticipant::onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool)
{
   takeReferNotify("onUpdateActive(ClientSub)", h, notify);
}

void RemoteParticipant::onUpdateExtension(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool)
{
   takeReferNotify("onUpdateExtension(ClientSub)", h, notify);
}

void RemoteParticipant::onTerminated(resip::ClientSubscriptionHandle h, const resip::SipMessage* msg)
{
   if (!msg)
   {
      // No final NOTIFY came.
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTerminated(ClientSub): handle=" << mHandle);
      // Without any status from the peer the host is given 408, as for a timeout. If an earlier
      // NOTIFY already settled the transfer, the state is no longer Redirecting and nothing is
      // reported.
      if (mState == Redirecting) referFailed(408);
      return;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTerminated(ClientSub): handle=" << mHandle << ", " << msg->brief());
   if (isReferNotify(*msg))
   {
      // The last NOTIFY may itself carry the outcome. A 200 moves the leg to Connected, so the
      // check below does nothing; a 100 in mode 2 leaves it Redirecting and ends as 408.
      processReferNotify(h, *msg);
      // The subscription ended on a provisional status: no outcome will
      // follow, and the call must not stay Redirecting.
      if (mState == Redirecting) referFailed(408);
      return;
   }
   // Here the subscription ended on a response, so its own status code goes to the host. Requests
   // other than refer NOTIFYs change nothing.
   if (msg->isResponse() && mState == Redirecting)
      referFailed(static_cast<unsigned int>(msg->header(resip::h_StatusLine).statusCode()));
}

void RemoteParticipant::onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage& notify)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSubscription(ClientSub): handle=" << mHandle << ", " << notify.brief());
}

int RemoteParticipant::onRequestRetry(resip::ClientSubscriptionHandle, int, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRequestRetry(ClientSub): handle=" << mHandle << ", " << msg.brief());
   // A negative value tells the stack not to retry, so the failure ends the subscription and
   // reaches onTerminated().
   return -1;
}

void RemoteParticipant::processReferNotify(resip::ClientSubscriptionHandle subscription,
                                           const resip::SipMessage& notify)
{
   mReferSubscriptionHandle = subscription;
   // Stays at 400 when the body is missing, is not a sipfrag, or holds a request instead of a
   // response. While Redirecting, such a NOTIFY runs through to referFailed(400).
   int status = 400;
   try
   {
      const auto* frag = dynamic_cast<const resip::SipFrag*>(notify.getContents());
      if (frag && frag->message().isResponse()) status = frag->message().header(resip::h_StatusLine).statusCode();
   }
   catch (const resip::BaseException& e)
   {
      // A body that cannot be read counts as a failure.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "processReferNotify: unreadable sipfrag: " << e);
      status = 400;
   }
   if (referSucceeded(status))
   {
      // More good news can follow the first: in mode 0 a 100 completes the transfer, and a 200
      // already on its way must not report success again.
      if (mState != Redirecting) return;
      if (mHandle != 0) mConversationManager.onParticipantRedirectSuccess(mHandle);
      try
      {
         // The outcome is known, so further NOTIFYs are not wanted. Failing to end the
         // subscription is just logged, because the transfer has succeeded and the leg must still
         // reach Connected.
         if (subscription.isValid()) subscription->end();
      }
      catch (const resip::BaseException& e)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "processReferNotify: subscription not ended: " << e);
      }
      stateTransition(Connected);
      return;
   }
   // Statuses below 200 that the mode does not accept fall through without effect, and the leg
   // keeps waiting for the next NOTIFY or for onTerminated().
   if (status >= 200 && mState == Redirecting) referFailed(static_cast<unsigned int>(status));
}

// ---------------------------------------------------------------- REFER received in the call

RemoteParticipant* RemoteParticipant::makeReferTargetLeg()
{
   // The new leg inherits fork mode, profile, video request and extra headers from this one, so
   // the call to the refer target is set up like the call it continues. It gets its own dialog set
   // and a fresh handle; null means nothing was left behind.
   std::shared_ptr<ConversationProfile> profile = mDialogSet.getConversationProfile();
   RemoteParticipantDialogSet* set =
      mConversationManager.createRemoteParticipantDialogSet(static_cast<std::int32_t>(mDialogSet.getForkMode()), profile);
   if (!set) return nullptr;
   RemoteParticipant* leg = set->createUACOriginalRemoteParticipant(mConversationManager.newParticipantHandle());
   if (!leg)
   {
      // A set without a leg has no participant to end it later, so it is destroyed here.
      set->destroy();
      return nullptr;
   }
   leg->mMediaSettings.videoRequested = mMediaSettings.videoRequested;
   // As for any outgoing call: video only when asked, until an answer tells.
   leg->setHasVideo(mMediaSettings.videoRequested);
   leg->mMediaSettings.extraHeaders = mMediaSettings.extraHeaders;
   leg->mMediaSettings.applyProfileSettings(profile);
   return leg;
}

void RemoteParticipant::sendReferInvite(ConversationManager& manager, ParticipantHandle legHandle,
                                        RemoteParticipantDialogSet* set, bool ok, const resip::SdpContents& offer,
                                        const resip::SipMessage& refer,
                                        const std::shared_ptr<ConversationProfile>& profile,
                                        resip::ServerSubscriptionHandle referSubscription, const char* failureLog)
{
   // The new leg may have gone meanwhile (shutdown, the host ended it).
   auto* leg = dynamic_cast<RemoteParticipant*>(manager.getParticipant(legHandle));
   // The leg is looked up by handle and then matched against the set. This compares addresses
   // without reading through `set`, so a set that has been deleted in the meantime is not touched.
   if (!leg || &leg->mDialogSet != set)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
      return;
   }
   std::shared_ptr<resip::SipMessage> invite;
   if (ok)
   {
      try
      {
         // With a valid subscription the stack ties the new INVITE to it and can report the call's
         // progress to the transferor. A REFER without one uses the overload that takes no
         // subscription.
         invite = referSubscription.isValid()
                     ? leg->mDum.makeInviteSessionFromRefer(refer, profile, referSubscription, &offer, set)
                     : leg->mDum.makeInviteSessionFromRefer(refer, profile, &offer, set);
         set->sendInvite(invite);
      }
      catch (const resip::BaseException& e)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Error, "INVITE to the refer target not sent: " << e);
         // makeInviteSessionFromRefer() may have succeeded before sendInvite() threw. A null
         // invite is what selects the failure path below, so a message that was not sent must not
         // remain here.
         invite.reset();
      }
   }
   else
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, failureLog);
   }
   if (!invite)
   {
      // No dialog yet: the set goes with its leg; the transferor hears it.
      if (referSubscription.isValid()) referSubscription->sendReferProgress(500);
      // The order matters: the state changes and the termination is marked as reported before the
      // host is called, and the set is destroyed last because the leg goes with it.
      leg->stateTransition(Terminating);
      leg->mTerminationReported = true;
      manager.onParticipantTerminated(legHandle, 500);
      set->destroy();
      return;
   }
   // The ids exist only once the INVITE has been built. The INVITE carried our offer, so the leg
   // is now marked as waiting for the answer to it.
   leg->mInviteTransactionId = invite->getTransactionId();
   leg->mCallId = invite->header(resip::h_CallId).value();
   leg->setLocalOfferPending(true);
}

void RemoteParticipant::onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle ss,
                                const resip::SipMessage& refer)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRefer: handle=" << mHandle << ", " << refer.brief());
   try
   {
      // The REFER is accepted before the new call is tried. From here on a failure can no longer
      // be a rejection and has to reach the transferor as progress, like the 500 sent when no leg
      // could be made.
      ss->send(ss->accept(202));
      RemoteParticipant* leg = makeReferTargetLeg();
      if (!leg)
      {
         ss->sendReferProgress(500);
         return;
      }
      replaceWithParticipant(refer, *leg);
      ConversationManager& manager = mConversationManager;
      const ParticipantHandle legHandle = leg->getParticipantHandle();
      RemoteParticipantDialogSet* set = &leg->mDialogSet;
      std::shared_ptr<ConversationProfile> profile = leg->mMediaSettings.profile;
      // The offer may be ready only after this method has returned, when `refer` no longer exists,
      // so the callback shares ownership of a copy. It takes the leg's handle instead of its
      // pointer, which lets sendReferInvite() find out whether the leg is still there.
      auto copy = std::make_shared<resip::SipMessage>(refer);
      leg->buildSdpOffer([&manager, legHandle, set, copy, profile, ss](bool ok, const resip::SdpContents& offer) {
         sendReferInvite(manager, legHandle, set, ok, offer, *copy, profile, ss, "failed to create an SDP offer");
      });
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onRefer exception: " << e);
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onRefer exception: " << e.what());
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onRefer unknown exception");
   }
}

void RemoteParticipant::onReferNoSub(resip::InviteSessionHandle h, const resip::SipMessage& refer)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onReferNoSub: handle=" << mHandle << ", " << refer.brief());
   try
   {
      // Without a subscription this 202 is the last thing the transferor hears from this REFER;
      // later failures go to the log and, for a created leg, to the host.
      h->acceptReferNoSub(202);
      startCallToReferTarget(refer);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onReferNoSub exception: " << e);
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onReferNoSub exception: " << e.what());
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onReferNoSub unknown exception");
   }
}

void RemoteParticipant::startCallToReferTarget(const resip::SipMessage& refer)
{
   RemoteParticipant* leg = makeReferTargetLeg();
   if (!leg) return;
   replaceWithParticipant(refer, *leg);
   ConversationManager& manager = mConversationManager;
   const ParticipantHandle legHandle = leg->getParticipantHandle();
   RemoteParticipantDialogSet* set = &leg->mDialogSet;
   std::shared_ptr<ConversationProfile> profile = leg->mMediaSettings.profile;
   auto copy = std::make_shared<resip::SipMessage>(refer);
   leg->buildSdpOffer([&manager, legHandle, set, copy, profile](bool ok, const resip::SdpContents& offer) {
      // The invalid handle makes sendReferInvite() choose the INVITE without a subscription and
      // skip the progress report on failure. Otherwise the path is the same as in onRefer().
      sendReferInvite(manager, legHandle, set, ok, offer, *copy, profile, resip::ServerSubscriptionHandle::NotValid(),
                      "failed to create SDP offer");
   });
}

// ---------------------------------------------------------------- out-of-dialog REFER

void RemoteParticipant::setPendingOODRefer(resip::ServerOutOfDialogReqHandle h, const resip::SipMessage& refer)
{
   stateTransition(PendingOODRefer);
   // The message is copied because the host decides later, long after the stack's callback has
   // returned. acceptPendingOODRefer() builds the INVITE from this copy.
   mPendingOodRefer = std::make_unique<resip::SipMessage>(refer);
   mPendingOodRequestHandle = h;
}

// For a REFER that came with a subscription. Each overload fills just one of the two handles, and
// the methods below test them to learn which kind of REFER is waiting.
void RemoteParticipant::setPendingOODRefer(resip::ServerSubscriptionHandle h, const resip::SipMessage& refer)
{
   stateTransition(PendingOODRefer);
   mPendingOodRefer = std::make_unique<resip::SipMessage>(refer);
   mPendingOodSubscriptionHandle = h;
}

// Sends the final answer through whichever handle is valid and returns false when neither is, in
// which case nothing was sent. Both the rejection and the redirect use it, the redirect by passing
// a contact.
bool RemoteParticipant::answerPendingOODRefer(std::uint32_t code, const resip::NameAddr* contact)
{
   std::shared_ptr<resip::SipMessage> answer;
   if (mPendingOodRequestHandle.isValid())
   {
      answer = mPendingOodRequestHandle->reject(static_cast<int>(code));
      if (contact)
      {
         // The stack may have filled in a Contact of its own; it is removed so that the redirect
         // names the given destination and nothing else.
         answer->header(resip::h_Contacts).clear();
         answer->header(resip::h_Contacts).push_back(*contact);
      }
      mPendingOodRequestHandle->send(answer);
      return true;
   }
   if (mPendingOodSubscriptionHandle.isValid())
   {
      answer = mPendingOodSubscriptionHandle->reject(static_cast<int>(code));
      if (contact)
      {
         answer->header(resip::h_Contacts).clear();
         answer->header(resip::h_Contacts).push_back(*contact);
      }
      mPendingOodSubscriptionHandle->send(answer);
      return true;
   }
   return false;
}

void RemoteParticipant::acceptPendingOODRefer()
{
   if (mState != PendingOODRefer || !mPendingOodRefer) return;
   std::shared_ptr<ConversationProfile> profile;
   if (mPendingOodRequestHandle.isValid())
   {
      mPendingOodRequestHandle->send(mPendingOodRequestHandle->accept(202));
      // Null when the user profile is not a ConversationProfile; the media settings then stay as
      // they are.
      profile = std::dynamic_pointer_cast<ConversationProfile>(mPendingOodRequestHandle->getUserProfile());
   }
   else if (mPendingOodSubscriptionHandle.isValid())
   {
      mPendingOodSubscriptionHandle->send(mPendingOodSubscriptionHandle->accept(202));
      profile = std::dynamic_pointer_cast<ConversationProfile>(mPendingOodSubscriptionHandle->getUserProfile());
   }
   else
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "acceptPendingOODRefer - no valid handles");
      stateTransition(Terminating);
      mTerminationReported = true;
      if (mHandle != 0) mConversationManager.onParticipantTerminated(mHandle, 500);
      mDialogSet.destroy(); // deletes this participant later; nothing of ours is touched after
      return;
   }
   if (profile) mMediaSettings.applyProfileSettings(profile);
   ConversationManager& manager = mConversationManager;
   const ParticipantHandle handle = mHandle;
   RemoteParticipantDialogSet* set = &mDialogSet;
   // The callback captures `this` and may run later, so the participant could be gone by then. No
   // member is used until the manager confirms that the handle still belongs to this very object.
   buildSdpOffer([this, &manager, handle, set, profile](bool ok, const resip::SdpContents& offer) {
      if (manager.getParticipant(handle) != static_cast<Participant*>(this))
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      std::shared_ptr<resip::SipMessage> invite;
      if (ok && mPendingOodRefer)
      {
         try
         {
            invite = mDum.makeInviteSessionFromRefer(*mPendingOodRefer, profile, mPendingOodSubscriptionHandle, &offer,
                                                     set);
            set->sendInvite(invite);
         }
         catch (const resip::BaseException& e)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Error, "INVITE to the refer target not sent: " << e);
            invite.reset();
         }
      }
      else
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Error, "failed to create an SDP offer");
      }
      if (!invite)
      {
         // The REFER was already accepted with 202, so the failure is sent as progress, which
         // needs a subscription. Without one, the host alone learns of the 500.
         if (mPendingOodSubscriptionHandle.isValid()) mPendingOodSubscriptionHandle->sendReferProgress(500);
         stateTransition(Terminating);
         mTerminationReported = true;
         if (handle != 0) manager.onParticipantTerminated(handle, 500);
         set->destroy();
         return;
      }
      // With the INVITE sent, the waiting participant turns into an ordinary outgoing leg: it
      // knows its transaction and Call-ID, expects an answer to its offer, and moves to
      // Connecting.
      mInviteTransactionId = invite->getTransactionId();
      mCallId = invite->header(resip::h_CallId).value();
      setLocalOfferPending(true);
      stateTransition(Connecting);
   });
}

void RemoteParticipant::rejectPendingOODRefer(std::uint32_t code)
{
   if (mState != PendingOODRefer) return;
   if (!answerPendingOODRefer(code, nullptr))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "rejectPendingOODRefer - no valid handles");
      // The host hears the code that was really sent. After a rejection with 603 it gets 603, but
      // 500 when no handle was left to send it through.
      code = 500;
   }
   stateTransition(Terminating);
   mTerminationReported = true;
   if (mHandle != 0) mConversationManager.onParticipantTerminated(mHandle, code);
   mDialogSet.destroy(); // deletes this participant later; nothing of ours is touched after
}

void RemoteParticipant::redirectPendingOODRefer(const resip::NameAddr& destination)
{
   if (mState != PendingOODRefer) return;
   // As in rejectPendingOODRefer(), the host is told 302 if the redirect went out and 500 if it
   // could not be sent.
   std::uint32_t code = 302;
   if (!answerPendingOODRefer(302, &destination))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "redirectPendingOODRefer - no valid handles");
      code = 500;
   }
   stateTransition(Terminating);
   mTerminationReported = true;
   if (mHandle != 0) mConversationManager.onParticipantTerminated(mHandle, code);
   mDialogSet.destroy(); // deletes this participant later; nothing of ours is touched after
}

} // namespace recon
