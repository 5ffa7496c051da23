/*
 * Runs one call's WebRTC peer connection on behalf of the SIP side. An offer or answer is created
 * by the engine, rewritten, parked in mPendingSdp and then applied as the local description. When
 * gathering completes, an engine thread posts the parked command, and sdpReady, on the SIP
 * processing thread, finishes the text for the peer and calls the callback; changes to a running
 * call that need no new candidates skip that wait. Descriptions from the peer are filtered before
 * the engine sees them. mMutex guards what both kinds of thread touch (mPendingSdp,
 * mDeferredPairs, mView, mIceUfrag), while commands name the call by handle because it may be gone
 * when they run.
 */
#include "recon/LibWebRTCRemoteParticipant.hxx"

#include "recon/ConversationManager.hxx"
#include "recon/IceCandidateBridge.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/RemoteSdpCheck.hxx"
#include "recon/SdpRewriter.hxx"

#include "logging/LogText.h"
#include "logging/Logger.h"
#include "resip/rutil/Timer.hxx"

#include "rtc_media_constraints.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <iterator>
#include <utility>

namespace recon
{

namespace
{
// Participants constructed and not yet destroyed; atomic, so alive() may be read from another
// thread.
std::atomic<int> sAlive{0};

// Fixed until the first ICE restart; a peer without ICE gets it as ours.
constexpr const char* kInitialIceUfrag = "orvn";
constexpr const char* kLocalAudioLabel = "orvaneAudio";

// An SDP text fit for the log: no SRTP keys and no ICE password.
std::string loggable(std::string text)
{
   // The text came in by value, so the cuts below never reach the SDP that is really used.
   Orvane::redactSecrets(text);
   const std::string key = "a=ice-pwd:";
   // Blanks the value up to the line end and keeps the line itself: "a=ice-pwd:abc" becomes
   // "a=ice-pwd:<redacted>". The replacement does not contain the key, so searching on from at + 1
   // finds the next line's password and the loop ends.
   for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
   {
      const std::size_t start = at + key.size();
      const std::size_t end = text.find_first_of("\r\n", start);
      // A last line without a line end is blanked to the end of the text.
      text.replace(start, (end == std::string::npos ? text.size() : end) - start, "<redacted>");
   }
   return text;
}

// The participant a command names, while it still exists.
LibWebRTCRemoteParticipant* participantOf(ConversationManager& manager, ParticipantHandle handle)
{
   // Null for a handle that no longer resolves as well as for a participant of another kind; the
   // commands then do nothing.
   return dynamic_cast<LibWebRTCRemoteParticipant*>(manager.getParticipant(handle));
}

} // namespace

// ---------------------------------------------------------------- commands

LibWebRTCRemoteParticipant::SdpReadyCmd::SdpReadyCmd(ConversationManager& manager, ParticipantHandle handle,
                                                     SdpCallback callback, bool answer, std::int32_t limit)
   : retryLimit(limit), isAnswer(answer), mManager(manager), mHandle(handle), mCallback(std::move(callback))
{
}

// The call is looked up when the command runs, not when it is posted, since it can end in between.
// In that case the callback is dropped without being called.
void LibWebRTCRemoteParticipant::SdpReadyCmd::executeCommand()
{
   if (LibWebRTCRemoteParticipant* participant = participantOf(mManager, mHandle))
      participant->sdpReady(*this, mCallback);
}

// Takes the rules as an argument so that an engine thread can pass the copy in mView and leave
// mMediaSettings, which belongs to the SIP side, alone.
bool LibWebRTCRemoteParticipant::SdpReadyCmd::allPortsReady(const PortRules& rules) const
{
   return IceCandidateBridge::allPortsReady(sdp, portStates, rules.iceEnabled, rules.stunServerSet,
                                            rules.turnServerSet);
}

void LibWebRTCRemoteParticipant::IceConnStateCmd::executeCommand()
{
   // The state carried along is not looked at: OnIceConnectionState posts this command for the
   // completed state alone.
   if (LibWebRTCRemoteParticipant* participant = participantOf(mManager, mHandle)) participant->iceConnected();
}

void LibWebRTCRemoteParticipant::CandPairChangedCmd::executeCommand()
{
   if (LibWebRTCRemoteParticipant* participant = participantOf(mManager, mHandle))
      participant->applySelectedCandidatePair(*this);
}

LibWebRTCRemoteParticipant::CandPairChangedCmd::Pair LibWebRTCRemoteParticipant::CandPairChangedCmd::find(
   const std::string& localAddress, const std::string& localPort, std::int32_t component) const
{
   // Address and port are compared as text, so both sides must write them alike. Where several
   // pairs match, the one reported first is returned.
   for (const Pair& pair : pairs)
      if (pair.localAddress == localAddress && pair.localPort == localPort && pair.component == component)
         return pair;
   // No match gives an empty Pair, not an error.
   return {};
}

void LibWebRTCRemoteParticipant::CandPairChangedCmd::splitAddress(const std::string& text, std::string& address,
                                                                  std::string& port)
{
   // Splits at the last colon, because an IPv6 address has colons of its own: "host:5004" gives
   // "host" and "5004", "[x:y]:5004" gives "x:y" and "5004". Without a colon the whole text is the
   // address and the port is empty.
   const std::size_t colon = text.rfind(':');
   if (colon == std::string::npos)
   {
      address = text;
      port.clear();
   }
   else
   {
      address = text.substr(0, colon);
      port = text.substr(colon + 1);
   }
   // Drops the first and the last character, relying on the closing bracket being the last one
   // left after the split.
   if (address.size() >= 2 && address.front() == '[') address = address.substr(1, address.size() - 2);
}

// ---------------------------------------------------------------- life

LibWebRTCRemoteParticipant::LibWebRTCRemoteParticipant(ParticipantHandle handle, ConversationManager& manager,
                                                       LibWebRTCMediaStackAdapter& adapter,
                                                       RemoteParticipantDialogSet& dialogSet,
                                                       resip::DialogUsageManager& dum, bool isUac)
   : RemoteParticipant(handle, manager, dum, dialogSet),
     mAdapter(adapter),
     mIsUac(isUac),
     mRtcConfig(std::make_unique<libwebrtc::PeerConnectionConfig>()),
     mIceUfrag(kInitialIceUfrag)
{
   ++sAlive;
   libwebrtc::PeerConnectionConfig& c = *mRtcConfig;
   // Starting values only: createPeerConnection sets every one of these again from the call's
   // settings before the engine gets the config.
   c.candidatePolicy = 3;
   c.bundlePolicy = 0;
   c.rtcpMuxPolicy = 1;
   c.srtpMode = 2;
   c.sdpSemantics = 0;
   c.audioBandwidthKbps = 128;
   c.videoBandwidthKbps = 512;
   c.participantHandle = 0;
   c.aes128Sha1_32Allowed = false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "LibWebRTCRemoteParticipant created "
                                             << (isUac ? "(UAC)" : "(UAS or forked leg)") << ", handle = " << handle);
}

