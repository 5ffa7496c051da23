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
   mMediaSettings.applyProfileSettings(mDialogSet.getConversationProfile());
}

RemoteParticipant::~RemoteParticipant()
{
   if (!mDialogId.getCallId().empty()) mDialogSet.removeDialog(mDialogId);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant destroyed, handle=" << mHandle);
}

bool RemoteParticipant::usesAccount(ConversationProfileHandle account) const
{
   return mMediaSettings.profile && mMediaSettings.profile->getHandle() == account;
}

void RemoteParticipant::stateTransition(std::int32_t newState)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "RemoteParticipant::stateTransition of handle="
                                             << mHandle << " to state=" << remoteParticipantStateName(newState));
   mState = newState;
   if (mState != Connected || mPendingRequest == PendingNone) return;
   const std::int32_t request = mPendingRequest;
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
   if (mState == Terminating) return;
   const std::int32_t previous = mState;
   stateTransition(Terminating);
   try
   {
      if (mDialogSet.hasConnectedLeg() || mDialogSet.getForkMode() != 2)
      {
         if (mInviteSessionHandle.isValid())
         {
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
   if (mHandle != 0) mConversationManager.onParticipantTerminated(mHandle, 487);
}

// ---------------------------------------------------------------- outgoing call

void RemoteParticipant::initiateRemoteCall(const resip::NameAddr& destination, bool withVideo,
                                           std::shared_ptr<ConversationProfile> profile, HeaderList extraHeaders,
                                           std::string displayName)
{
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "initiateRemoteCall: no callingProfile supplied, calling "
                                               "mDialogSet.getConversationProfile()");
      profile = mDialogSet.getConversationProfile();
   }
   mMediaSettings.videoRequested = withVideo;
   mMediaSettings.extraHeaders = std::move(extraHeaders);
   mMediaSettings.displayName = std::move(displayName);
   mMediaSettings.applyProfileSettings(profile);
   setHasVideo(withVideo);
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "invite handle:" << mHandle << " withVideo:" << withVideo
                                                              << " prefLocalIP:" << mMediaSettings.preferredLocalIp);
   if (profile && profile->offerlessInvite())
   {
      sendOutgoingInvite(true, nullptr, destination);
      return;
   }
   const ParticipantHandle handle = mHandle;
   ConversationManager& manager = mConversationManager;
   buildSdpOffer([this, handle, &manager, destination](bool ok, const resip::SdpContents& offer) {
      // The participant may be gone by the time the offer is ready.
      if (manager.getParticipant(handle) != this)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      sendOutgoingInvite(ok, &offer, destination);
   });
}

void RemoteParticipant::sendOutgoingInvite(bool ok, const resip::SdpContents* offer,
                                           const resip::NameAddr& destination)
{
   if (!ok)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "failed to create offer, aborting");
      const ParticipantHandle handle = mHandle;
      if (handle != 0) mConversationManager.onParticipantTerminated(handle, 500);
      mConversationManager.destroyParticipant(handle);
      return;
   }
   std::shared_ptr<resip::SipMessage> invite;
   try
   {
      invite = mDum.makeInviteSession(destination, mMediaSettings.profile, offer, &mDialogSet);
      for (const auto& [name, value] : mMediaSettings.extraHeaders) invite->addHeader(name, value);
      if (!mMediaSettings.displayName.empty())
         invite->header(resip::h_From).displayName() = resip::Data(mMediaSettings.displayName);
      mDialogSet.sendInvite(invite);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "INVITE of handle=" << mHandle << " not sent: " << e);
      const ParticipantHandle handle = mHandle;
      if (handle != 0) mConversationManager.onParticipantTerminated(handle, 500);
      mConversationManager.destroyParticipant(handle);
      return;
   }
   mInviteTransactionId = invite->getTransactionId();
   mCallId = invite->header(resip::h_CallId).value();
   if (mPendingRequest == PendingHold || mPendingRequest == PendingUnhold) mPendingRequest = PendingNone;
   if (offer) setLocalOfferPending(true);
}

// ---------------------------------------------------------------- queued operations
// Only the queueing while not Connected is here; what each sends once
// Connected comes with the call operations.

void RemoteParticipant::hold()
{
   if (mState != Connected || !mInviteSessionHandle.isValid())
   {
      // A hold cancels a queued unhold; otherwise it waits its turn.
      if (mPendingRequest == PendingUnhold) mPendingRequest = PendingNone;
      else if (mPendingRequest == PendingNone) mPendingRequest = PendingHold;
      return;
   }
   logNotHandled("hold");
}

