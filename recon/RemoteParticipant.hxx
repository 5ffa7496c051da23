#pragma once

#include "recon/IRtcRenderer.hxx"
#include "recon/CallLegHandler.hxx"
#include "recon/ConversationManager.hxx"
#include "recon/IMParticipantBase.hxx"
#include "recon/MediaSettings.hxx"
#include "recon/Participant.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/DialogId.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/dum/Handles.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace resip
{
class Contents;
class SdpContents;
class ServerInviteSession;
class SipMessage;
} // namespace resip

namespace recon
{

class ConversationProfile;
class RemoteParticipantDialogSet;

// Call state of one leg.
enum RemoteParticipantState : std::int32_t
{
   Connecting = 1,
   Accepted = 2,
   Connected = 3,
   Redirecting = 4,
   Holding = 5,
   Unholding = 6,
   Replacing = 7,
   PendingOODRefer = 8,
   Terminating = 9,
};

// The one request a leg keeps while it is not Connected.
enum PendingRequestKind : std::int32_t
{
   PendingNone = 0,
   PendingHold = 1,
   PendingUnhold = 2,
   PendingRedirect = 3,
   PendingRedirectToParticipant = 4,
};

// "Connecting", ... or "Unknown: <n>".
std::string remoteParticipantStateName(std::int32_t state);

// The SIP side of one call leg: the application dialog of one INVITE dialog.
// The media side (offers, answers, mute, record, renderer) is the small set
// of pure operations below, implemented by the media participant (and by
// fakes in tests). SIP processing thread only; no locks.
class RemoteParticipant : public Participant,
                          public resip::AppDialog,
                          public CallLegHandler,
                          public IMParticipantBase
{
   public:
      // Called once, on the SIP processing thread, with the SDP to send.
      using SdpCallback = std::function<void(bool ok, const resip::SdpContents& sdp)>;

      RemoteParticipant(ParticipantHandle handle, ConversationManager& manager, resip::DialogUsageManager& dum,
                        RemoteParticipantDialogSet& dialogSet);
      ~RemoteParticipant() override;

      // --- life and state ---
      void destroyParticipant() override;
      virtual resip::InviteSessionHandle getInviteSessionHandle() const { return mInviteSessionHandle; }
      virtual void onDialogSetEnded();
      void stateTransition(std::int32_t newState);
      std::int32_t getState() const { return mState; }
      std::int32_t getPendingRequest() const { return mPendingRequest; }
      const resip::DialogId& getDialogId() const { return mDialogId; }
      const resip::Data& getCallId() const { return mCallId; }
      const resip::Data& getInviteTransactionId() const { return mInviteTransactionId; }
      bool hasVideo() const { return mHasVideo; }
      bool usesAccount(ConversationProfileHandle account) const;
      RemoteParticipantDialogSet& getDialogSet() { return mDialogSet; }

      // --- outgoing call ---
      virtual void initiateRemoteCall(const resip::NameAddr& destination, bool withVideo,
                                      std::shared_ptr<ConversationProfile> profile, HeaderList extraHeaders,
                                      std::string displayName);

      // --- call operations (queued while not Connected) ---
      virtual void hold();
      virtual void unhold();
      virtual void setLocalHold(bool hold);
      virtual void redirect(const resip::NameAddr& destination, std::uint32_t code, std::int32_t transferMode);
      virtual void redirectToParticipant(resip::InviteSessionHandle destination, std::int32_t transferMode);

      // --- requests inside the call ---
      // Sent only while Connected with nothing queued; dropped otherwise.
      virtual void info(std::unique_ptr<resip::Contents> body);
      // `digit` as the host's string holds it; 16 is a hook flash.
      virtual void sendDtmfAsInfo(std::uint32_t digit, std::int32_t durationMs);
      void sendInstantMessage(std::unique_ptr<resip::Contents> body) override;
      // Keeps the nonce of a 401/407 answer when it belongs to this call.
      bool onInboundAuthMessage(const resip::Data& callId, const resip::Data& nonce);
      const std::string& getLastNonce() const { return mLastNonce; }
      // A media control body (picture fast update) from the peer; true when
      // the media side acted on it.
      virtual bool onMediaControlEvent() { return false; }

      // --- transfer ---
      // The progress of our own REFER from one of its NOTIFYs.
      void processReferNotify(resip::ClientSubscriptionHandle subscription, const resip::SipMessage& notify);
      // The host's word on an out-of-dialog REFER (state PendingOODRefer).
      void acceptPendingOODRefer();
      void rejectPendingOODRefer(std::uint32_t code);
      void redirectPendingOODRefer(const resip::NameAddr& destination);
      std::int32_t getTransferMode() const { return mTransferMode; }

      // --- media side ---
      virtual void buildSdpOffer(SdpCallback callback) = 0;
      virtual void buildSdpAnswer(const resip::SdpContents& remoteOffer, SdpCallback callback) = 0;
      virtual bool canAcceptSdp(const resip::SdpContents& remoteOffer) = 0;
      // Applies mRemoteSdp (just set to the remote answer).
      virtual void handleAnswer() = 0;
      virtual void setLocalOfferPending(bool pending) = 0;
      virtual void setExternalRenderer(IRtcRenderer* renderer, bool window) = 0;
      virtual void recordCall(const std::string& path) = 0;
      virtual void muteMic(bool mute) = 0;
      virtual void muteCam(bool mute) = 0;
      virtual void sendDtmfAsRtp(const std::string& /*digits*/, std::int32_t /*durationMs*/, std::int32_t /*gapMs*/) {}
      virtual void renegotiateTimerTick() {}
      virtual std::string getCallStats() { return {}; }

      // --- media settings and video upgrade ---
      // Reports the outcome of a video upgrade to the conversation manager.
      class VideoUpgradeNotifCmd : public resip::DumCommandAdapter
      {
         public:
            VideoUpgradeNotifCmd(ConversationManager* manager, ParticipantHandle handle, bool withVideo)
               : mManager(manager), mHandle(handle), mWithVideo(withVideo)
            {
            }
            void executeCommand() override;
            std::ostream& encodeBrief(std::ostream& os) const override { return os << " VideoUpgradeNotifCmd: "; }

         private:
            ConversationManager* mManager; // not owned; outlives its commands
            ParticipantHandle mHandle;
            bool mWithVideo;
      };

      MediaSettings& getMediaSettings() { return mMediaSettings; }
      const MediaSettings& getMediaSettings() const { return mMediaSettings; }
      // Adds video to the call or removes it: a re-offer at once when
      // Connected, else with the next offer the call makes.
      virtual void upgrade(bool withVideo);
      // The host's answer to a remote request to add video (upgrade mode 3).
      virtual void acceptVideoUpgrade(bool withVideo);
      // The account's preferred local address may have changed: restart ICE
      // on it when the call can re-offer.
      virtual void renegotiateCall(ConversationProfileHandle account);
      // A new offer with an ICE restart, as a re-INVITE.
      virtual void reIce();
      void setPublicSrflxAddr(const std::string& address);
      void setLocalCandidateAddress(const std::string& networkId);
      void resetChangedPreferredLocalIpFlag();
      void resetIceRestartFlag();
      bool addVideoOnNextOffer() const { return mAddVideoOnNextOffer; }
      bool removeVideoOnNextOffer() const { return mRemoveVideoOnNextOffer; }
      bool videoOfferSent() const { return mVideoOfferSent; }

      // --- INVITE session (CallLegHandler) ---
      void onNewSession(resip::ServerInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override;
      void onNewSession(resip::ClientInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override;
      void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onConnected(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onStaleCallTimeout(resip::ClientInviteSessionHandle) override;
      void onTerminated(resip::InviteSessionHandle, TerminatedReason, const resip::SipMessage*) override;
      void onForkDestroyed(resip::ClientInviteSessionHandle) override;
      void onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onOffer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*) override;
      void onInfo(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onMessage(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onReferNoSub(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                           const resip::SipMessage&) override;
      void onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override;
      void onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override;
      void onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) override;
      int onRequestRetry(resip::ClientSubscriptionHandle, int, const resip::SipMessage&) override;
      void onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*) override;
      void onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&) override;
      void startCallToReferTarget(const resip::SipMessage& refer) override;
      void setPendingOODRefer(resip::ServerOutOfDialogReqHandle, const resip::SipMessage& refer) override;
      void setPendingOODRefer(resip::ServerSubscriptionHandle, const resip::SipMessage& refer) override;

      // --- offer and answer: moving SDP between the session and the media side ---
      virtual void accept(bool withVideo);
      virtual void alert(bool earlyMedia);
      virtual void reject(std::uint32_t code);
      // Whether the media side can answer the offer of an unanswered
      // incoming call (true when there is nothing to test).
      virtual bool canAcceptCall();
      // Asks the media side for an offer and hands it to the session (in
      // the 200 when `accept`).
      void provideOffer(bool accept);
      // Asks the media side for the answer to `remoteOffer` and hands it to
      // the session (in the 200 when `accept`, in a 180 when `alert`).
      void provideAnswer(const resip::SdpContents& remoteOffer, bool accept, bool alert);
      void provideLocalSdp(bool isOffer, const resip::SdpContents& sdp, resip::InviteSessionHandle session,
                           bool accept, bool alert);
      void provideLocalOffer(const resip::SdpContents& offer, resip::InviteSessionHandle session, bool accept)
      {
         provideLocalSdp(true, offer, std::move(session), accept, false);
      }
      void provideLocalAnswer(const resip::SdpContents& answer, resip::InviteSessionHandle session, bool accept,
                              bool alert)
      {
         provideLocalSdp(false, answer, std::move(session), accept, alert);
      }
      void setLocalSdp(const resip::SdpContents& sdp);
      void setRemoteSdp(const resip::SdpContents& sdp);
      void setRemoteHold(const resip::SdpContents& sdp);
      void setHasVideo(bool hasVideo);
      static bool sdpHasActiveVideo(const resip::SdpContents& sdp);
      // The takeover of this call by `replacing` (an INVITE with Replaces).
      void replaceWithParticipant(const resip::SipMessage& msg, RemoteParticipant& replacing);
      bool isOfferRequired() const { return mOfferRequired; }
      bool localHold() const { return mLocalHoldAudio; }
      // Audio decides; video only for a call without an audio line.
      bool remoteHold() const { return mRemoteHoldAudio || (!mRemoteHasAudio && mRemoteHoldVideo); }
      bool remoteHoldAudio() const { return mRemoteHoldAudio; }
      bool remoteHoldVideo() const { return mRemoteHoldVideo; }
      const resip::SdpContents* getPendingRemoteOffer() const { return mPendingRemoteOffer.get(); }
      const std::shared_ptr<resip::SdpContents>& getLocalSdp() const { return mLocalSdp; }
      const std::shared_ptr<resip::SdpContents>& getRemoteSdp() const { return mRemoteSdp; }

   protected:
      // The answer to an offer that added video, once known (a refused
      // offer counts as no video).
      virtual void onVideoUpgradeAnswered(bool withVideo);
      // The server session of an incoming call not answered yet, else null.
      resip::ServerInviteSession* unansweredServerSession() const;
      bool upgradeModeAsk() const;

      // A remote offer that waits for accept, alert or acceptVideoUpgrade.
      std::unique_ptr<resip::SdpContents> mPendingRemoteOffer;
      bool mRemoteHasAudio = false;
      // The host hears of the end of a call once.
      bool mTerminationReported = false;
      // handleAnswer runs for an answer in a provisional response.
      bool mEarlyAnswer = false;
      // --- end of offer and answer ---

      // The send step of the outgoing INVITE, after the offer is built; a
      // null offer sends an INVITE without a body.
      void sendOutgoingInvite(bool ok, const resip::SdpContents* offer, const resip::NameAddr& destination);
      void logNotHandled(const char* what);

      resip::InviteSessionHandle mInviteSessionHandle;
      resip::ClientSubscriptionHandle mReferSubscriptionHandle;
      RemoteParticipantDialogSet& mDialogSet;
      resip::DialogId mDialogId;
      std::int32_t mState = Connecting;
      bool mOfferRequired = false;
      bool mLocalHoldVideo = false;
      bool mLocalHoldAudio = false;
      bool mRemoteHoldVideo = false;
      bool mRemoteHoldAudio = false;
      bool mHasVideo = true;
      bool mAddVideoOnNextOffer = false;
      // The host removed video: the next offer takes the video line out.
      bool mRemoveVideoOnNextOffer = false;
      bool mVideoOfferSent = false;
      resip::Data mCallId;
      std::string mLastNonce;
      resip::Data mInviteTransactionId;
      std::int32_t mTransferMode = 2;
      // The account's media choices and this call's own (profile, INVITE
      // extras, video wanted).
      MediaSettings mMediaSettings;
      std::int32_t mPendingRequest = PendingNone;
      resip::NameAddr mPendingRedirectTarget;
      resip::InviteSessionHandle mPendingRedirectToSession;
      std::uint32_t mPendingRedirectCode = 0;
      std::int32_t mPendingTransferMode = 0;
      std::shared_ptr<resip::SdpContents> mLocalSdp;
      std::shared_ptr<resip::SdpContents> mRemoteSdp;

      // --- transfer ---
      // Whether a sipfrag status counts as the REFER's success in
      // mTransferMode (besides every 2xx).
      bool referSucceeded(int status) const;
      // The outcome of our REFER is a failure with `status`: the host hears
      // it and the call is Connected again.
      void referFailed(unsigned int status);
      // A NOTIFY on the subscription of our REFER, whatever state it reports
      // (`label` names the handler in the log): only "refer" is taken.
      void takeReferNotify(const char* label, resip::ClientSubscriptionHandle h, const resip::SipMessage& notify);
      // A new outgoing leg of this call's account for a REFER received here;
      // null when none could be made.
      RemoteParticipant* makeReferTargetLeg();
      // Sends the INVITE that `refer` asks for from `leg` (new, of set
      // `set`), or ends `leg` when the offer failed or the leg is gone.
      static void sendReferInvite(ConversationManager& manager, ParticipantHandle legHandle,
                                  RemoteParticipantDialogSet* set, bool ok, const resip::SdpContents& offer,
                                  const resip::SipMessage& refer, const std::shared_ptr<ConversationProfile>& profile,
                                  resip::ServerSubscriptionHandle referSubscription, const char* failureLog);
      // Answers the pending out-of-dialog REFER; false without a usage.
      bool answerPendingOODRefer(std::uint32_t code, const resip::NameAddr* contact);
      std::unique_ptr<resip::SipMessage> mPendingOodRefer;
      resip::ServerOutOfDialogReqHandle mPendingOodRequestHandle;
      resip::ServerSubscriptionHandle mPendingOodSubscriptionHandle;
};

} // namespace recon