LibWebRTCRemoteParticipant::~LibWebRTCRemoteParticipant()
{
   // First of all the host's renderer is taken off, so that no frame is delivered to it while the
   // rest is taken down.
   LibWebRTCMediaStackAdapter::detachRendererFromTrack(mRemoteVideoTrack.get(), mRenderer);
   // Must come before Close and before the references are dropped: afterwards there is no
   // connection left to ask.
   collectCallStats(nullptr);
   // Each removal waits for a notification in flight, so none reaches us
   // once they return; never under mMutex, which the notifications take.
   if (mPeerConnection) mPeerConnection->RegisterObserver(nullptr);
   if (mAudioReceiver) mAudioReceiver->SetObserver(nullptr);
   // Close is called just on a connection that came up and is not closed yet.
   if (mPeerConnection && mPeerConnection->IsInitialized() &&
       mPeerConnection->SignalingState() != libwebrtc::kSignalingClosed)
      mPeerConnection->Close();
   // One use was taken from the adapter when this member was set, so one is given back. Our own
   // reference goes first, because the adapter lets go of the track and the camera when the last
   // user leaves.
   if (mLocalVideoTrack)
   {
      mLocalVideoTrack = nullptr;
      mAdapter.releaseLocalVideoTrack();
   }
   mAudioReceiver = nullptr;
   mAudioSender = nullptr;
   mAudioTransceiver = nullptr;
   mVideoTransceiver = nullptr;
   mLocalAudioTrack = nullptr;
   mRemoteAudioTrack = nullptr;
   mRemoteVideoTrack = nullptr;
   mPeerConnection = nullptr;
   // The player's mix keeps routes, mute and recorder per call; they go with
   // the call here, not only when the host thinks of releasing them.
   mAdapter.releaseCall(mHandle);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "LibWebRTCRemoteParticipant destroyed, handle=" << mHandle);
   // Counted down last, so a call still shows in alive() until its engine objects have been given
   // back.
   --sAlive;
}

int LibWebRTCRemoteParticipant::alive() { return sAlive.load(); }

std::string LibWebRTCRemoteParticipant::iceUfrag() const
{
   // Returns a copy made under the lock, since an ICE restart in createOfferPC replaces the
   // string.
   std::lock_guard<std::mutex> lock(mMutex);
   return mIceUfrag;
}

bool LibWebRTCRemoteParticipant::hasPendingSdp() const
{
   // A snapshot: an engine thread may post the command as soon as the lock is released.
   std::lock_guard<std::mutex> lock(mMutex);
   return mPendingSdp != nullptr;
}

void LibWebRTCRemoteParticipant::refreshEngineView()
{
   // Exchanges data both ways between mMediaSettings, used on the SIP side, and mView, read by the
   // engine's notifications under mMutex. Addresses learned meanwhile are taken over first;
   // copying the settings out first would overwrite them with the older values. An empty learned
   // value leaves the setting as it is.
   std::lock_guard<std::mutex> lock(mMutex);
   if (!mView.publicSrflxAddress.empty()) mMediaSettings.publicSrflxAddress = mView.publicSrflxAddress;
   if (!mView.preferredLocalNetworkId.empty()) mMediaSettings.preferredLocalNetworkId = mView.preferredLocalNetworkId;
   mView.rules = {mMediaSettings.iceEnabled, mMediaSettings.stunServerSet, mMediaSettings.turnServerSet};
   mView.preferredLocalIp = mMediaSettings.preferredLocalIp.str();
   mView.publicSrflxAddress = mMediaSettings.publicSrflxAddress;
   mView.preferredLocalNetworkId = mMediaSettings.preferredLocalNetworkId;
}

void LibWebRTCRemoteParticipant::syncLearnedAddresses()
{
   // The two setters run with mMutex held, and std::mutex is not recursive, so neither of them may
   // take it again.
   std::lock_guard<std::mutex> lock(mMutex);
   if (!mView.publicSrflxAddress.empty() && mView.publicSrflxAddress != mMediaSettings.publicSrflxAddress)
      setPublicSrflxAddr(mView.publicSrflxAddress);
   if (!mView.preferredLocalNetworkId.empty()) setLocalCandidateAddress(mView.preferredLocalNetworkId);
}

SdpRewriteInputs LibWebRTCRemoteParticipant::rewriteInputs() const
{
   SdpRewriteInputs in;
   in.localHoldAudio = mLocalHoldAudio;
   in.localHoldVideo = mLocalHoldVideo;
   in.remoteHoldAudio = mRemoteHoldAudio;
   in.remoteHoldVideo = mRemoteHoldVideo;
   in.videoRequested = mMediaSettings.videoRequested;
   in.hasPeerConnection = mPeerConnection != nullptr;
   // A pointer, not a copy: the inputs must not outlive this participant, and later changes to the
   // settings show through it. The hold flags and hasPeerConnection are values of this moment,
   // which is why the builders fetch new inputs after changing the call.
   in.settings = &mMediaSettings;
   in.h264ProfileLevelIds = mAdapter.h264ProfileLevelIds();
   in.h264PacketizationModes = mAdapter.h264PacketizationModes();
   return in;
}

