/*
 * Runs one SIP call leg as a state machine between the host's requests and the dialog events of
 * the resip stack. A request that cannot be sent yet is stored in a single pending slot, and
 * reaching Connected takes it out and runs it again. Requests that change the media set flags
 * first and then make an offer, so the flags must be in place before the offer is built. Events
 * from the stack move the state and are passed to the conversation manager under the leg's handle.
 * The dialog set shared by forked legs decides which leg counts, and one flag keeps the end of the
 * call from being reported twice.
 */
#include "recon/RemoteParticipant.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/DtmfPayloadContents.hxx"
#include "resip/stack/MediaControlContents.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/WarningCategory.hxx"

#include <exception>

namespace recon
{

std::string remoteParticipantStateName(std::int32_t state)
{
   switch (state)
   {
      case Connecting: return "Connecting";
      case Accepted: return "Accepted";
      case Connected: return "Connected";
      case Redirecting: return "Redirecting";
      case Holding: return "Holding";
      case Unholding: return "Unholding";
      case Replacing: return "Replacing";
      case PendingOODRefer: return "PendingOODRefer";
      case Terminating: return "Terminating";
      default: return "Unknown: " + std::to_string(state);
   }
}

RemoteParticipant::RemoteParticipant(ParticipantHandle handle, ConversationManager& manager,
                                     resip::DialogUsageManager& dum, RemoteParticipantDialogSet& dialogSet)
   : Participant(handle, manager), resip::AppDialog(dum), mDialogSet(dialogSet)
{
   // The leg works on its own copy of the account's choices from the start. If the dialog set has
   // no profile, the defaults of the settings remain.
   mMediaSettings.applyProfileSettings(mDialogSet.getConversationProfile());
}

RemoteParticipant::~RemoteParticipant()
{
   // The dialog id is filled in when a session starts. An empty Call-ID means this leg never got
   // one, so there is nothing to take out of the dialog set. The base destructor runs after this
   // body, so the handle can still be logged here.
   if (!mDialogId.getCallId().empty()) mDialogSet.removeDialog(mDialogId);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant destroyed, handle=" << mHandle);
}

bool RemoteParticipant::usesAccount(ConversationProfileHandle account) const
{
   // A leg without a profile belongs to no account, whatever handle is asked for.
   return mMediaSettings.profile && mMediaSettings.profile->getHandle() == account;
}

void RemoteParticipant::stateTransition(std::int32_t newState)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::stateTransition of handle="
                                             << mHandle << " to state=" << remoteParticipantStateName(newState));
   // The new state has to be stored before a queued request runs, because hold(), unhold() and
   // redirect() test mState themselves and would queue again if they still saw the old one.
   mState = newState;
   if (mState != Connected || mPendingRequest == PendingNone) return;
   const std::int32_t request = mPendingRequest;
   // The slot is emptied before the request runs. Otherwise a replayed hold() would find
   // PendingHold, take itself for a duplicate and send nothing. Example: hold() while Connecting
   // stores PendingHold; the move to Connected clears it and calls hold(), which makes the offer
   // and moves on to Holding. The state may therefore no longer be Connected when this method
   // returns.
   mPendingRequest = PendingNone;
   // The request goes through its own checks again and may queue itself.
   switch (request)
   {
      case PendingHold: hold(); break;
      case PendingUnhold: unhold(); break;
      case PendingRedirect: redirect(mPendingRedirectTarget, mPendingRedirectCode, mPendingTransferMode); break;
      case PendingRedirectToParticipant:
         redirectToParticipant(mPendingRedirectToSession, mPendingTransferMode);
         break;
      default: break;
   }
}

