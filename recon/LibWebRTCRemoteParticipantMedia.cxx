// The media participant's candidate handling (local candidates into the
// description for the peer, synthetic candidates for a peer without ICE, the
// selected pairs after ICE) and its smaller controls: DTMF, mute, recording,
// renderer, key frames and statistics.
#include "recon/LibWebRTCRemoteParticipant.hxx"

#include "recon/ConversationManager.hxx"
#include "recon/IceCandidateBridge.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/SdpRewriter.hxx"

#include "logging/Logger.h"
#include "resip/rutil/Timer.hxx"

#include <algorithm>
#include <array>
#include <future>
#include <string_view>

namespace recon
{

namespace
{
// The names a statistics member may have to be written.
bool isStatsMember(std::string_view name)
{
   // The array size is fixed by hand and must match the number of names. With a size too large,
   // the spare entries would be empty strings and an empty name would pass; with one too small the
   // code does not compile.
   static const std::array<std::string_view, 34> kMembers{
      "ssrc",
      "mediaType",
      "jitter",
      "packetsLost",
      "packetsReceived",
      "packetsDiscarded",
      "packetsSent",
      "retransmittedPacketsSent",
      "bytesReceived",
      "headerBytesReceived",
      "bytesSent",
      "headerBytesSent",
      "retransmittedBytesSent",
      "totalSamplesReceived",
      "totalSamplesDuration",
      "fractionLost",
      "roundTripTime",
      "jitterBufferEmittedCount",
      "jitterBufferDelay",
      "jitterBufferMinimumDelay",
      "relativePacketArrivalDelay",
      "targetBitrate",
      "totalPacketSendDelay",
      "nackCount",
      "frameWidth",
      "frameHeight",
      "framesPerSecond",
      "framesDecoded",
      "keyFramesDecoded",
      "framesDropped",
      "framesEncoded",
      "keyFramesEncoded",
      "totalEncodeTime",
      "framesSent"};
   for (std::string_view member : kMembers)
      if (member == name) return true;
   return false;
}

// One report as a JSON object; empty for a type we do not report.
std::string statsObject(const libwebrtc::MediaRTCStats& report)
{
   const std::string type = report.Type().std_string();
   if (type != "outbound-rtp" && type != "inbound-rtp") return {};
   // The type always opens the object, so every member after it can be written with a leading
   // comma and no first-member case is needed.
   std::string out = "{\"type\":\"" + type + "\"";
   const auto members = report.Members();
   for (std::size_t i = 0; i < members.size(); ++i)
   {
      const auto& member = members[i];
      // A member without a value is left out altogether, so a reader of the JSON must expect
      // missing keys, not nulls.
      if (!member || !member->IsDefined()) continue;
      const std::string name = member->Name().std_string();
      if (!isStatsMember(name)) continue;
      out += ",\"" + name + "\":";
      if (member->IsString()) out += "\"" + member->ValueText().std_string() + "\"";
      else out += member->ValueText().std_string();
   }
   return out + "}";
}
} // namespace

// ---------------------------------------------------------------- local candidates

void LibWebRTCRemoteParticipant::OnIceCandidate(libwebrtc::scoped_refptr<libwebrtc::IceCandidate> candidate)
{
   if (!candidate) return;
   const std::string text = candidate->Text().std_string();
   const std::int32_t index = candidate->MLineIndex();
   ORVN_STACK_LOG(Orvane::LogLevel::Trace, "OnIceCandidate:" << text << " mlineIdx:" << index);
   // Held to the end of the method, because the description being written belongs to the SIP
   // processing thread as well and the two Locked helpers reached from here expect the mutex to be
   // taken already.
   std::lock_guard<std::mutex> lock(mMutex);
   // Collected before the check for a pending description, so candidates that come while nothing
   // is waiting are kept too. Just the calling side with ICE collects them;
   // applySelectedCandidatePair reads them when it builds the follow-up offer.
   if (mView.rules.iceEnabled && mIsUac)
   {
      IceCandidateBridge::GatheredCandidate gathered{index, IceCandidateBridge::candidateAttributeValue(text)};
      // A restart keeps the sockets: the same candidates come again.
      if (std::none_of(mGatheredCandidates.begin(), mGatheredCandidates.end(), [&](const auto& g) {
             return g.lineIndex == gathered.lineIndex && g.value == gathered.value;
          }))
         mGatheredCandidates.push_back(std::move(gathered));
   }
   if (!mPendingSdp) return;
   try
   {
      // Stack exceptions from working on the description end here instead of unwinding into the
      // engine's thread. The candidate is then skipped and the description stays pending.
      writeCandidateLocked(text, index);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "OnIceCandidate: not written: " << e);
   }
}