// ---------------------------------------------------------------- the peer connection

bool LibWebRTCRemoteParticipant::createPeerConnection(bool secureAllowed)
{
   // An existing connection counts as failure here, so callers test mPeerConnection first.
   if (mPeerConnection) return false;
   const auto& factory = mAdapter.factory();
   if (!factory) return false;
   libwebrtc::PeerConnectionConfig& c = *mRtcConfig;
   c.iceServers[0].uri = mMediaSettings.iceServer.str();
   c.iceServers[0].username = mMediaSettings.turnUser.str();
   c.iceServers[0].password = mMediaSettings.turnPassword.str();
   c.candidatePolicy = 3;
   c.bundlePolicy = 2;
   c.rtcpMuxPolicy = 0;
   c.unused1 = c.unused2 = c.unused3 = 0;
   // DTLS wins over SDES: with both switched on the mode is 2, with SDES alone 1, with neither 0.
   // When secureAllowed is false the mode is 0 whatever the settings say.
   c.srtpMode = !secureAllowed ? 0 : mMediaSettings.dtlsSrtp ? 2 : mMediaSettings.sdesSrtp ? 1 : 0;
   c.sdpSemantics = 1;
   c.flag1 = c.flag2 = c.flag3 = true;
   c.audioBandwidthKbps = 128;
   c.videoBandwidthKbps = 512;
   c.participantHandle = mHandle;
   c.aes128Sha1_32Allowed = mAdapter.aes32Allowed();
   auto pc = factory->CreatePeerConnection(c, libwebrtc::RTCMediaConstraints::Create());
   if (!pc) return false;
   if (!pc->IsInitialized())
   {
      // Nothing usable stays: the build reports the failure.
      pc->Close();
      return false;
   }
   // Stored only once it is initialised, so elsewhere a non-null mPeerConnection means a usable
   // one. After a failure it stays null and a later build can try again.
   mPeerConnection = std::move(pc);
   mPeerConnection->RegisterObserver(this);
   return true;
}

bool LibWebRTCRemoteParticipant::createOfferPC(SdpReadyCmd& command, bool iceRestart)
{
   auto constraints = libwebrtc::RTCMediaConstraints::Create();
   constraints->Add(libwebrtc::RTCMediaConstraints::kOfferToReceiveAudio, "true");
   // Receiving video needs both the host's wish and a call that has video at present.
   constraints->Add(libwebrtc::RTCMediaConstraints::kOfferToReceiveVideo,
                    mMediaSettings.videoRequested && mHasVideo ? "true" : "false");
   if (iceRestart)
   {
      constraints->Add(libwebrtc::RTCMediaConstraints::kIceRestart, "true");
      {
         // The new fragment also serves a peer without ICE: handleAnswer and
         // prepareRemoteForEngine fill it into descriptions that lack one. It is swapped under the
         // lock because iceUfrag() reads it there.
         std::lock_guard<std::mutex> lock(mMutex);
         mIceUfrag = IceCandidateBridge::newIceUfrag();
      }
      // Port states from before the restart say nothing about the new gathering and must not make
      // the command look ready.
      command.portStates.clear();
      resetChangedPreferredLocalIpFlag();
   }
   return createDescriptionPC(command, true, constraints);
}

bool LibWebRTCRemoteParticipant::createAnswerPC(SdpReadyCmd& command)
{
   if (!createDescriptionPC(command, false, libwebrtc::RTCMediaConstraints::Create())) return false;
   ORVN_STACK_LOG(Orvane::LogLevel::Trace, "createAnswerPC: " << loggable(command.created.sdp));
   // Changes the parsed command.sdp, which is what gets applied and sent; command.created.sdp
   // keeps the engine's own text.
   if (!mMediaSettings.iceEnabled) IceCandidateBridge::copyIceCredentialsToAllLines(command.sdp);
   return true;
}

bool LibWebRTCRemoteParticipant::createDescriptionPC(
   SdpReadyCmd& command, bool offer, const libwebrtc::scoped_refptr<libwebrtc::RTCMediaConstraints>& constraints)
{
   const char* const step = offer ? "CreateOffer: " : "CreateAnswer: ";
   // Makes the engine's asynchronous call a blocking one. Both handlers share ownership of the
   // promise, so it lives until the engine has dropped them, and exactly one handler may fire
   // once, as a second set_value would throw.
   auto promise = std::make_shared<std::promise<SdpData>>();
   auto future = promise->get_future();
   auto created = [promise](const portable::string& sdp, const portable::string& type) {
      promise->set_value({sdp.std_string(), type.std_string(), true});
   };
   auto failed = [promise, step](const portable::string& error) {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, step << error.std_string());
      // An empty result has ok unset, which the check after the wait takes as failure.
      promise->set_value({});
   };
   if (offer)
      mPeerConnection->CreateOffer(created, failed, constraints);
   else
      mPeerConnection->CreateAnswer(created, failed, constraints);
   // Blocks until a handler has run. Calling this on the thread that delivers the handlers would
   // wait for ever.
   command.created = future.get();
   if (!command.created.ok) return false;
   try
   {
      command.sdp = resip::SdpContents(resip::Data(command.created.sdp));
      // resip parses lazily; asking for the session forces the parse here, where a bad description
      // is caught, and not in a later rewriting step that has no handler.
      command.sdp.session();
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, step << "engine description does not parse: " << e);
      command.created.ok = false;
   }
   return command.created.ok;
}