void RemoteParticipant::destroyParticipant()
{
   // Makes a second call harmless: once the leg is Terminating, neither the session nor the dialog
   // set is ended again from here.
   if (mState == Terminating) return;
   // stateTransition() overwrites mState, and two decisions below depend on where the leg stood
   // before: declining a pending REFER and cancelling an unanswered INVITE.
   const std::int32_t previous = mState;
   stateTransition(Terminating);
   try
   {
      // The host ended it before deciding: the REFER is declined.
      if (previous == PendingOODRefer) answerPendingOODRefer(603, nullptr);
      // Ends this leg alone where it has a session, and the dialog set where it has none. That
      // applies as soon as some leg of the set is connected, or with a fork mode other than 2.
      // Only an unanswered set of mode 2 goes on to the steps below.
      if (mDialogSet.hasConnectedLeg() || mDialogSet.getForkMode() != 2)
      {
         if (mInviteSessionHandle.isValid())
         {
            // The REFER subscription lives inside the dialog, so it is ended while the session
            // that carries it is still there.
            if (mReferSubscriptionHandle.isValid()) mReferSubscriptionHandle->end();
            mInviteSessionHandle->end();
         }
         else
         {
            mDialogSet.end();
         }
         return;
      }
      // An unanswered outgoing call of fork mode 2: every leg ends with it.
      if (previous == Connecting && !mInviteTransactionId.empty())
      {
         // An empty transaction id means there is no INVITE transaction to cancel. The CANCEL is
         // asked for before the set is taken down below.
         mDum.getSipStack().cancelClientInviteTransaction(mInviteTransactionId);
      }
      if (mDialogSet.isAttached())
      {
         mDialogSet.endWithRelatedParticipants(mHandle);
      }
      else
      {
         // Deletes this participant (deferred through the stack's queue)
         // when no dialog was ever made; nothing of ours is touched after.
         mDialogSet.destroy();
      }
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::destroyParticipant exception: " << e.what());
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::destroyParticipant unknown exception");
   }
}

void RemoteParticipant::onDialogSetEnded()
{
   stateTransition(Terminating);
   // 487 is the SIP status for a terminated request and stands in for a real response, since none
   // is at hand here. The flag is shared with onTerminated(), so whichever of the two comes first
   // reports the end and the other stays silent.
   if (mHandle != 0 && !mTerminationReported) mConversationManager.onParticipantTerminated(mHandle, 487);
   mTerminationReported = true;
}

// ---------------------------------------------------------------- queued operations
// Only the queueing while not Connected is here; what each sends once
// Connected comes with the call operations.

void RemoteParticipant::hold()
{
   // Both flags record what the host wants, even if the request is only queued. setLocalHold()
   // compares against them, so a second setLocalHold(true) during the wait returns at once.
   mLocalHoldVideo = mLocalHoldAudio = true;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::hold request: handle=" << mHandle);
   switch (mPendingRequest)
   {
      case PendingNone:
         if (mState == Connected && mInviteSessionHandle.isValid())
         {
            // Moving to Holding after the offer takes the leg out of Connected, so a hold, unhold
            // or redirect made before the answer arrives is queued instead of starting another
            // offer.
            provideOffer(false);
            stateTransition(Holding);
         }
         else
         {
            // Taken in any state but Connected, and also when there is no valid session. The
            // request waits here until stateTransition() next sees Connected.
            mPendingRequest = PendingHold;
         }
         break;
      case PendingUnhold: mPendingRequest = PendingNone; break; // the two cancel
      case PendingHold: break;
      default: ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::hold error: request already pending");
   }
}

void RemoteParticipant::unhold()
{
   mLocalHoldVideo = mLocalHoldAudio = false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::unhold request: handle=" << mHandle);
   switch (mPendingRequest)
   {
      case PendingNone:
         if (mState == Connected && mInviteSessionHandle.isValid())
         {
            provideOffer(false);
            stateTransition(Unholding);
         }
         else
         {
            mPendingRequest = PendingUnhold;
         }
         break;
      // The queued hold was never sent, so dropping it is enough and the peer needs no offer.
      case PendingHold: mPendingRequest = PendingNone; break;
      case PendingUnhold: break;
      default: ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::unhold error: request already pending");
   }
}

void RemoteParticipant::setLocalHold(bool hold)
{
   if (hold == mLocalHoldAudio) return;
   // The parameter hides the method of the same name, so the call needs this->.
   if (hold) this->hold();
   else unhold();
}

