// The media participant's candidate handling (local candidates into the
// description for the peer, synthetic candidates for a peer without ICE, the
// selected pairs after ICE) and its smaller controls: DTMF, mute, recording,
// renderer, key frames and statistics.
#include "recon/LibWebRTCRemoteParticipant.hxx"

#include "recon/ConversationManager.hxx"
#include "recon/IceCandidateBridge.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "sdp/SdpCandidate.hxx"
#include "sdp/SdpConverter.hxx"

#include "logging/Logger.h"
#include "resip/rutil/Timer.hxx"

#include <array>
#include <future>
#include <string_view>

namespace recon
{

namespace
{
bool isIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// Two address texts name the same address (brackets and an IPv6 zone left
// aside); never a partial match, so 10.0.0.1 is not 10.0.0.11.
bool sameAddress(std::string a, std::string b)
{
   const auto plain = [](std::string& t) {
      if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
      if (const auto zone = t.find('%'); zone != std::string::npos) t.resize(zone);
   };
   plain(a);
   plain(b);
   return !a.empty() && a == b;
}

// The names a statistics member may have to be written.
bool isStatsMember(std::string_view name)
{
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
   std::string out = "{\"type\":\"" + type + "\"";
   const auto members = report.Members();
   for (std::size_t i = 0; i < members.size(); ++i)
   {
      const auto& member = members[i];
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
   std::lock_guard<std::mutex> lock(mMutex);
   if (!mPendingSdp) return;
   try
   {
      writeCandidateLocked(text, index);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "OnIceCandidate: not written: " << e);
   }
}

void LibWebRTCRemoteParticipant::writeCandidateLocked(const std::string& text, std::int32_t index)
{
   sdpcontainer::SdpCandidate candidate;
   if (!sdpcontainer::SdpConverter::parseCandidateValue(text.data(), text.size(), candidate)) return;
   using Type = sdpcontainer::SdpCandidate::CandidateType;
   const PortRules& rules = mView.rules;
   if (!rules.iceEnabled)
   {
      if (!rules.stunServerSet && candidate.candidateType() == Type::Srflx && !mView.preferredLocalIp.empty() &&
          sameAddress(candidate.relatedAddress(), mView.preferredLocalIp))
         mView.publicSrflxAddress = candidate.connectionAddress();
      if (rules.stunServerSet && candidate.candidateType() != Type::Srflx) return;
      if (rules.turnServerSet && candidate.candidateType() != Type::Relay) return;
   }
   SdpReadyCmd& command = *mPendingSdp;
   auto& media = command.sdp.session().media();
   if (index >= 0 && static_cast<std::size_t>(index) < media.size())
   {
      auto medium = media.begin();
      std::advance(medium, index);
      PortState& state = command.portStates[index];
      const std::string& address = candidate.connectionAddress();
      const std::string port = std::to_string(candidate.port());
      const std::uint32_t component = candidate.id();
      if (state.rtpMissing || state.rtcpMissing)
      {
         const bool onPreferredNetwork = IceCandidateBridge::candidateMatchesAddress(text, mView.preferredLocalIp) ||
                                         IceCandidateBridge::candidateMatchesAddress(text, mView.publicSrflxAddress);
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "addr:" << address << ":" << port
                                                        << (onPreferredNetwork ? " setPrefferedLocalNetId:"
                                                                               : " skipNetId:")
                                                        << candidate.networkId());
         if (onPreferredNetwork) mView.preferredLocalNetworkId = candidate.networkId();
         const char* family = isIpv6(address) ? " IN IP6 " : " IN IP4 ";
         if (component == 2 && state.rtcpMissing && onPreferredNetwork)
         {
            medium->clearAttribute("rtcp");
            medium->addAttribute("rtcp", resip::Data(port + family + address));
            state.rtcpMissing = false;
         }
         if (component == 1 && state.rtpMissing && onPreferredNetwork)
         {
            medium->clearConnections();
            medium->addConnection(resip::SdpContents::Session::Connection(
               isIpv6(address) ? resip::SdpContents::IP6 : resip::SdpContents::IP4, resip::Data(address)));
            medium->setPort(candidate.port());
            state.rtpMissing = false;
         }
      }
      if (rules.iceEnabled)
      {
         if (candidate.candidateType() == Type::Srflx) (component == 1 ? state.srflxRtp : state.srflxRtcp) = true;
         if (candidate.candidateType() == Type::Relay) (component == 1 ? state.relayRtp : state.relayRtcp) = true;
         std::string value = text.rfind("candidate:", 0) == 0 ? text.substr(10) : text;
         if (const auto generation = value.find(" generation"); generation != std::string::npos)
            value.resize(generation);
         medium->addAttribute("candidate", resip::Data(value));
      }
   }
   if (command.allPortsReady(rules))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "allPortsReady");
      gatheringCompleteLocked();
   }
}