void RemoteParticipant::unhold()
{
   if (mState != Connected || !mInviteSessionHandle.isValid())
   {
      if (mPendingRequest == PendingHold) mPendingRequest = PendingNone;
      else if (mPendingRequest == PendingNone) mPendingRequest = PendingUnhold;
      return;
   }
   logNotHandled("unhold");
}

void RemoteParticipant::redirect(const resip::NameAddr&, std::uint32_t, std::int32_t) { logNotHandled("redirect"); }

void RemoteParticipant::redirectToParticipant(resip::InviteSessionHandle, std::int32_t)
{
   logNotHandled("redirectToParticipant");
}

void RemoteParticipant::logNotHandled(const char* what)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::" << what << " not handled yet, handle=" << mHandle);
}

// ---------------------------------------------------------------- media settings and video upgrade

void RemoteParticipant::VideoUpgradeNotifCmd::executeCommand() { mManager->onVideoUpgraded(mHandle, mWithVideo); }

void RemoteParticipant::upgrade(bool withVideo)
{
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
      mAddVideoOnNextOffer = true;
      mMediaSettings.videoRequested = true;
   }
   else
   {
      mMediaSettings.videoRequested = false;
   }
   // Otherwise the flags ride on the next offer the call makes.
   if (mPendingRequest != PendingNone || mState != Connected) return;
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
   const std::shared_ptr<ConversationProfile>& profile = mMediaSettings.profile;
   if (!profile || profile->getHandle() != account) return;
   const resip::Data address = profile->preferredLocalIp();
   if (address == mMediaSettings.preferredLocalIp) return;
   // Stored in every case: the next offer uses it.
   mMediaSettings.preferredLocalIp = address;
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "PrefferedLocalIP: " << address << " handle:" << mHandle);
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
   mMediaSettings.iceRestartRequested = true;
   provideOffer(false);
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
   mMediaSettings.iceRestartRequested = false;
   mMediaSettings.iceRestartRunning = true;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reset ChangedPrefferedLocalIP flag");
}

void RemoteParticipant::resetIceRestartFlag()
{
   mMediaSettings.iceRestartRunning = false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "reset iceRestart flag");
}

// ---------------------------------------------------------------- offer and answer: stand-ins
// Stand-in bodies until the offer/answer roads are built: each asks the media
// side for its SDP and says in the log that the SDP went nowhere. The callers
// above do not depend on more than that request.

void RemoteParticipant::provideOffer(bool accept)
{
   const ParticipantHandle handle = mHandle;
   ConversationManager& manager = mConversationManager;
   buildSdpOffer([this, handle, &manager, accept](bool ok, const resip::SdpContents&) {
      if (manager.getParticipant(handle) != this)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handle no longer valid");
         return;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "provideOffer: offer (ok=" << ok << ", accept=" << accept
                                                   << ") not handed to the session yet, handle=" << handle);
   });
}

void RemoteParticipant::provideAnswer(const resip::SdpContents& remoteOffer, bool accept, bool alert)
{
   const resip::SdpContents offer(remoteOffer);
   const ParticipantHandle handle = mHandle;
   buildSdpAnswer(offer, [handle, accept, alert](bool ok, const resip::SdpContents&) {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "provideAnswer: answer (ok=" << ok << ", accept=" << accept
                                                    << ", alert=" << alert
                                                    << ") not handed to the session yet, handle=" << handle);
   });
}

// ---------------------------------------------------------------- session events

void RemoteParticipant::onNewSession(resip::ServerInviteSessionHandle h, OfferAnswerType, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Server): handle=" << mHandle << ", " << msg.brief());
   mInviteSessionHandle = h->getSessionHandle();
   mDialogId = h->getDialogId();
   mCallId = msg.header(resip::h_CallId).value();
   // Replaces takes over an existing call: comes with the offer/answer roads.
   auto profile = std::dynamic_pointer_cast<ConversationProfile>(h->getUserProfile());
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "profile is null!");
      resip::WarningCategory warning;
      warning.setCode(399);
      warning.text() = "profile not found";
      h->reject(403, &warning);
      return;
   }
   // The account chosen for the INVITE; its settings when it is not the one
   // the call was made with.
   if (mMediaSettings.profile != profile) mMediaSettings.applyProfileSettings(profile);
   const auto* sdp = dynamic_cast<const resip::SdpContents*>(msg.getContents());
   setHasVideo(!sdp || ConversationManager::sdpOfferHasVideo(msg));
   if (mHandle != 0) mConversationManager.onIncomingParticipant(mHandle, msg, false, profile);
}