void LibWebRTCRemoteParticipant::writeCandidateLocked(const std::string& text, int index)
{
   // Filled from the view guarded by the mutex, not from the media settings, since this runs on an
   // engine thread and those settings belong to the SIP processing thread.
   IceCandidateBridge::LocalCandidateContext context;
   context.iceEnabled = mView.rules.iceEnabled;
   context.stunServerSet = mView.rules.stunServerSet;
   context.turnServerSet = mView.rules.turnServerSet;
   context.preferredLocalIp = mView.preferredLocalIp;
   context.publicSrflxAddress = mView.publicSrflxAddress;
   SdpReadyCmd& command = *mPendingSdp;
   const auto result = IceCandidateBridge::placeLocalCandidate(command.sdp, index, text, context, command.portStates);
   if (!result.parsed || !result.kept) return;
   // What one candidate teaches is used by the next: this address goes back in through the context
   // above, and the network id below later goes into the candidates made for a peer without ICE.
   if (result.publicSrflxAddress) mView.publicSrflxAddress = *result.publicSrflxAddress;
   if (result.preferredNetworkId) mView.preferredLocalNetworkId = *result.preferredNetworkId;
   // Tested after each kept candidate, so the description can leave as soon as its ports are
   // known, without waiting for the engine to report the end of gathering.
   if (command.allPortsReady(mView.rules))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "allPortsReady");
      // This may hand on or drop the pending command, so the reference to it must not be used
      // afterwards.
      gatheringCompleteLocked();
   }
}

// ---------------------------------------------------------------- peers without ICE

void LibWebRTCRemoteParticipant::addRemoteCandidatesWithoutIce(const resip::SdpContents& remote)
{
   if (mMediaSettings.iceEnabled || !mPeerConnection) return;
   std::string ufrag, networkId;
   {
      // Copied in a scope of their own so that the mutex is free again before AddCandidate. The
      // engine's notifications take the same mutex, and holding it across the call could deadlock.
      std::lock_guard<std::mutex> lock(mMutex);
      ufrag = mIceUfrag;
      networkId = mView.preferredLocalNetworkId;
   }
   for (const auto& candidate :
        IceCandidateBridge::remoteCandidatesWithoutIce(remote, mMediaSettings.turnServerSet, ufrag, networkId))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Trace, "addRemoteCandidate: " << candidate.address << ":" << candidate.port
                                                                     << " mid: " << candidate.mid);
      mPeerConnection->AddCandidate(candidate.mid, candidate.lineIndex, candidate.text);
   }
}

void LibWebRTCRemoteParticipant::addRemoteCandidate(const std::string& mid, const std::string& address, int port,
                                                    int lineIndex, bool isRtp)
{
   const std::string midText = mid.empty() ? std::to_string(lineIndex) : mid;
   std::string ufrag, networkId;
   {
      std::lock_guard<std::mutex> lock(mMutex);
      ufrag = mIceUfrag;
      networkId = mView.preferredLocalNetworkId;
   }
   // ICE numbers the components of a stream: 1 is RTP, 2 is RTCP.
   const std::string text = IceCandidateBridge::syntheticCandidate(isRtp ? 1 : 2, address, port,
                                                                    mMediaSettings.turnServerSet, ufrag, networkId);
   ORVN_STACK_LOG(Orvane::LogLevel::Trace, "addRemoteCandidate: " << address << ":" << port << " mid: " << midText);
   mPeerConnection->AddCandidate(midText, lineIndex, text);
}

// ---------------------------------------------------------------- ICE

void LibWebRTCRemoteParticipant::applySelectedCandidatePair(const CandPairChangedCmd& command)
{
   if (!mLocalSdp || !mMediaSettings.iceEnabled) return;
   // The rewriting is done on a copy, so the stored local description is not altered by these
   // steps.
   resip::SdpContents offer(*mLocalSdp);
   std::vector<IceCandidateBridge::GatheredCandidate> gathered;
   {
      // Engine threads may still be adding candidates, hence a snapshot rather than a reference.
      std::lock_guard<std::mutex> lock(mMutex);
      gathered = mGatheredCandidates;
   }
   IceCandidateBridge::applySelectedPairs(offer, command.pairs, resip::Timer::getTimeMicroSec(), gathered);
   // Comes after the rewriting and right before sending: a peer may treat an offer whose origin
   // version has not risen as unchanged and ignore the new addresses.
   SdpRewriter::keepVersionRising(offer, mLastSentVersion);
   provideLocalOffer(offer, mInviteSessionHandle, false);
}

void LibWebRTCRemoteParticipant::renegotiateTimerTick()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "renegotiateTimerTick");
   reIce();
}

// ---------------------------------------------------------------- controls

void LibWebRTCRemoteParticipant::sendDtmfAsRtp(const std::string& digits, std::int32_t durationMs,
                                               std::int32_t gapMs)
{
   // Without an audio sender the digits are dropped silently; a warning is logged only when the
   // engine refuses the tones.
   if (!mAudioSender) return;
   auto sender = mAudioSender->DtmfSender();
   if (sender && !sender->InsertTones(digits, durationMs, gapMs))
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "DTMF over RTP refused by the media engine, call " << mHandle);
}