// ---------------------------------------------------------------- peers without ICE

void LibWebRTCRemoteParticipant::addRemoteCandidatesWithoutIce(const resip::SdpContents& remote)
{
   if (mMediaSettings.iceEnabled || !mPeerConnection) return;
   std::unique_ptr<sdpcontainer::Sdp> model;
   try
   {
      model = sdpcontainer::SdpConverter::createSdpFromSdpContents(remote);
   }
   catch (const resip::BaseException& e)
   {
      // A peer's text we cannot read gives no candidates; the call goes on.
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "addRemoteCandidatesWithoutIce: remote description unusable: " << e);
      return;
   }
   if (!model) return;
   const auto& media = remote.session().media();
   auto medium = media.begin();
   int index = 0;
   for (const auto& line : model->mediaLines())
   {
      std::string mid;
      if (medium != media.end())
      {
         const auto& mids = medium->getValues("mid");
         if (!mids.empty()) mid = mids.front().str();
         ++medium;
      }
      if (!line || line->connections().empty()) continue;
      const auto& rtp = line->connections().front();
      addRemoteCandidate(mid, rtp.address, static_cast<int>(rtp.port), index, true);
      if (!line->rtcpConnections().empty())
      {
         const auto& rtcp = line->rtcpConnections().front();
         addRemoteCandidate(mid, rtcp.address.empty() ? rtp.address : rtcp.address, static_cast<int>(rtcp.port),
                            index, false);
      }
      else
      {
         addRemoteCandidate(mid, rtp.address, static_cast<int>(rtp.port) + 1, index, false);
      }
      ++index;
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
   const std::string text = IceCandidateBridge::syntheticCandidate(isRtp ? 1 : 2, address, port,
                                                                    mMediaSettings.turnServerSet, ufrag, networkId);
   ORVN_STACK_LOG(Orvane::LogLevel::Trace, "addRemoteCandidate: " << address << ":" << port << " mid: " << midText);
   mPeerConnection->AddCandidate(midText, lineIndex, text);
}

// ---------------------------------------------------------------- ICE

void LibWebRTCRemoteParticipant::applySelectedCandidatePair(const CandPairChangedCmd& command)
{
   if (!mLocalSdp || !mMediaSettings.iceEnabled) return;
   resip::SdpContents offer(*mLocalSdp);
   offer.session().origin().setVersion(resip::Timer::getTimeMicroSec());
   for (auto& medium : offer.session().media())
   {
      const std::list<resip::Data> values = medium.getValues("candidate");
      medium.clearAttribute("candidate");
      std::string rtp, rtcp;
      for (const resip::Data& value : values)
      {
         std::string address;
         int port = 0;
         int component = 0;
         if (!IceCandidateBridge::parseCandidateAddress(value.str(), address, port, component)) continue;
         const auto pair = command.find(address, std::to_string(port), component);
         if (pair.component == 0) continue;
         medium.addAttribute("candidate", value);
         (component == 1 ? rtp : rtcp) =
            std::to_string(component) + " " + pair.remoteAddress + " " + pair.remotePort;
      }
      medium.clearAttribute("remote-candidates");
      medium.addAttribute("remote-candidates", resip::Data(rtcp.empty() ? rtp : rtp + " " + rtcp));
   }
   raiseVersion(offer);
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
   if (mLocalVideoTrack) mLocalVideoTrack->SetEnabled(!mute);
}

bool LibWebRTCRemoteParticipant::onMediaControlEvent()
{
   const std::uint64_t now = resip::Timer::getTimeMs();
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
   if (mRemoteAudioTrack) mRemoteAudioTrack->Record(path);
}

void LibWebRTCRemoteParticipant::setExternalRenderer(IRtcRenderer* renderer, bool)
{
   LibWebRTCMediaStackAdapter::replaceRendererOnTrack(mRemoteVideoTrack.get(), mRenderer, renderer);
}

std::string LibWebRTCRemoteParticipant::getCallStats()
{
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
   if (out.size() > 1) out.back() = ']';
   else out += "]";
   return out;
}

void LibWebRTCRemoteParticipant::collectCallStats(std::string* output)
{
   if (!mPeerConnection || !mPeerConnection->IsInitialized() || !mAudioReceiver || !mAudioSender ||
       mPeerConnection->SignalingState() != libwebrtc::kSignalingStable)
      return;
   if (!output && !Orvane::stackLogLevelEnabled(Orvane::LogLevel::Info)) return;
   // The engine's callable fills the shared text; we read it only once the
   // promise says it is done.
   auto text = std::make_shared<std::string>();
   auto promise = std::make_shared<std::promise<bool>>();
   auto future = promise->get_future();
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
         promise->set_value(true);
      },
      [promise](const portable::string& error) {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Can't get call stats: " << error.std_string());
         promise->set_value(false);
      });
   if (future.get() && output) *output = std::move(*text);
}

} // namespace recon