void RemoteParticipant::redirect(const resip::NameAddr& destination, std::uint32_t code, std::int32_t transferMode)
{
   try
   {
      // An incoming call that has not been answered yet can be redirected by its own response,
      // with no REFER. This case comes before the pending check, so a queued hold does not stand
      // in its way.
      if (mState == Connecting && mInviteSessionHandle.isValid())
      {
         if (resip::ServerInviteSession* server = unansweredServerSession())
         {
            if (mHandle != 0) mConversationManager.onParticipantRedirectSuccess(mHandle);
            // Only 3xx codes redirect a call. 301 is passed on as given, while 200 or 486 is
            // replaced by 302, so the caller still gets a usable redirection.
            if (code < 300 || code > 399)
            {
               ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirect: invalid redirect code of "
                                                            << code << " provided, using 302 instead");
               code = 302;
            }
            server->redirect(std::vector<resip::NameAddr>{destination}, static_cast<int>(code));
            return;
         }
      }
      // There is one slot for queued requests, so a redirect does not push out an earlier one. The
      // host hears of the refusal through the failure callback with 406.
      if (mPendingRequest != PendingNone)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirect error: request pending");
         if (mHandle != 0) mConversationManager.onParticipantRedirectFailure(mHandle, 406);
         return;
      }
      // A REFER needs an established dialog, so the session is asked as well as the state.
      // Connecting is allowed because reIce() puts an established call back into that state, and
      // such a call can still be transferred.
      if ((mState == Connecting || mState == Accepted || mState == Connected) && mInviteSessionHandle.isValid() &&
          mInviteSessionHandle->isConnected())
      {
         mTransferMode = transferMode;
         resip::NameAddr referTo;
         // Only the URI is taken over, so a display name or header parameters of the destination
         // do not appear in the Refer-To.
         referTo.uri() = destination.uri();
         mInviteSessionHandle->refer(referTo, true);
         stateTransition(Redirecting);
         return;
      }
      if (mState == PendingOODRefer)
      {
         redirectPendingOODRefer(destination);
         return;
      }
      // None of the direct ways fits yet, so all the arguments are kept for the replay in
      // stateTransition(). The replay calls this method again, and the choice between the cases is
      // then made afresh.
      mPendingRequest = PendingRedirect;
      mPendingRedirectTarget = destination;
      mPendingRedirectCode = code;
      mPendingTransferMode = transferMode;
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirect exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::redirect unknown exception");
   }
}

void RemoteParticipant::logNotHandled(const char* what)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::" << what << " not handled yet, handle=" << mHandle);
}

// ---------------------------------------------------------------- media settings and video upgrade

void RemoteParticipant::VideoUpgradeNotifCmd::executeCommand() { mManager->onVideoUpgraded(mHandle, mWithVideo); }

void RemoteParticipant::upgrade(bool withVideo)
{
   // mHasVideo is what the call has now and is not changed by this method, which only records what
   // the next offer should do. A request for the present state would start a renegotiation for
   // nothing.
   if (withVideo == mHasVideo)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                     "requested to upgrade call with video state which matches actual one:" << withVideo);
      return;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info,
                  "RemoteParticipant::upgrade request handle:" << mHandle << " withVideo:" << withVideo);
   if (withVideo)
   {
      // The add and remove flags are always set as a pair with opposite values, so the latest
      // request wins. Asking for video and then withdrawing it before an offer goes out leaves
      // only the removal set.
      mAddVideoOnNextOffer = true;
      mRemoveVideoOnNextOffer = false;
      mMediaSettings.videoRequested = true;
   }
   else
   {
      mMediaSettings.videoRequested = false;
      mAddVideoOnNextOffer = false;
      mRemoveVideoOnNextOffer = true;
   }
   // Otherwise the flags ride on the next offer the call makes.
   if (mPendingRequest != PendingNone || mState != Connected) return;
   // resip::BaseException derives from std::exception, so its handler has to come first or it
   // would never be reached.
   try
   {
      if (mInviteSessionHandle.isValid()) provideOffer(false);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::upgrade exception: " << e);
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::upgrade exception: " << e.what());
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::upgrade unknown exception");
   }
}