void RemoteParticipant::onNewSession(resip::ClientInviteSessionHandle h, OfferAnswerType, const resip::SipMessage&)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onNewSession(Client): handle=" << mHandle);
   mInviteSessionHandle = h->getSessionHandle();
   mDialogId = h->getDialogId();
}

void RemoteParticipant::onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
   stateTransition(Terminating);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onFailure: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                                     const resip::SdpContents&)
{
   logNotHandled("onEarlyMedia");
}

void RemoteParticipant::onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onProvisional: handle=" << mHandle << ", " << msg.brief());
   if (mDialogSet.isStaleFork(mDialogId)) return;
   if (mHandle != 0) mConversationManager.onParticipantAlerting(mHandle, msg);
}

void RemoteParticipant::onConnected(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onConnected: handle=" << mHandle << ", " << msg.brief());
   stateTransition(Connected);
}

void RemoteParticipant::onConnected(resip::ClientInviteSessionHandle h, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onConnected(Client): handle=" << mHandle << ", " << msg.brief());
   if (mDialogSet.hasConnectedLeg())
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Detail, "ending forked call leg, another leg already answered");
      if (h.isValid()) h->end();
      return;
   }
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
   const unsigned int status = msg && msg->isResponse() ? static_cast<unsigned int>(msg->header(resip::h_StatusLine).statusCode()) : 0;
   if (mDialogSet.isStaleFork(mDialogId)) return;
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

// ---------------------------------------------------------------- not built yet
// The offer/answer roads, call operations and transfers: each says so in the
// log and leaves the stack's default behaviour alone.

void RemoteParticipant::onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&)
{
   logNotHandled("onAnswer");
}
void RemoteParticipant::onOffer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&)
{
   logNotHandled("onOffer");
}
void RemoteParticipant::onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&,
                                           const resip::SdpContents&)
{
   logNotHandled("onRemoteSdpChanged");
}
void RemoteParticipant::onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onOfferRequired");
}
void RemoteParticipant::onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*)
{
   logNotHandled("onOfferRejected");
}
void RemoteParticipant::onInfo(resip::InviteSessionHandle, const resip::SipMessage&) { logNotHandled("onInfo"); }
void RemoteParticipant::onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onInfoSuccess");
}
void RemoteParticipant::onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onInfoFailure");
}
void RemoteParticipant::onMessage(resip::InviteSessionHandle, const resip::SipMessage&) { logNotHandled("onMessage"); }
void RemoteParticipant::onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onMessageSuccess");
}
void RemoteParticipant::onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onMessageFailure");
}
void RemoteParticipant::onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle, const resip::SipMessage&)
{
   logNotHandled("onRefer");
}
void RemoteParticipant::onReferNoSub(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onReferNoSub");
}
void RemoteParticipant::onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&)
{
   logNotHandled("onReferRejected");
}
void RemoteParticipant::onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                        const resip::SipMessage&)
{
   logNotHandled("onReferAccepted");
}
void RemoteParticipant::onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool)
{
   logNotHandled("onUpdatePending");
}
void RemoteParticipant::onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool)
{
   logNotHandled("onUpdateActive");
}
void RemoteParticipant::onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool)
{
   logNotHandled("onUpdateExtension");
}
int RemoteParticipant::onRequestRetry(resip::ClientSubscriptionHandle, int, const resip::SipMessage&)
{
   logNotHandled("onRequestRetry");
   return -1;
}
void RemoteParticipant::onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*)
{
   logNotHandled("onTerminated(ClientSub)");
}
void RemoteParticipant::onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&)
{
   logNotHandled("onNewSubscription");
}
void RemoteParticipant::startCallToReferTarget(const resip::SipMessage&) { logNotHandled("startCallToReferTarget"); }
void RemoteParticipant::setPendingOODRefer(resip::ServerOutOfDialogReqHandle, const resip::SipMessage&)
{
   logNotHandled("setPendingOODRefer");
}
void RemoteParticipant::setPendingOODRefer(resip::ServerSubscriptionHandle, const resip::SipMessage&)
{
   logNotHandled("setPendingOODRefer");
}

} // namespace recon
