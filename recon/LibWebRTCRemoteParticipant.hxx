#pragma once

#include "recon/IceCandidateBridge.hxx"
#include "recon/RemoteParticipant.hxx"

#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/SdpContents.hxx"

#include "rtc_audio_track.h"
#include "rtc_media_stats.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_config.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_sender.h"
#include "rtc_rtp_transceiver.h"
#include "rtc_video_track.h"
#include "scoped_refptr.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recon
{

class LibWebRTCMediaStackAdapter;
struct SdpRewriteInputs;

// The media side of one call leg: one peer connection of our media engine
// with the call's local audio (and video) track, the offers and answers the
// SIP side asks for, and the engine's notifications for this call.
//
// Threads: everything but the engine's notifications runs on the SIP
// processing thread, which also waits there for the engine's create and set
// steps. Notifications arrive on engine threads; what they change (the
// description waiting for candidates, the collected candidate pairs, what
// they learn about the local network) sits under one mutex, never held while
// calling the engine, and their work reaches the SIP processing thread only
// as posted commands that name the call by handle, so a command that
// outlives its call finds nothing and does nothing.
class LibWebRTCRemoteParticipant : public RemoteParticipant,
                                   public libwebrtc::RTCPeerConnectionObserver,
                                   public libwebrtc::RTCRtpReceiverObserver
{
   public:
      // The engine's create result.
      struct SdpData
      {
            std::string sdp;
            std::string type;
            bool ok = false;
      };

      // What the all-ports test reads of the call's settings.
      struct PortRules
      {
            bool iceEnabled = false;
            bool stunServerSet = false;
            bool turnServerSet = false;
      };

      // A local offer or answer from its creation to the moment it may go to
      // the peer (at once, or once gathering has given it its addresses).
      class SdpReadyCmd : public resip::DumCommandAdapter
      {
         public:
            SdpReadyCmd(ConversationManager& manager, ParticipantHandle handle, SdpCallback callback, bool isAnswer,
                        std::int32_t retryLimit);
            void executeCommand() override;
            std::ostream& encodeBrief(std::ostream& os) const override { return os << " SdpReadyCmd: "; }

            // Every active line knows its local ports (and, with ICE and a
            // STUN or TURN server, has seen such candidates).
            bool allPortsReady(const PortRules& rules) const;

            std::int32_t retries = 0;
            std::int32_t retryLimit = 0;
            IceCandidateBridge::PortStates portStates;
            resip::SdpContents sdp;
            bool isAnswer = false;
            SdpData created;
            // Gathering ended without the ports: run the callback with false.
            bool failed = false;

         private:
            ConversationManager& mManager;
            ParticipantHandle mHandle;
            SdpCallback mCallback;
      };

      class IceConnStateCmd : public resip::DumCommandAdapter
      {
         public:
            IceConnStateCmd(ConversationManager& manager, ParticipantHandle handle, std::int32_t state)
               : mManager(manager), mHandle(handle), mState(state)
            {
            }
            void executeCommand() override;
            std::ostream& encodeBrief(std::ostream& os) const override { return os << " IceConnStateCmd: "; }

         private:
            ConversationManager& mManager;
            ParticipantHandle mHandle;
            std::int32_t mState;
      };

      class CandPairChangedCmd : public resip::DumCommandAdapter
      {
         public:
            using Pair = IceCandidateBridge::CandidatePair;
            CandPairChangedCmd(ConversationManager& manager, ParticipantHandle handle)
               : mManager(manager), mHandle(handle)
            {
            }
            void executeCommand() override;
            std::ostream& encodeBrief(std::ostream& os) const override { return os << " CandPairChangedCmd: "; }

            // The first pair with this local side, or an empty one.
            Pair find(const std::string& localAddress, const std::string& localPort, std::int32_t component) const;
            // "<address>:<port>" or "[<v6>]:<port>" into its two parts.
            static void splitAddress(const std::string& text, std::string& address, std::string& port);

            std::vector<Pair> pairs;

         private:
            ConversationManager& mManager;
            ParticipantHandle mHandle;
      };

      LibWebRTCRemoteParticipant(ParticipantHandle handle, ConversationManager& manager,
                                 LibWebRTCMediaStackAdapter& adapter, RemoteParticipantDialogSet& dialogSet,
                                 resip::DialogUsageManager& dum, bool isUac);
      ~LibWebRTCRemoteParticipant() override;

      // --- media operations of the call leg ---
      void buildSdpOffer(SdpCallback callback) override;
      void buildSdpAnswer(const resip::SdpContents& remoteOffer, SdpCallback callback) override;
      bool canAcceptSdp(const resip::SdpContents& remoteOffer) override;
      void handleAnswer() override;
      void setLocalOfferPending(bool) override {}
      void setExternalRenderer(IRtcRenderer* renderer, bool window) override;
      void recordCall(const std::string& path) override;
      void muteMic(bool mute) override;
      void muteCam(bool mute) override;
      void sendDtmfAsRtp(const std::string& digits, std::int32_t durationMs, std::int32_t gapMs) override;
      void renegotiateTimerTick() override;
      std::string getCallStats() override;
      // A picture-fast-update request: true when a key frame was asked for
      // (at most one per second).
      bool onMediaControlEvent() override;

      // Whether the offer's security fits the account; see RemoteSdpCheck.
      bool checkSrtpAttributes(const resip::SdpContents& body, bool& allLinesSecure) const;

      // --- the peer connection ---
      bool createPeerConnection(bool secureAllowed);
      bool createOfferPC(SdpReadyCmd& command, bool iceRestart);
      bool createAnswerPC(SdpReadyCmd& command);
      // The engine's offer or answer into the command, parsed; false when either fails.
      bool createDescriptionPC(SdpReadyCmd& command, bool offer,
                               const libwebrtc::scoped_refptr<libwebrtc::RTCMediaConstraints>& constraints);
      bool setLocalDescriptionPC(const resip::SdpContents& body, bool isAnswer);
      bool setRemoteDescriptionPC(const resip::SdpContents& body, bool isAnswer);
      void addLocalAudio(bool useAddTrack);
      void addLocalVideo(bool useAddTrack);
      void bindTransceiversFromRemoteOffer();
      void getCreatedVideoSenderReceiver();
      // The host's renderer moves to the remote track of `receiver`.
      void bindRemoteVideoTrack(const libwebrtc::scoped_refptr<libwebrtc::RTCRtpReceiver>& receiver);
      // The video line ends: the engine takes it out at the next negotiation
      // and the host's renderer gets no more frames.
      void dropVideoLine();

      // --- rewriting and ICE bridging (SIP processing thread) ---
      void prepareLocalSdpForPeer(resip::SdpContents& body, bool addRemoteCandidates);
      void addRemoteCandidatesWithoutIce(const resip::SdpContents& remote);
      void addRemoteCandidate(const std::string& mid, const std::string& address, int port, int lineIndex,
                              bool isRtp);
      void applySelectedCandidatePair(const CandPairChangedCmd& command);
      // Run by the commands.
      void sdpReady(SdpReadyCmd& command, SdpCallback& callback);
      void iceConnected();

      // --- engine notifications (engine threads) ---
      void OnSignalingState(int32_t state) override;
      void OnIceGatheringState(int32_t state) override;
      void OnIceConnectionState(int32_t state) override;
      void OnIceCandidate(libwebrtc::scoped_refptr<libwebrtc::IceCandidate> candidate) override;
      void OnRenegotiationNeeded() override;
      void OnCandidatePairChanged(const portable::string& localAddress, const portable::string& remoteAddress,
                                  int32_t component) override;
      void OnFirstPacketReceived() override;
      void OnDtmfReceived(int32_t tone) override;

      // --- for tests ---
      libwebrtc::RTCPeerConnection* peerConnection() const { return mPeerConnection.get(); }
      const libwebrtc::PeerConnectionConfig& rtcConfig() const { return *mRtcConfig; }
      std::string iceUfrag() const;
      bool hasPendingSdp() const;
      // The statistics JSON text of these reports (the two RTP kinds only).
      static std::string formatStatsJson(const portable::vector<libwebrtc::scoped_refptr<libwebrtc::MediaRTCStats>>&
                                            reports);
      // Participants of this kind that exist, in the whole process.
      static int alive();

   private:
      // The SIP side's settings the engine threads read, and what they learn.
      struct EngineView
      {
            PortRules rules;
            std::string preferredLocalIp;
            std::string publicSrflxAddress;
            std::string preferredLocalNetworkId;
      };

      SdpRewriteInputs rewriteInputs() const;
      void refreshEngineView();
      // Takes back into the media settings what the engine threads learned.
      void syncLearnedAddresses();
      // Gathering has ended (or every port is known): the pending
      // description goes out, is retried or fails. Under mMutex.
      void gatheringCompleteLocked();
      // Writes one local candidate into the pending description. Under mMutex.
      void writeCandidateLocked(const std::string& text, int lineIndex);
      void collectCallStats(std::string* output);
      // Makes `command` the description that waits for candidates (the one
      // it replaces is dropped unrun).
      void replacePending(std::unique_ptr<SdpReadyCmd> command);
      // A remote description as the engine gets it: unsupported lines out,
      // the account's codecs only, our ICE user fragment for a peer without
      // ICE, and no rtcp-mux the peer was not told about.
      void prepareRemoteForEngine(resip::SdpContents& remote);

      LibWebRTCMediaStackAdapter& mAdapter;
      const bool mIsUac;
      std::uint64_t mLastKeyFrameMs = 0;
      std::uint64_t mLastSentVersion = 0;
      libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnection> mPeerConnection;
      libwebrtc::scoped_refptr<libwebrtc::RTCRtpTransceiver> mAudioTransceiver;
      libwebrtc::scoped_refptr<libwebrtc::RTCRtpSender> mAudioSender;
      libwebrtc::scoped_refptr<libwebrtc::RTCRtpReceiver> mAudioReceiver;
      libwebrtc::scoped_refptr<libwebrtc::RTCRtpTransceiver> mVideoTransceiver;
      libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack> mLocalAudioTrack;
      libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack> mRemoteAudioTrack;
      libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack> mLocalVideoTrack;
      libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack> mRemoteVideoTrack;
      IRtcRenderer* mRenderer = nullptr; // the host's
      std::unique_ptr<libwebrtc::PeerConnectionConfig> mRtcConfig;
      // The peer's current description as the engine got it.
      std::unique_ptr<resip::SdpContents> mEngineRemoteSdp;
      // The peer's last offer as it came, for the lines the answer refuses.
      std::unique_ptr<resip::SdpContents> mRemoteOfferAsSent;

      mutable std::mutex mMutex; // below
      std::string mIceUfrag;
      std::unique_ptr<SdpReadyCmd> mPendingSdp;
      std::unique_ptr<CandPairChangedCmd> mDeferredPairs;
      // Every local candidate of the engine with ICE on, also those that came
      // after the description left: a selected pair may use any of them.
      std::vector<IceCandidateBridge::GatheredCandidate> mGatheredCandidates;
      EngineView mView;
};

} // namespace recon