bool LibWebRTCRemoteParticipant::setLocalDescriptionPC(const resip::SdpContents& body, bool isAnswer)
{
   // The engine gets the text of the rewritten body, so what it applies matches what the rewriting
   // steps decided and not its own first draft.
   const std::string text = body.getBodyData().str();
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "setLocalDescriptionPC: " << loggable(text));
   auto promise = std::make_shared<std::promise<bool>>();
   auto future = promise->get_future();
   mPeerConnection->SetLocalDescription(
      text, isAnswer ? "answer" : "offer", [promise] { promise->set_value(true); },
      [promise](const portable::string& error) {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, error.std_string());
         promise->set_value(false);
      });
   // Waits for the engine, whose notifications can arrive meanwhile and take mMutex; a caller
   // holding that lock could therefore block both sides.
   return future.get();
}

bool LibWebRTCRemoteParticipant::setRemoteDescriptionPC(const resip::SdpContents& body, bool isAnswer)
{
   // Turning the body into text can throw as well, and that is reported like a refusal by the
   // engine: the result is false and nothing leaves this method.
   try
   {
      const std::string text = body.getBodyData().str();
      auto promise = std::make_shared<std::promise<bool>>();
      auto future = promise->get_future();
      mPeerConnection->SetRemoteDescription(
         text, isAnswer ? "answer" : "offer", [promise] { promise->set_value(true); },
         [promise](const portable::string& error) {
            ORVN_STACK_LOG(Orvane::LogLevel::Error, "SetRemoteDescription: " << error.std_string());
            promise->set_value(false);
         });
      return future.get();
   }
   catch (const std::exception& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "Error while setting remote description: " << e.what());
   }
   return false;
}

void LibWebRTCRemoteParticipant::addLocalAudio(bool useAddTrack)
{
   // The flag follows who offers. For our own offer a transceiver is added, which creates the
   // media line and yields sender and receiver at once. For a peer's offer the track goes in with
   // AddTrack, because WebRTC reuses such a transceiver for a line of the remote offer but not one
   // made by AddTransceiver; bindTransceiversFromRemoteOffer collects the parts later.
   const auto& factory = mAdapter.factory();
   auto source = factory->CreateAudioSource(true, true);
   mLocalAudioTrack = factory->CreateAudioTrack(source, kLocalAudioLabel);
   // Failures are not reported: the members stay null and the other methods test them before use.
   if (!mLocalAudioTrack) return;
   mLocalAudioTrack->SetEnabled(true);
   if (useAddTrack)
   {
      mPeerConnection->AddTrack(mLocalAudioTrack, portable::vector<portable::string>());
      return;
   }
   std::vector<libwebrtc::scoped_refptr<libwebrtc::RTCRtpEncodingParameters>> encodings{
      libwebrtc::RTCRtpEncodingParameters::Create()};
   auto init = libwebrtc::RTCRtpTransceiverInit::Create(0, portable::vector<portable::string>(),
                                                        portable::vector(encodings));
   mAudioTransceiver = mPeerConnection->AddTransceiver(mLocalAudioTrack, init);
   if (!mAudioTransceiver) return;
   mAudioTransceiver->ApplyCodecLetters(factory, mMediaSettings.audioCodecs, 1);
   mAudioSender = mAudioTransceiver->Sender();
   mAudioReceiver = mAudioTransceiver->Receiver();
   if (mAudioReceiver)
   {
      // The destructor has to take this observer back before the object goes.
      mAudioReceiver->SetObserver(this);
      // An audio transceiver's receiver carries an audio track, which makes the downcast valid.
      mRemoteAudioTrack = libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack>(
         static_cast<libwebrtc::RTCAudioTrack*>(mAudioReceiver->Track().get()));
   }
}

void LibWebRTCRemoteParticipant::addLocalVideo(bool useAddTrack)
{
   // The shared track is fetched once per call, however often video is added, since the destructor
   // gives back a single use.
   if (!mLocalVideoTrack)
   {
      mLocalVideoTrack = mAdapter.getOrCreateLocalVideoTrack();
      if (!mLocalVideoTrack) return; // no camera: the call goes on without sending video
   }
   if (useAddTrack)
   {
      mPeerConnection->AddTrack(mLocalVideoTrack, portable::vector<portable::string>());
      return;
   }
   auto encoding = libwebrtc::RTCRtpEncodingParameters::Create();
   // From kbit/s to bit/s: 600 becomes 600000. Widening before the multiplication avoids a 32-bit
   // overflow; zero or less sets no limit.
   if (mAdapter.bitrateKbps() > 0) encoding->SetMaxBitrateBps(static_cast<int64_t>(mAdapter.bitrateKbps()) * 1000);
   std::vector<libwebrtc::scoped_refptr<libwebrtc::RTCRtpEncodingParameters>> encodings{encoding};
   auto init = libwebrtc::RTCRtpTransceiverInit::Create(0, portable::vector<portable::string>(),
                                                        portable::vector(encodings));
   mVideoTransceiver = mPeerConnection->AddTransceiver(mLocalVideoTrack, init);
   if (!mVideoTransceiver) return;
   mVideoTransceiver->ApplyCodecLetters(mAdapter.factory(), mMediaSettings.videoCodecs, 2);
   bindRemoteVideoTrack(mVideoTransceiver->Receiver());
}

void LibWebRTCRemoteParticipant::bindRemoteVideoTrack(
   const libwebrtc::scoped_refptr<libwebrtc::RTCRtpReceiver>& receiver)
{
   // Moves the host's renderer from the old remote track to the new one. mRenderer itself is kept,
   // so a renderer set before the track existed is attached here too; detachRendererFromTrack
   // would clear it.
   if (!receiver) return;
   if (mRemoteVideoTrack && mRenderer) mRemoteVideoTrack->RemoveRenderer(mRenderer);
   mRemoteVideoTrack = libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack>(
      static_cast<libwebrtc::RTCVideoTrack*>(receiver->Track().get()));
   LibWebRTCMediaStackAdapter::attachRendererToTrack(mRemoteVideoTrack.get(), mRenderer);
}