void LibWebRTCRemoteParticipant::muteMic(bool mute)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "muteMic for call: " << mHandle << " muteFlag: " << (mute ? 1 : 0));
   mAdapter.muteMic(mHandle, mute);
}

void LibWebRTCRemoteParticipant::muteCam(bool mute)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "muteCam for call: " << mHandle << " muteFlag: " << (mute ? 1 : 0));
   // Unlike the microphone, which the adapter mutes by call handle, the camera is muted on this
   // call's own track. Without a local video track the request has no effect and is not remembered
   // here.
   if (mLocalVideoTrack) mLocalVideoTrack->SetEnabled(!mute);
}

bool LibWebRTCRemoteParticipant::onMediaControlEvent()
{
   const std::uint64_t now = resip::Timer::getTimeMs();
   // The comparison is strict: after a request at 5000 ms, one at 6000 is rejected and one at 6001
   // passes. A rejected request leaves the time untouched, so frequent requests cannot push the
   // next key frame back.
   if (mVideoTransceiver && mLastKeyFrameMs + 1000 < now)
   {
      if (auto sender = mVideoTransceiver->Sender()) sender->RequestKeyFrame();
      mLastKeyFrameMs = now;
      return true;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "rejecting MediaControlEvent");
   return false;
}

void LibWebRTCRemoteParticipant::recordCall(const std::string& path)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "rec call: " << mHandle << " path: " << path);
   // Records what the peer sends, not the local microphone; before the remote track exists nothing
   // is started.
   if (mRemoteAudioTrack) mRemoteAudioTrack->Record(path);
}

void LibWebRTCRemoteParticipant::setExternalRenderer(IRtcRenderer* renderer, bool)
{
   LibWebRTCMediaStackAdapter::replaceRendererOnTrack(mRemoteVideoTrack.get(), mRenderer, renderer);
}

std::string LibWebRTCRemoteParticipant::getCallStats()
{
   // Stays empty when no statistics could be had, which differs from "[]", the result when the
   // engine answered but no report was of a kind we write.
   std::string text;
   collectCallStats(&text);
   return text;
}

std::string LibWebRTCRemoteParticipant::formatStatsJson(
   const portable::vector<libwebrtc::scoped_refptr<libwebrtc::MediaRTCStats>>& reports)
{
   std::string out = "[";
   for (std::size_t i = 0; i < reports.size(); ++i)
   {
      if (!reports[i]) continue;
      const std::string object = statsObject(*reports[i]);
      if (!object.empty()) out += object + ",";
   }
   // Each object was added with a comma behind it, so the last comma is turned into the closing
   // bracket: "[{A},{B}," becomes "[{A},{B}]". A length of 1 means that only the opening bracket
   // is there.
   if (out.size() > 1) out.back() = ']';
   else out += "]";
   return out;
}

void LibWebRTCRemoteParticipant::collectCallStats(std::string* output)
{
   // In any of these states the output is left as it was and the engine is not asked.
   if (!mPeerConnection || !mPeerConnection->IsInitialized() || !mAudioReceiver || !mAudioSender ||
       mPeerConnection->SignalingState() != libwebrtc::kSignalingStable)
      return;
   // A null output means the reports go to the log, so the query is skipped when that log level is
   // off.
   if (!output && !Orvane::stackLogLevelEnabled(Orvane::LogLevel::Info)) return;
   // The engine's callable fills the shared text; we read it only once the
   // promise says it is done.
   auto text = std::make_shared<std::string>();
   // Shared because both callables need the same promise, and a promise itself cannot be copied
   // into them.
   auto promise = std::make_shared<std::promise<bool>>();
   auto future = promise->get_future();
   // Copied so that the callables do not need to capture this participant.
   const ParticipantHandle handle = mHandle;
   const bool toLog = output == nullptr;
   mPeerConnection->GetStats(
      [text, promise, handle, toLog](const portable::vector<libwebrtc::scoped_refptr<libwebrtc::MediaRTCStats>>& reports) {
         if (toLog)
         {
            for (std::size_t i = 0; i < reports.size(); ++i)
            {
               if (!reports[i]) continue;
               const std::string object = statsObject(*reports[i]);
               if (!object.empty())
                  ORVN_STACK_LOG(Orvane::LogLevel::Info, "Call " << handle << " report: " << object);
            }
         }
         else
         {
            *text = formatStatsJson(reports);
         }
         // Set last: the promise is what makes the finished text visible to the waiting thread.
         promise->set_value(true);
      },
      [promise](const portable::string& error) {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Can't get call stats: " << error.std_string());
         promise->set_value(false);
      });
   // Blocks the caller until one of the callables has run, in log mode too, so this must not run
   // on the thread that the engine uses for them. After an error the output keeps its old content.
   if (future.get() && output) *output = std::move(*text);
}

} // namespace recon