void RemoteParticipant::acceptVideoUpgrade(bool withVideo)
{
   // Kept for later re-offers too.
   mMediaSettings.acceptVideoUpgradeAnswer = withVideo;
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "acceptVideoUpgrade handle:" << mHandle << " withVideo:" << withVideo);
   // The answer can be given at once only while a remote offer is waiting, the leg is Connecting
   // and its session is valid. In other cases nothing is sent, but the stored choice stays for
   // later offers.
   if (mState == Connecting && mInviteSessionHandle.isValid() && mPendingRemoteOffer)
   {
      // The answer step refuses or adds the video by acceptVideoUpgradeAnswer.
      provideAnswer(*mPendingRemoteOffer, true, false);
      return;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::acceptVideoUpgrade called in invalid state: " << mState);
}

void RemoteParticipant::renegotiateCall(ConversationProfileHandle account)
{
   // The settings hold a copy of the preferred address, while the profile may have been changed
   // since. Comparing the two shows whether this leg is out of date. An unchanged address returns
   // early and spares the call a needless ICE restart.
   const std::shared_ptr<ConversationProfile>& profile = mMediaSettings.profile;
   if (!profile || profile->getHandle() != account) return;
   const resip::Data address = profile->preferredLocalIp();
   if (address == mMediaSettings.preferredLocalIp) return;
   // Stored in every case: the next offer uses it.
   mMediaSettings.preferredLocalIp = address;
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "PrefferedLocalIP: " << address << " handle:" << mHandle);
   // A queued request keeps its place and no restart is started beside it; the new address is
   // already stored by then.
   if (mPendingRequest != PendingNone)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "renegotiateCall error: request already pending");
   }
   else if (mState == Connected && mInviteSessionHandle.isValid())
   {
      reIce();
   }
   else
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Can't renegotiateCall participant:" << mHandle);
   }
}

void RemoteParticipant::reIce()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reIce handle=" << mHandle);
   // The flag must be up before provideOffer(), as it marks the next offer as one that restarts
   // ICE.
   mMediaSettings.iceRestartRequested = true;
   provideOffer(false);
   // Leaving Connected makes a hold or unhold that arrives during the restart wait in the pending
   // slot. The next move to Connected runs it.
   stateTransition(Connecting);
}

void RemoteParticipant::setPublicSrflxAddr(const std::string& address)
{
   mMediaSettings.publicSrflxAddress = address;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "setPublicSrflxAddr " << address);
}

void RemoteParticipant::setLocalCandidateAddress(const std::string& networkId)
{
   mMediaSettings.preferredLocalNetworkId = networkId;
}

void RemoteParticipant::resetChangedPreferredLocalIpFlag()
{
   // The restart passes from requested to running in one step, so a later offer does not ask for
   // it again. resetIceRestartFlag() ends the running phase.
   mMediaSettings.iceRestartRequested = false;
   mMediaSettings.iceRestartRunning = true;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reset ChangedPrefferedLocalIP flag");
}

void RemoteParticipant::resetIceRestartFlag()
{
   mMediaSettings.iceRestartRunning = false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reset iceRestart flag");
}

// ---------------------------------------------------------------- session events

void RemoteParticipant::onNewSession(resip::ClientInviteSessionHandle h, OfferAnswerType, const resip::SipMessage&)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Client): handle=" << mHandle);
   // The general session handle is kept because requests inside the call go through it for
   // incoming and outgoing calls alike. The dialog id stored with it is the key for the fork
   // checks and for leaving the dialog set in the destructor.
   mInviteSessionHandle = h->getSessionHandle();
   mDialogId = h->getDialogId();
}

void RemoteParticipant::onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
   // Only the state changes here. The host is told of the end by onTerminated() or
   // onDialogSetEnded(), so a report from this place would be an extra one.
   stateTransition(Terminating);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onFailure: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onProvisional: handle=" << mHandle << ", " << msg.brief());
   // A fork that the dialog set counts as stale must not make the host show a ringing call.
   if (mDialogSet.isStaleFork(mDialogId)) return;
   if (mHandle != 0) mConversationManager.onParticipantAlerting(mHandle, msg);
}

void RemoteParticipant::onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onConnected: handle=" << mHandle << ", " << msg.brief());
   // Besides setting the state, this runs a request that was queued while the call was being set
   // up.
   stateTransition(Connected);
}