void LibWebRTCRemoteParticipant::dropVideoLine()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "video line removed, handle=" << mHandle);
   // Waits for a frame in flight, so none reaches the host after this.
   if (mRemoteVideoTrack && mRenderer) mRemoteVideoTrack->RemoveRenderer(mRenderer);
   // mRenderer and mLocalVideoTrack stay set: if video comes back, bindRemoteVideoTrack attaches
   // the renderer again and addLocalVideo reuses the track. The use of the shared camera track
   // thus lasts until the call is destroyed.
   mRemoteVideoTrack = nullptr;
   // A stopped transceiver is what makes the engine write its line with port 0 in the next
   // description.
   if (mVideoTransceiver) mVideoTransceiver->Stop();
   mVideoTransceiver = nullptr;
}

void LibWebRTCRemoteParticipant::bindTransceiversFromRemoteOffer()
{
   // Useful only after the remote offer has been applied, when the engine has tied our tracks to
   // its lines. A transceiver is recognised by the id of the track its sender carries; lines
   // without a track of ours are left alone.
   const auto transceivers = mPeerConnection->Transceivers();
   const std::string audioId = mLocalAudioTrack ? mLocalAudioTrack->Id().std_string() : std::string();
   const std::string videoId = mLocalVideoTrack ? mLocalVideoTrack->Id().std_string() : std::string();
   for (std::size_t i = 0; i < transceivers.size(); ++i)
   {
      const auto& transceiver = transceivers[i];
      auto sender = transceiver->Sender();
      const std::string id = sender ? sender->TrackId().std_string() : std::string();
      // Also keeps a sender without a track from matching an audioId that is empty because no
      // audio track could be made.
      if (id.empty()) continue;
      if (id == audioId)
      {
         mAudioTransceiver = transceiver;
         transceiver->SetDirection(0);
         transceiver->ApplyCodecLetters(mAdapter.factory(), mMediaSettings.audioCodecs, 1);
         mAudioReceiver = transceiver->Receiver();
         if (mAudioReceiver)
         {
            mAudioReceiver->SetObserver(this);
            mRemoteAudioTrack = libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack>(
               static_cast<libwebrtc::RTCAudioTrack*>(mAudioReceiver->Track().get()));
         }
         mAudioSender = sender;
      }
      else if (!videoId.empty() && id == videoId)
      {
         mVideoTransceiver = transceiver;
         transceiver->SetDirection(0);
         transceiver->ApplyCodecLetters(mAdapter.factory(), mMediaSettings.videoCodecs, 2);
         bindRemoteVideoTrack(transceiver->Receiver());
      }
   }
}

void LibWebRTCRemoteParticipant::getCreatedVideoSenderReceiver()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "try to getCreatedVideoSenderReceiver");
   // For video that joins a running call: takes up the transceiver carrying our video track and
   // leaves audio, direction and codec choice as they are. Without a camera there is nothing to
   // look for.
   if (!mLocalVideoTrack) return;
   const std::string videoId = mLocalVideoTrack->Id().std_string();
   const auto transceivers = mPeerConnection->Transceivers();
   for (std::size_t i = 0; i < transceivers.size(); ++i)
   {
      const auto& transceiver = transceivers[i];
      auto sender = transceiver->Sender();
      if (!sender || sender->TrackId().std_string() != videoId) continue;
      mVideoTransceiver = transceiver;
      bindRemoteVideoTrack(transceiver->Receiver());
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "getCreatedVideoSenderReceiver mid:" << transceiver->Mid().std_string());
      return;
   }
}

void LibWebRTCRemoteParticipant::replacePending(std::unique_ptr<SdpReadyCmd> command)
{
   // Declared outside the locked block on purpose: the old command, with its callback and whatever
   // that holds, is destroyed after mMutex is released. Its callback is not called. Passing null
   // just drops what was pending.
   std::unique_ptr<SdpReadyCmd> old;
   {
      std::lock_guard<std::mutex> lock(mMutex);
      old = std::move(mPendingSdp);
      mPendingSdp = std::move(command);
   }
}

// ---------------------------------------------------------------- offer and answer

void LibWebRTCRemoteParticipant::buildSdpOffer(SdpCallback callback)
{
   // Before anything is created, so that notifications raised by this offer already see the
   // current settings.
   refreshEngineView();
   const bool restart = mMediaSettings.iceRestartRequested;
   // Remembered now because the connection is made below. A new connection or a restart has to
   // wait for candidates, whereas a plain re-offer can go out at once.
   const bool existed = mPeerConnection != nullptr;
   if (!existed)
   {
      if (!createPeerConnection(true))
      {
         callback(false, resip::SdpContents());
         return;
      }
      addLocalAudio(false);
      if (mMediaSettings.videoRequested) addLocalVideo(false);
   }
   if (mAddVideoOnNextOffer) addLocalVideo(false);
   // Removed video keeps its line in place with port 0 (RFC 3264 8.2); the
   // answer tells the host the outcome as for an upgrade.
   if (mRemoveVideoOnNextOffer)
   {
      // Cleared even if there is no video line to remove, so the wish does not carry over to a
      // later offer.
      mRemoveVideoOnNextOffer = false;
      if (existed && mVideoTransceiver)
      {
         dropVideoLine();
         mVideoOfferSent = true;
      }
   }

   // The last argument limits how often an incomplete gathering is tried again: a restart gets two
   // further tries, any other offer fails at the first incomplete one.
   auto command = std::make_unique<SdpReadyCmd>(mConversationManager, mHandle, callback, false, restart ? 2 : 0);
   if (!createOfferPC(*command, restart))
   {
      // Drops an older command as well, so that a late notification cannot send an outdated
      // description.
      replacePending(nullptr);
      callback(false, resip::SdpContents());
      return;
   }
   // The rewriting comes before the engine applies the offer, so that engine and peer work from
   // the same directions, transport profile and feedback.
   const SdpRewriteInputs inputs = rewriteInputs();
   SdpRewriter::applyLibraryMediaDirections(command->sdp, inputs);
   SdpRewriter::applyTransportProfileAndCrypto(command->sdp, inputs);
   SdpRewriter::removeUnsupportedFeedback(command->sdp);
   // A copy, because once the command is pending an engine thread may change it or post it away.
   const resip::SdpContents local = command->sdp;
   // Pending before the engine applies it: its candidates follow at once.
   replacePending(std::move(command));
   if (!setLocalDescriptionPC(local, false))
   {
      callback(false, resip::SdpContents());
      return;
   }
   if (existed && !restart)
   {
      if (mAddVideoOnNextOffer)
      {
         // Waits for the new video line's candidates.
         mAddVideoOnNextOffer = false;
         mVideoOfferSent = true;
         return;
      }
      resip::SdpContents offer;
      {
         // Read under the lock, as notifications work on the pending command. If it has been
         // posted already, the copy from before stands in.
         std::lock_guard<std::mutex> lock(mMutex);
         offer = mPendingSdp ? mPendingSdp->sdp : local;
      }
      prepareLocalSdpForPeer(offer, true);
      // While the call is on local hold our audio track is switched off; the same rule is applied
      // in sdpReady for offers that had to wait.
      if (mLocalAudioTrack) mLocalAudioTrack->SetEnabled(!mLocalHoldAudio);
      callback(true, offer);
      return;
   }
   // On this path the callback has not been called yet: the pending command brings the result
   // through sdpReady once gathering has completed or failed.
   if (mAddVideoOnNextOffer)
   {
      mAddVideoOnNextOffer = false;
      mVideoOfferSent = true;
   }
}

