#pragma once

#include "recon/IRtcRenderer.hxx"
#include "recon/MediaStackAdapter.hxx"
#include "recon/UserAgent.hxx"
#include "resip/dum/ClientPagerMessageHandler.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/DialogSetHandler.hxx"
#include "resip/dum/Handle.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/dum/OutOfDialogHandler.hxx"
#include "resip/dum/RedirectHandler.hxx"
#include "resip/dum/ServerPagerMessageHandler.hxx"
#include "resip/dum/ServerSubscriptionHandler.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/Transport.hxx"

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace resip
{
class Contents;
class DialogUsageManager;
class DumCommand;
class SipMessage;
class UserProfile;
} // namespace resip

namespace recon
{

class CallLegHandler;
class ConversationProfile;
class Participant;
class RemoteParticipant;
class RemoteParticipantDialogSet;

// Digits to send on a call, with the tone length and the pause between two
// digits, both in milliseconds.
struct DtmfRecord
{
      std::string digits;
      std::int32_t durationMs = 0;
      std::int32_t gapMs = 0;
};

// Extra headers of an outgoing request, in the order they are added.
using HeaderList = std::vector<std::pair<resip::Data, resip::Data>>;

// The call layer's API object and event source. Operations that change call
// state build a command and post it to the SIP processing thread (the one
// that runs UserAgent::process), where it runs; players and internal tones
// act at once on the calling thread. The module derives from this class and
// turns the event callbacks into host events.
//
// Threads: posting operations, players and tones from any thread. The
// registry, the DTMF queues and the pending MESSAGE map belong to the SIP
// processing thread and are never locked. canAcceptCall and a waiting
// setExternalRenderer wait for that thread; called on it they run the command
// in place, and once the user agent has shut down they give the neutral
// answer at once.
class ConversationManager : public resip::InviteSessionHandler,
                            public resip::DialogSetHandler,
                            public resip::OutOfDialogHandler,
                            public resip::ClientSubscriptionHandler,
                            public resip::ServerSubscriptionHandler,
                            public resip::RedirectHandler,
                            public resip::ClientPagerMessageHandler,
                            public resip::ServerPagerMessageHandler
{
   public:
      // Sees every SIP message the transports receive, on the stack thread.
      class SipMessageLoggingHandler : public resip::Transport::SipMessageLoggingHandler
      {
         public:
            explicit SipMessageLoggingHandler(ConversationManager& manager) : mManager(&manager) {}
            void inboundMessage(const resip::Tuple& source, const resip::Tuple& destination,
                                const resip::SipMessage& msg) override;

         private:
            ConversationManager* mManager; // outlives the stack that calls us
      };

      enum ToneKind : int
      {
         DialTone = 0,
         RingTone = 1,
         WaitTone = 2
      };
      static constexpr std::uint32_t DialToneId = 21;
      static constexpr std::uint32_t RingToneId = 22;
      static constexpr std::uint32_t WaitToneId = 23;

      ConversationManager();
      ~ConversationManager() override;
      ConversationManager(const ConversationManager&) = delete;
      ConversationManager& operator=(const ConversationManager&) = delete;

      // --- INVITE sessions (SIP processing thread) ---
      void onNewSession(resip::ClientInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override;
      void onNewSession(resip::ServerInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) override;
      void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                        const resip::SdpContents&) override;
      void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onConnected(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onStaleCallTimeout(resip::ClientInviteSessionHandle) override;
      void onTerminated(resip::InviteSessionHandle, TerminatedReason, const resip::SipMessage* related) override;
      void onForkDestroyed(resip::ClientInviteSessionHandle) override;
      void onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&) override;
      void onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onOffer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) override;
      void onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&,
                              const resip::SdpContents&) override;
      void onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&) override;
      void onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage* response) override;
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

      // --- public operations (any thread unless noted) ---
      // 0 once shutting down; else the new call's handle at once.
      virtual ParticipantHandle createRemoteParticipant(const resip::NameAddr& destination, bool withVideo,
                                                        ConversationProfileHandle account, HeaderList extraHeaders,
                                                        std::string displayName, std::int32_t forkMode = 2);
      // callHandle 0 plays locally; 0 once shutting down, else the player id.
      virtual std::uint32_t playAudioFile(ParticipantHandle callHandle, std::string path, bool loop);
      virtual void stopAudioFile(std::uint32_t playerId);
      virtual std::uint32_t playLocalAudioFile(std::string path);
      virtual void switchToCall(ParticipantHandle handle);
      virtual void makeConference();
      // Asked before an internal tone starts or stops; true lets it play or
      // stop.
      virtual bool onPlayingInternalTone(int toneKind, bool start);
      virtual void alertParticipant(ParticipantHandle handle, bool earlyMedia);
      // Waits for the SIP processing thread; false for anything but a remote
      // participant that can take the call's offer.
      virtual bool canAcceptCall(ParticipantHandle handle);
      virtual void sendDtmf(ParticipantHandle handle, DtmfRecord dtmf, bool viaInfo);
      // microphone false: the camera.
      virtual void muteParticipant(ParticipantHandle handle, bool mute, bool microphone);
      // handle 0: the local preview. With `wait` the caller waits until the
      // renderer is handed over (or found to have no call).
      virtual void setExternalRenderer(ParticipantHandle handle, IRtcRenderer* renderer, bool window, bool wait);
      virtual void startRecording(ParticipantHandle handle, std::string path);
      virtual void stopRecording(ParticipantHandle handle);
      virtual void answerParticipant(ParticipantHandle handle, bool withVideo);
      virtual void rejectParticipant(ParticipantHandle handle, std::int32_t statusCode);
      virtual void redirectParticipant(ParticipantHandle handle, const resip::NameAddr& destination,
                                       std::int32_t statusCode, std::int32_t transferMode);
      virtual void redirectToParticipant(ParticipantHandle handle, ParticipantHandle destinationHandle,
                                         std::int32_t transferMode);
      virtual void holdParticipant(ParticipantHandle handle, bool hold);
      virtual void sendIMToParticipant(ParticipantHandle handle, std::unique_ptr<resip::Contents> body);

      // --- event callbacks (SIP processing thread unless noted) ---
      // Runs whether or not the call still exists.
      virtual void onInviteTimeout(ParticipantHandle) {}
      virtual void onVideoUpgraded(ParticipantHandle, bool /*withVideo*/) {}
      // Every 0.1 s while the VU meter runs; an implementation that wants the
      // next tick calls startVuMeterTimer.
      virtual void onVuMeterTimer() {}
      virtual void onIncomingParticipant(ParticipantHandle, const resip::SipMessage& invite, bool autoAnswer,
                                         const std::shared_ptr<ConversationProfile>& profile) = 0;
      // On a media engine thread.
      virtual void onFirstRtpPacketReceived(ParticipantHandle) = 0;
      virtual void onUpgradeToVideoRequested(ParticipantHandle) = 0;
      virtual bool onReceiveIMFromParticipant(ParticipantHandle, const resip::SipMessage&) { return false; }
      virtual void onParticipantSendIMFailure(ParticipantHandle, const resip::SipMessage& /*response*/,
                                              std::unique_ptr<resip::Contents> /*unsent*/)
      {
      }
      virtual void onRequestOutgoingParticipant(ParticipantHandle, const resip::SipMessage& refer,
                                                const std::shared_ptr<ConversationProfile>& profile) = 0;
      virtual void onParticipantTerminated(ParticipantHandle, unsigned int statusCode) = 0;
      virtual void onParticipantDestroyed(ParticipantHandle) = 0;
      virtual void onRelatedConversation(const resip::SipMessage& msg, ParticipantHandle related,
                                         ParticipantHandle origin) = 0;
      virtual void onParticipantProceeding(ParticipantHandle, const resip::SipMessage&) {}
      virtual void onParticipantAlerting(ParticipantHandle, const resip::SipMessage&) = 0;
      virtual void onParticipantConnected(ParticipantHandle, const resip::SipMessage&, bool withVideo) = 0;
      virtual void onParticipantConnectedConfirmed(ParticipantHandle, const resip::SipMessage& /*ack*/,
                                                   bool /*withVideo*/)
      {
      }
      virtual void onParticipantRedirectSuccess(ParticipantHandle) = 0;
      virtual void onParticipantRedirectFailure(ParticipantHandle, unsigned int statusCode) = 0;
      // By INFO on the SIP processing thread, by RTP on a media engine thread.
      virtual void onDtmfEvent(ParticipantHandle, std::int32_t tone, std::int32_t durationMs, bool up) = 0;
      virtual void onCallSwitched(ParticipantHandle) = 0;
      // status: 0, the code of the answer that refused a hold re-offer, or -1
      // when none came.
      virtual void onHoldStateChanged(ParticipantHandle, bool localHold, bool remoteHold, std::int32_t status) = 0;
      // On a media engine thread; never for the internal tones.
      virtual void onPlayerState(std::uint32_t playerId, std::int32_t state) = 0;
      virtual void onPagerMessageSentState(PagerMessageHandle, bool success, const resip::Data& response) = 0;
      virtual void onPagerMessageReceived(PagerMessageHandle, ConversationProfileHandle account,
                                          const resip::SipMessage& message) = 0;
      // The only place that makes call legs; owned by the dialog set.
      virtual RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle,
                                                                 resip::DialogUsageManager& dum,
                                                                 RemoteParticipantDialogSet& dialogSet,
                                                                 bool outgoing);
      virtual void onReceivedRequestNotify(ConversationProfileHandle, const resip::SipMessage&) {}
      // From the user agent's constructor.
      virtual void setUserAgent(UserAgent* userAgent);

      // --- further operations ---
      virtual void acceptUpgradeParticipant(ParticipantHandle handle, bool withVideo);
      virtual void upgradeParticipant(ParticipantHandle handle, bool withVideo);
      virtual void renegotiateParticipant(ParticipantHandle handle);
      virtual void destroyParticipant(ParticipantHandle handle);
      // A null path is taken as empty.
      void setVideoParams(std::int32_t deviceIndex, std::int32_t width, std::int32_t height, std::int32_t frameRate,
                          std::int32_t bitrateKbps, const char* noCameraImagePath, std::uint32_t rotation);
      // The futures always get a value: the neutral one (false, empty) when
      // the call has no remote participant or the command never runs.
      std::future<bool> getCallVideoState(ParticipantHandle handle);
      std::future<std::string> getCallNonce(ParticipantHandle handle);
      std::future<std::string> getCallStats(ParticipantHandle handle);
      // 0 once shutting down; else the message id at once.
      PagerMessageHandle createPagerMessage(const resip::NameAddr& destination, ConversationProfileHandle account,
                                            const resip::Data& body, HeaderList extraHeaders);

      // Hands `command` to the SIP processing thread; released unrun while
      // no user agent is set.
      void post(std::unique_ptr<resip::DumCommand> command);
      ParticipantHandle newParticipantHandle();

      // --- SIP processing thread ---
      Participant* getParticipant(ParticipantHandle handle) const;
      std::size_t participantCount() const { return mParticipants.size(); }
      bool hasParticipantsOfAccount(ConversationProfileHandle account) const;
      // From the participant base only: an entry of the same handle is
      // replaced.
      void registerParticipant(ParticipantHandle handle, Participant* participant);
      void unregisterParticipant(ParticipantHandle handle);
      // A new call dialog set; the stack owns it once its INVITE is sent or
      // received, until then the caller drops it with destroy(). Null
      // without a user agent.
      RemoteParticipantDialogSet* createRemoteParticipantDialogSet(
         std::int32_t forkMode, std::shared_ptr<ConversationProfile> profile);
      // An SDP body with a "video" line on a port other than 0.
      static bool sdpOfferHasVideo(const resip::SipMessage& msg);
      static bool isInternalToneId(std::uint32_t playerId)
      {
         return playerId == DialToneId || playerId == RingToneId || playerId == WaitToneId;
      }

      virtual void startInviteTimeoutTimer(ParticipantHandle handle, std::uint32_t seconds);
      void startCallRenegotiateTimer(ParticipantHandle handle, std::uint32_t milliseconds);
      // Arms the next VU tick unless one is already armed; nothing while the
      // switch is off or no participant exists.
      void startVuMeterTimer();
      // toneId is the caller's record of the tone: 0 while it is silent.
      void switchInternalTone(int toneKind, std::uint32_t& toneId, bool start, std::string path);
      void doRenegotiateCallsAfterPreferredAddrResolved(ConversationProfileHandle account);

      // --- run by the commands (SIP processing thread) ---
      void doInsertDtmfAsInfo(ParticipantHandle handle);
      void doCreatePagerMessage(PagerMessageHandle messageId, const resip::NameAddr& destination,
                                ConversationProfileHandle account, const resip::Data& body, HeaderList extraHeaders);
      void doVuMeterTick();
      // Offers the nonce of a 401 or 407 answer to the remote participants in
      // handle order until one keeps it (the one whose call has `callId`).
      void doInboundAuthMessage(const resip::Data& callId, const resip::Data& nonce);
      // Calls with DTMF digits still waiting to go by INFO.
      std::size_t dtmfInfoQueueCount() const;
      // The user agent's shutdown: refuses new work from here on and ends
      // every call and outgoing MESSAGE.
      void shutdown();
      bool isShuttingDown() const { return mShuttingDown.load(std::memory_order_acquire); }

      // --- DUM handlers other than INVITE sessions (SIP processing thread) ---
      void onTrying(resip::AppDialogSetHandle, const resip::SipMessage&) override;
      void onNonDialogCreatingProvisional(resip::AppDialogSetHandle, const resip::SipMessage&) override;
      void onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) override;
      void onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) override;
      void onReceivedRequest(resip::ServerOutOfDialogReqHandle, const resip::SipMessage&) override;
      void onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) override;
      void onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) override;
      void onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) override;
      void onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*) override;
      void onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&) override;
      int onRequestRetry(resip::ClientSubscriptionHandle, int retrySeconds, const resip::SipMessage&) override;
      void onNotifyNotReceived(resip::ClientSubscriptionHandle) override;
      void onFlowTerminated(resip::ClientSubscriptionHandle) override;
      void onNewSubscription(resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onNewSubscriptionFromRefer(resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onNotifyRejected(resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onTerminated(resip::ServerSubscriptionHandle) override;
      void onError(resip::ServerSubscriptionHandle, const resip::SipMessage&) override;
      void onExpiredByClient(resip::ServerSubscriptionHandle, const resip::SipMessage&,
                             resip::SipMessage& notify) override;
      void onExpired(resip::ServerSubscriptionHandle, resip::SipMessage& notify) override;
      void onRedirectReceived(resip::AppDialogSetHandle, const resip::SipMessage&) override;
      bool onTryingNextTarget(resip::AppDialogSetHandle, const resip::SipMessage&) override;
      void onSuccess(resip::ClientPagerMessageHandle, const resip::SipMessage&) override;
      void onFailure(resip::ClientPagerMessageHandle, const resip::SipMessage&,
                     std::unique_ptr<resip::Contents> unsent) override;
      void onMessageArrived(resip::ServerPagerMessageHandle, const resip::SipMessage&) override;

      // --- MESSAGEs outside a call (SIP processing thread) ---
      void onPagerSuccess(resip::ClientPagerMessageHandle usage, const resip::SipMessage& response);
      void onPagerFailure(resip::ClientPagerMessageHandle usage, const resip::SipMessage& response,
                          std::unique_ptr<resip::Contents> unsent);
      // Reports the result of the usage's MESSAGE and ends the usage.
      void onPagerMessageResult(resip::ClientPagerMessageHandle usage, bool success,
                                const resip::SipMessage& response);
      void onPagerMessageArrived(resip::ServerPagerMessageHandle usage, const resip::SipMessage& message);

      // --- ownership ---
      // The module's, set before the user agent exists; deleted with us.
      void setMediaStackAdapter(std::unique_ptr<MediaStackAdapter> adapter);
      MediaStackAdapter* getMediaStackAdapter() const { return mMediaStackAdapter.get(); }
      UserAgent* getUserAgent() const { return mUserAgent; }
      const std::shared_ptr<SipMessageLoggingHandler>& getSipMessageLoggingHandler() const
      {
         return mSipMessageLoggingHandler;
      }

      // --- what the commands do to a call leg (ConversationManagerLinks.cxx) ---
      // The legs are built elsewhere; each operation is one small call into
      // them, answering false or nothing when the handle has no such leg.
      virtual bool hasRemoteParticipant(ParticipantHandle handle) const;
      virtual bool hasInstantMessageParticipant(ParticipantHandle handle) const;
      virtual void legDestroy(ParticipantHandle handle);
      virtual void legSendDtmfAsInfo(ParticipantHandle handle, char digit, std::int32_t durationMs);
      virtual void legSendDtmfAsRtp(ParticipantHandle handle, const DtmfRecord& dtmf);
      virtual void legRenegotiateTimerTick(ParticipantHandle handle);
      virtual bool legCanAcceptCall(ParticipantHandle handle);
      virtual bool legHasVideo(ParticipantHandle handle);
      virtual std::string legNonce(ParticipantHandle handle);
      virtual std::string legCallStats(ParticipantHandle handle);
      virtual void legSetExternalRenderer(ParticipantHandle handle, IRtcRenderer* renderer, bool window);
      virtual void legMute(ParticipantHandle handle, bool mute, bool microphone);
      virtual void legAlert(ParticipantHandle handle, bool earlyMedia);
      virtual void legAccept(ParticipantHandle handle, bool withVideo);
      virtual void legReject(ParticipantHandle handle, std::int32_t statusCode);
      virtual void legRedirect(ParticipantHandle handle, const resip::NameAddr& destination, std::int32_t statusCode,
                               std::int32_t transferMode);
      virtual void legRedirectToParticipant(ParticipantHandle handle, ParticipantHandle destination,
                                            std::int32_t transferMode);
      virtual void legSetLocalHold(ParticipantHandle handle, bool hold);
      virtual void legUpgrade(ParticipantHandle handle, bool withVideo);
      virtual void legAcceptVideoUpgrade(ParticipantHandle handle, bool withVideo);
      virtual void legReIce(ParticipantHandle handle);
      virtual void legSendInstantMessage(ParticipantHandle handle, std::unique_ptr<resip::Contents> body);
      virtual void legRenegotiateCall(ParticipantHandle handle, ConversationProfileHandle account);
      // The account of the leg's conversation profile; 0 without one.
      virtual ConversationProfileHandle legAccount(ParticipantHandle handle) const;
      // Makes the call's dialog set and first participant and sends the
      // INVITE; false when no participant could be made.
      virtual bool legCreateOutgoing(ParticipantHandle handle, const resip::NameAddr& destination, bool withVideo,
                                     const std::shared_ptr<ConversationProfile>& profile, std::int32_t forkMode,
                                     HeaderList extraHeaders, std::string displayName);
      // Makes a call dialog set and its first (outgoing) participant for a
      // REFER from outside any call; null when no participant could be made.
      virtual CallLegHandler* legCreateForOODRefer(ParticipantHandle handle);
      // The leg keeps the nonce when its call has `callId`.
      virtual bool legInboundAuthMessage(ParticipantHandle handle, const resip::Data& callId,
                                         const resip::Data& nonce);
      // The adapter's VU-meter switch.
      virtual bool vuMeterEnabled() const;
      // Ends an outgoing MESSAGE usage at shutdown.
      virtual void endPagerUsage(const resip::ClientPagerMessageHandle& usage);

   protected:
      // The registry as the commands see it: handles in order.
      std::vector<ParticipantHandle> participantHandles() const;

   private:
      // The call leg whose application dialog `dialog` is; null without one.
      static CallLegHandler* callLegOf(const resip::AppDialogHandle& dialog);
      template <class Usage>
      static CallLegHandler* callLegOf(const char* what, const Usage& usage);
      // A REFER from outside any call with Refer-To and no live target: a
      // new leg waits with it for the host.
      template <class Usage>
      void startPendingOODRefer(Usage usage, const resip::SipMessage& refer,
                                const std::shared_ptr<resip::UserProfile>& userProfile);
      // The live call that the REFER's Target-Dialog names, with its leg;
      // nothing when it names none.
      std::pair<resip::InviteSessionHandle, CallLegHandler*> referTarget(const resip::SipMessage& refer) const;

      // Immediate or, with seconds > 0, through the stack's timer queue.
      void postNow(std::unique_ptr<resip::DumCommand> command);
      void postLater(const resip::DumCommand& command, double seconds);
      // Waits for a posted query; see the class comment.
      template <class T>
      T await(std::future<T> answer, T neutral);
      bool onProcessingThread() const;

      struct HandleIdLess
      {
            bool operator()(const resip::ClientPagerMessageHandle& a, const resip::ClientPagerMessageHandle& b) const
            {
               return a.getId() < b.getId();
            }
      };

      std::shared_ptr<SipMessageLoggingHandler> mSipMessageLoggingHandler;
      UserAgent* mUserAgent = nullptr;
      std::unique_ptr<MediaStackAdapter> mMediaStackAdapter;
      std::atomic<bool> mShuttingDown{false};
      std::map<ParticipantHandle, Participant*> mParticipants;
      // Filled by sendDtmf on the caller's thread, drained on the SIP
      // processing thread.
      mutable std::mutex mDtmfMutex;
      std::map<ParticipantHandle, std::deque<DtmfRecord>> mDtmfInfoQueues;
      std::map<resip::ClientPagerMessageHandle, PagerMessageHandle, HandleIdLess> mPendingPagerMessages;
      // One VU tick armed at a time.
      bool mVuTickArmed = false;
};

} // namespace recon