void RemoteParticipant::onConnected(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onConnected(Client): handle=" << mHandle << ", " << msg.brief());
   // Several forks may answer one INVITE. The first to get here wins; a later one is ended
   // straight away, is not reported to the host and does not become Connected, so its queued
   // request never runs.
   if (mDialogSet.hasConnectedLeg())
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "ending forked call leg, another leg already answered");
      if (h.isValid()) h->end();
      return;
   }
   // The order matters: the host learns of the connection first, then the leg is recorded as the
   // winner, and only then does the state change. That last step may at once send a queued hold or
   // REFER, which should not come ahead of the news that the call is up.
   if (mHandle != 0) mConversationManager.onParticipantConnected(mHandle, msg, mHasVideo);
   mDialogSet.setUACConnected(mDialogId);
   stateTransition(Connected);
}

void RemoteParticipant::onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onConnectedConfirmed: handle=" << mHandle << ", " << msg.brief());
   if (mHandle != 0) mConversationManager.onParticipantConnectedConfirmed(mHandle, msg, mHasVideo);
   stateTransition(Connected);
}

void RemoteParticipant::onStaleCallTimeout(resip::ClientInviteSessionHandle)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onStaleCallTimeout: handle=" << mHandle);
}

void RemoteParticipant::onTerminated(resip::InviteSessionHandle, TerminatedReason reason, const resip::SipMessage* msg)
{
   stateTransition(Terminating);
   const char* why = "";
   switch (reason)
   {
      case resip::InviteSessionHandler::Error: why = ", ended due to an error"; break;
      case resip::InviteSessionHandler::Timeout: why = ", ended due to a timeout"; break;
      case resip::InviteSessionHandler::Replaced: why = ", ended due to being replaced"; break;
      case resip::InviteSessionHandler::LocalBye: why = ", ended locally via BYE"; break;
      case resip::InviteSessionHandler::RemoteBye: why = ", received a BYE from peer"; break;
      case resip::InviteSessionHandler::LocalCancel: why = ", ended locally via CANCEL"; break;
      case resip::InviteSessionHandler::RemoteCancel: why = ", received a CANCEL from peer"; break;
      case resip::InviteSessionHandler::Rejected: why = ", received a rejection from peer"; break;
      case resip::InviteSessionHandler::Referred: why = ", ended due to being reffered"; break;
      default: break;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onTerminated: handle=" << mHandle << why);
   // Only a response carries a status line, so reading it from a request would be wrong. A 486
   // from the peer gives 486, while a BYE, a CANCEL or a null message gives 0.
   const unsigned int status = msg && msg->isResponse() ? static_cast<unsigned int>(msg->header(resip::h_StatusLine).statusCode()) : 0;
   // The end of a stale fork is not the end of the call, so the host hears nothing of it.
   if (mDialogSet.isStaleFork(mDialogId)) return;
   // Ending the whole set has already told the host.
   if (mTerminationReported) return;
   // Set ahead of the callback, so that if the host ends the dialog set from inside it,
   // onDialogSetEnded() does not report a second time.
   mTerminationReported = true;
   if (mHandle != 0) mConversationManager.onParticipantTerminated(mHandle, status);
}

void RemoteParticipant::onForkDestroyed(resip::ClientInviteSessionHandle)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onForkDestroyed: handle=" << mHandle);
}

void RemoteParticipant::onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onRedirected: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onOfferRequestRejected: handle=" << mHandle << ", " << msg.brief());
}

// ---------------------------------------------------------------- requests inside the call