void LibWebRTCRemoteParticipant::prepareRemoteForEngine(resip::SdpContents& remote)
{
   // For a new call this runs before the peer connection is made, so hasPeerConnection is false in
   // these inputs. The steps can throw on a malformed body, and the caller has to catch that.
   const SdpRewriteInputs inputs = rewriteInputs();
   SdpRewriter::removeUnsupportedMedia(remote);
   SdpRewriter::filterRemoteCodecs(remote, inputs);
   SdpRewriter::removeRemoteRtcpMux(remote, inputs);
   if (!mMediaSettings.iceEnabled) IceCandidateBridge::addMissingIceUfrag(remote, iceUfrag());
   SdpRewriter::adjustH264Fmtp(remote, inputs);
}

void LibWebRTCRemoteParticipant::buildSdpAnswer(const resip::SdpContents& remoteOffer, SdpCallback callback)
{
   refreshEngineView();
   resip::SdpContents offer(remoteOffer);
   try
   {
      // Kept as it arrived because the next step may take lines out. An answer must have a line
      // for every line of the offer, in the same order (RFC 3264), and sdpReady restores the
      // missing ones from this copy.
      mRemoteOfferAsSent = std::make_unique<resip::SdpContents>(remoteOffer);
      prepareRemoteForEngine(offer);
      // A negative bitrate is raised to 0 first; cast directly to unsigned it would become an
      // enormous cap.
      SdpRewriter::capVideoBandwidth(offer, static_cast<unsigned long>(std::max(mAdapter.bitrateKbps(), 0)));
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "buildSdpAnswer: remote offer unusable: " << e);
      callback(false, resip::SdpContents());
      return;
   }

   const bool existed = mPeerConnection != nullptr;
   bool videoAdded = false;
   bool videoRemoved = false;
   if (existed)
   {
      // Added means the offer has active video while our last sent description had none. Without
      // an earlier local description it does not count as an upgrade.
      videoAdded = sdpHasActiveVideo(offer) && mLocalSdp && !sdpHasActiveVideo(*mLocalSdp);
      // The peer took the video out (RFC 3264 8.2): the answer refuses the
      // line too and the video stops here.
      if (mVideoTransceiver && !sdpHasActiveVideo(offer))
      {
         // Read before setHasVideo clears it: the host is told of a removal only if the call
         // really had video.
         videoRemoved = hasVideo();
         dropVideoLine();
         mMediaSettings.videoRequested = false;
         setHasVideo(false);
      }
   }
   else
   {
      bool allLinesSecure = false;
      // The order matters: the check fills allLinesSecure, which then decides whether the
      // connection may use SRTP.
      if (!checkSrtpAttributes(offer, allLinesSecure) || !createPeerConnection(allLinesSecure))
      {
         callback(false, resip::SdpContents());
         return;
      }
      // Tracks go in before the remote description is applied, so the engine can tie them to the
      // offered lines.
      addLocalAudio(true);
      if (mMediaSettings.videoRequested && sdpHasActiveVideo(offer))
      {
         addLocalVideo(true);
         setHasVideo(true);
      }
   }
   if (videoAdded)
   {
      // A refused upgrade sets the video lines to port 0 and the call goes on. With videoAdded
      // false again, the answer takes the direct path at the end and does not wait for candidates.
      if (mMediaSettings.upgradeModeRejectVideo || !mMediaSettings.acceptVideoUpgradeAnswer)
      {
         for (auto& medium : offer.session().media())
            if (medium.name() == "video") medium.setPort(0);
         videoAdded = false;
      }
      else
      {
         addLocalVideo(true);
         setHasVideo(true);
         if (mMediaSettings.upgradeModeAcceptMuted) muteCam(true);
      }
   }
   if (!setRemoteDescriptionPC(offer, false))
   {
      callback(false, resip::SdpContents());
      return;
   }
   // Set only after the engine took the description; handleAnswer reads a null here as a call that
   // never had media.
   mEngineRemoteSdp = std::make_unique<resip::SdpContents>(offer);
   if (!existed) bindTransceiversFromRemoteOffer();
   if (videoAdded) getCreatedVideoSenderReceiver();

   auto command = std::make_unique<SdpReadyCmd>(mConversationManager, mHandle, callback, true, 0);
   if (!createAnswerPC(*command))
   {
      replacePending(nullptr);
      callback(false, resip::SdpContents());
      return;
   }
   // An answer that refuses every line (no codec the engine has) is no
   // answer: the engine would gather nothing, and the offer is refused.
   bool anyLine = false;
   for (const auto& medium : command->sdp.session().media()) anyLine = anyLine || medium.port() != 0;
   if (!anyLine)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "createAnswerPC: no media line accepted");
      replacePending(nullptr);
      callback(false, resip::SdpContents());
      return;
   }
   const SdpRewriteInputs inputs = rewriteInputs();
   SdpRewriter::applyLibraryMediaDirections(command->sdp, inputs);
   SdpRewriter::removeUnsupportedFeedback(command->sdp);
   // Copied before the command is handed over, for the same reason as in buildSdpOffer.
   const resip::SdpContents local = command->sdp;
   replacePending(std::move(command));
   if (!setLocalDescriptionPC(local, true))
   {
      callback(false, resip::SdpContents());
      return;
   }
   if (!existed) return; // a new call's answer waits for its candidates
   // The answer stays pending until the new video line has its candidates; only the notice to the
   // host goes out now.
   if (videoAdded)
   {
      mConversationManager.post(std::make_unique<VideoUpgradeNotifCmd>(&mConversationManager, mHandle, true));
      return;
   }
   // Nothing new has to be gathered, so the answer is posted right away. Taking it out under the
   // lock means it is posted once: if a gathering notification was quicker, the pointer is null
   // here.
   std::unique_ptr<SdpReadyCmd> ready;
   {
      std::lock_guard<std::mutex> lock(mMutex);
      ready = std::move(mPendingSdp);
   }
   if (ready) mConversationManager.post(std::move(ready));
   if (videoRemoved)
      mConversationManager.post(std::make_unique<VideoUpgradeNotifCmd>(&mConversationManager, mHandle, false));
}

void LibWebRTCRemoteParticipant::handleAnswer()
{
   if (!mRemoteSdp)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Skip empty remote sdp: " << 0);
      return;
   }
   // In the stable state no offer of ours is open. That happens when an answer from a provisional
   // response is repeated in the 2xx, and the engine would refuse it a second time.
   if (!mPeerConnection || mPeerConnection->SignalingState() == libwebrtc::kSignalingStable)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "handleAnswer skip as pc empty or already in state 'stable'");
      return;
   }
   refreshEngineView();
   // Works on a copy, so mRemoteSdp keeps what the peer sent.
   auto answer = std::make_unique<resip::SdpContents>(*mRemoteSdp);
   try
   {
      const SdpRewriteInputs inputs = rewriteInputs();
      SdpRewriter::removeUnsupportedMedia(*answer);
      SdpRewriter::filterRemoteCodecs(*answer, inputs);
      // Judged after the codec filter, so the flag reflects the video that is left for the engine
      // and not what the peer wrote.
      setHasVideo(sdpHasActiveVideo(*answer));
      SdpRewriter::removeRemoteRtcpMux(*answer, inputs);
      if (!mMediaSettings.iceEnabled) IceCandidateBridge::addMissingIceUfrag(*answer, iceUfrag());
      SdpRewriter::adjustH264Fmtp(*answer, inputs);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "handleAnswer: remote answer unusable: " << e);
      return;
   }
   if (!setRemoteDescriptionPC(*answer, true))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "handleAnswer: engine refused the answer");
      // A new call would look connected without media: end it. An early
      // answer may still be followed by a usable one in the 2xx, and a
      // refused re-offer leaves the earlier media running.
      if (!mEngineRemoteSdp && !mEarlyAnswer) destroyParticipant();
      return;
   }
   mEngineRemoteSdp = std::move(answer);
   // Has to follow the remote description: WebRTC takes no candidates before one is set.
   addRemoteCandidatesWithoutIce(*mEngineRemoteSdp);
}

bool LibWebRTCRemoteParticipant::checkSrtpAttributes(const resip::SdpContents& body, bool& allLinesSecure) const
{
   // Hands the check a plain copy of the settings. Its result for allLinesSecure goes to
   // createPeerConnection for a new call, where false turns SRTP off.
   RemoteSdpCheck::Settings s;
   s.srtpEnabled = mMediaSettings.srtpEnabled;
   s.sdesSrtp = mMediaSettings.sdesSrtp;
   s.dtlsSrtp = mMediaSettings.dtlsSrtp;
   s.audioCodecs = mMediaSettings.audioCodecs;
   s.videoCodecs = mMediaSettings.videoCodecs;
   s.videoRequested = mMediaSettings.videoRequested;
   s.hasPeerConnection = mPeerConnection != nullptr;
   return RemoteSdpCheck::checkSrtpAttributes(body, s, allLinesSecure);
}

bool LibWebRTCRemoteParticipant::canAcceptSdp(const resip::SdpContents& remoteOffer)
{
   // Asks whether an offer could be taken without creating or changing anything. The fields are
   // filled just as in checkSrtpAttributes, so a new setting has to be added in both places or the
   // two may judge the same offer differently.
   RemoteSdpCheck::Settings s;
   s.srtpEnabled = mMediaSettings.srtpEnabled;
   s.sdesSrtp = mMediaSettings.sdesSrtp;
   s.dtlsSrtp = mMediaSettings.dtlsSrtp;
   s.audioCodecs = mMediaSettings.audioCodecs;
   s.videoCodecs = mMediaSettings.videoCodecs;
   s.videoRequested = mMediaSettings.videoRequested;
   s.hasPeerConnection = mPeerConnection != nullptr;
   return RemoteSdpCheck::canAcceptSdp(remoteOffer, s);
}

void LibWebRTCRemoteParticipant::prepareLocalSdpForPeer(resip::SdpContents& body, bool addRemoteCandidates)
{
   // The version is adjusted after the rewriting, so it belongs to the final text, and the result
   // is stored last. That stored copy is what buildSdpAnswer later compares with a new offer to
   // notice added video.
   SdpRewriter::prepareForPeer(body, rewriteInputs());
   // Before the first remote description has been accepted there is nothing to take candidates
   // from, and the step is skipped.
   if (addRemoteCandidates && mEngineRemoteSdp) addRemoteCandidatesWithoutIce(*mEngineRemoteSdp);
   SdpRewriter::keepVersionRising(body, mLastSentVersion);
   setLocalSdp(body);
}