void RemoteParticipant::info(std::unique_ptr<resip::Contents> body)
{
   try
   {
      // An INFO is sent now or not at all: unlike hold or redirect it is never queued. The warning
      // below covers each failed condition, so it also appears for a null body or a leg that is
      // not Connected.
      if (mPendingRequest == PendingNone && mState == Connected && mInviteSessionHandle.isValid() && body)
      {
         mInviteSessionHandle->info(*body);
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info error: request pending");
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info unknown exception");
   }
}

void RemoteParticipant::sendDtmfAsInfo(std::uint32_t digit, std::int32_t durationMs)
{
   std::unique_ptr<resip::Contents> body;
   // 16 is sent as a hook flash, which has its own content type and carries no duration, so
   // durationMs is ignored for it. Both forms go through info() and are dropped under the same
   // conditions.
   if (digit == 16)
   {
      body = std::make_unique<resip::PlainContents>(resip::Data("Signal=hf\r\n"),
                                                    resip::Mime("application", "hook-flash"));
   }
   else
   {
      const std::string text = std::string("Signal=") + static_cast<char>(digit) +
                               "\r\nDuration=" + std::to_string(durationMs) + "\r\n";
      body = std::make_unique<resip::PlainContents>(resip::Data(text), resip::Mime("application", "dtmf-relay"));
   }
   info(std::move(body));
}

void RemoteParticipant::sendInstantMessage(std::unique_ptr<resip::Contents> body)
{
   try
   {
      // Looser than info(): a message may go out during a hold or with a request pending, as long
      // as the leg is not ending. If a condition fails, the body is dropped without a log line.
      if (mState != Terminating && mInviteSessionHandle.isValid() && body) mInviteSessionHandle->message(*body);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::sendInstantMessage exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::sendInstantMessage unknown exception");
   }
}

bool RemoteParticipant::onInboundAuthMessage(const resip::Data& callId, const resip::Data& nonce)
{
   // False tells the caller that the message concerns another call, and the stored nonce is left
   // alone.
   if (callId != mCallId) return false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onInboundAuthMessage got nonce:" << nonce);
   mLastNonce = nonce.str();
   return true;
}

void RemoteParticipant::onInfo(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onInfo: handle=" << mHandle << ", " << msg.brief());
   // Each way through this method has to answer the INFO, with 200 or 488, or the peer would be
   // left waiting. Without a handle there is no participant to credit the event to, so the request
   // is refused.
   if (mHandle == 0)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "INFO message received, but mHandle not set, rejecting");
      h->rejectNIT(488);
      return;
   }
   const resip::Contents* contents = nullptr;
   try
   {
      // resip parses bodies lazily, so a malformed one may throw here or only when a field is
      // read, which is why both are inside the try. A missing body is a null pointer, fails both
      // casts and ends in the 488 below.
      contents = msg.getContents();
      if (const auto* dtmf = dynamic_cast<const resip::DtmfPayloadContents*>(contents))
      {
         const int code = dtmf->getEventCode();
         const int duration = dtmf->getDuration();
         mConversationManager.onDtmfEvent(mHandle, code, duration, true);
         h->acceptNIT(200);
         return;
      }
      // The handler is asked only when the body is a media control one. If it returns false, the
      // INFO counts as unrecognized and is rejected.
      if (dynamic_cast<const resip::MediaControlContents*>(contents) && onMediaControlEvent())
      {
         h->acceptNIT(200);
         return;
      }
   }
   catch (const resip::BaseException& e)
   {
      // An unreadable body is one we do not recognise.
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "onInfo: unreadable body: " << e);
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "INFO message without recognized payload content-type, rejecting");
   h->rejectNIT(488);
}

void RemoteParticipant::onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                  "(unhandled) onInfoSuccess: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning,
                  "(unhandled) onInfoFailure: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onMessage(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessage: handle=" << mHandle << ", " << msg.brief());
   // The MESSAGE is accepted before the handle is looked at, so the peer gets its 200 even when
   // there is no participant to deliver the text to.
   h->acceptNIT(200);
   if (mHandle != 0) mConversationManager.onReceiveIMFromParticipant(mHandle, msg);
}

void RemoteParticipant::onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessageSuccess: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onMessageFailure(resip::InviteSessionHandle h, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessageFailure: handle=" << mHandle << ", " << msg.brief());
   // Stays null if the MESSAGE had no body or its body cannot be read. The failure is reported
   // either way, so the receiver has to allow for null.
   std::unique_ptr<resip::Contents> unsent;
   try
   {
      // The body belongs to the request held by the session, so the host is given a clone that it
      // owns and can keep after the session is gone.
      if (const resip::Contents* body = h->lastSentNITRequest().getContents()) unsent = body->clone();
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "onMessageFailure: body of the MESSAGE not kept: " << e);
   }
   if (mHandle != 0) mConversationManager.onParticipantSendIMFailure(mHandle, msg, std::move(unsent));
}

} // namespace recon