void LibWebRTCRemoteParticipant::sdpReady(SdpReadyCmd& command, SdpCallback& callback)
{
   // A call being ended sends nothing more: its dialog set may already be
   // on its way out, and an INVITE made now would outlive it.
   if (mState == Terminating)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "SdpReadyCmd dropped: call " << mHandle << " is ending");
      return;
   }
   refreshEngineView();
   // Set by gatheringCompleteLocked when the ports never became ready; the callback gets an empty
   // body with the failure.
   if (command.failed)
   {
      callback(false, resip::SdpContents());
      return;
   }
   // Lines the engine never saw are refused in their places.
   if (command.isAnswer && mRemoteOfferAsSent) SdpRewriter::restoreRefusedMedia(command.sdp, *mRemoteOfferAsSent);
   // Remote candidates are added here for answers alone: the offer is already applied by then,
   // while for our own offer handleAnswer does it when the answer arrives.
   prepareLocalSdpForPeer(command.sdp, command.isAnswer);
   // An offer that waited (a first one, an unhold that adds video) sends or
   // stays silent as the hold says.
   if (!command.isAnswer && mLocalAudioTrack) mLocalAudioTrack->SetEnabled(!mLocalHoldAudio);
   callback(true, command.sdp);
}

void LibWebRTCRemoteParticipant::iceConnected() { resetIceRestartFlag(); }

// ---------------------------------------------------------------- engine notifications

void LibWebRTCRemoteParticipant::OnSignalingState(int32_t state)
{
   // Logged and nothing more: handleAnswer asks the connection for its state when it needs it.
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "signalingState changed to: " << state);
}

void LibWebRTCRemoteParticipant::OnRenegotiationNeeded()
{
   // No offer is started from here; offers are made when buildSdpOffer is called.
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "OnRenegotiationNeeded");
}

void LibWebRTCRemoteParticipant::OnIceGatheringState(int32_t state)
{
   // Held through gatheringCompleteLocked, which moves mPendingSdp out and relies on its caller
   // having the lock.
   std::lock_guard<std::mutex> lock(mMutex);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "iceGatheringState changed to: " << state << " cmd:"
                                                                             << static_cast<void*>(mPendingSdp.get()));
   // Completion with nothing pending is normal, for example after an answer in a running call was
   // posted directly.
   if (state != libwebrtc::kIceGatheringComplete || !mPendingSdp) return;
   gatheringCompleteLocked();
}

void LibWebRTCRemoteParticipant::gatheringCompleteLocked()
{
   SdpReadyCmd& command = *mPendingSdp;
   // With ICE the end of gathering is enough. Without it the description must carry usable ports
   // itself, so each needed one is checked first.
   if (mView.rules.iceEnabled || command.allPortsReady(mView.rules))
   {
      // Moving the pointer out leaves mPendingSdp null, so another completion cannot post the same
      // command again. The reference above must not be used after this.
      mConversationManager.post(std::move(mPendingSdp));
      return;
   }
   // Counts this try and compares the count from before it: with a limit of 2, counts 0 and 1
   // start the timer and leave the command pending, and count 2 fails. With a limit of 0 the first
   // incomplete gathering fails.
   const std::int32_t before = command.retries++;
   if (before < command.retryLimit)
   {
      mConversationManager.startCallRenegotiateTimer(mHandle, 1100);
      return;
   }
   // The callback acts on SIP sessions: it runs on the SIP processing thread.
   command.failed = true;
   mConversationManager.post(std::move(mPendingSdp));
}

void LibWebRTCRemoteParticipant::OnIceConnectionState(int32_t state)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "iceConnectionState changed to: " << state);
   // The connected state is passed over, since checks may still be running and the selected pair
   // may still change.
   if (state != libwebrtc::kIceConnectionCompleted) return;
   mConversationManager.post(std::make_unique<IceConnStateCmd>(mConversationManager, mHandle, state));
   std::lock_guard<std::mutex> lock(mMutex);
   // Posted after the state command and moved out, so pairs reported later start a new collection.
   if (mDeferredPairs) mConversationManager.post(std::move(mDeferredPairs));
}

void LibWebRTCRemoteParticipant::OnCandidatePairChanged(const portable::string& localAddress,
                                                        const portable::string& remoteAddress, int32_t component)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "CandidatePairChanged localAddr: " << localAddress.std_string()
                                                                              << " remoteAddr: "
                                                                              << remoteAddress.std_string()
                                                                              << " component:" << component);
   std::lock_guard<std::mutex> lock(mMutex);
   // Pairs matter only to the calling side and only with ICE; others are logged and dropped. The
   // ICE setting is read from mView because this is an engine thread.
   if (!mIsUac || !mView.rules.iceEnabled) return;
   // One command gathers the pairs of all components until ICE completes, so the SIP side handles
   // them together.
   if (!mDeferredPairs) mDeferredPairs = std::make_unique<CandPairChangedCmd>(mConversationManager, mHandle);
   IceCandidateBridge::CandidatePair pair;
   CandPairChangedCmd::splitAddress(localAddress.std_string(), pair.localAddress, pair.localPort);
   CandPairChangedCmd::splitAddress(remoteAddress.std_string(), pair.remoteAddress, pair.remotePort);
   pair.component = component;
   mDeferredPairs->pairs.push_back(std::move(pair));
}

void LibWebRTCRemoteParticipant::OnFirstPacketReceived()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "OnFirstPacketReceived call:" << mHandle);
   // Called directly on the engine's thread, not posted, and without mMutex held.
   mConversationManager.onFirstRtpPacketReceived(mHandle);
}

void LibWebRTCRemoteParticipant::OnDtmfReceived(int32_t tone)
{
   // Like the first-packet report this goes straight to the manager, without a detour through the
   // command queue.
   mConversationManager.onDtmfEvent(mHandle, tone, 0, false);
}

} // namespace recon
