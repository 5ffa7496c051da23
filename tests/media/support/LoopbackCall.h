// Two engines in one process calling each other on 127.0.0.1 through real
// peer connections and media lines, with the descriptions rewritten the way
// the system rewrites them for a peer without ICE: the first descriptions'
// placeholders become the loopback candidates, and the ICE and rtcp-mux
// lines go. Side A offers, side B answers.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "libwebrtc.h"
#include "rtc_audio_player.h"
#include "rtc_audio_track.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_config.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_transceiver.h"

namespace orvane::mediatest {

// The notifications of one side's peer connection and receiver.
class CallEvents : public libwebrtc::RTCPeerConnectionObserver, public libwebrtc::RTCRtpReceiverObserver {
 public:
  void OnSignalingState(int32_t) override {}
  void OnIceGatheringState(int32_t state) override;
  void OnIceConnectionState(int32_t state) override;
  void OnIceCandidate(libwebrtc::scoped_refptr<libwebrtc::IceCandidate> candidate) override;
  void OnRenegotiationNeeded() override {}
  void OnCandidatePairChanged(const portable::string&, const portable::string&, int32_t) override {}
  void OnFirstPacketReceived() override;
  void OnDtmfReceived(int32_t tone) override;

  // Each waits with a watchdog of a few seconds.
  bool waitGathered(int times = 1);
  bool waitDtmf(std::size_t count);
  bool waitFirstPacket();
  // Until `state` has been reported `times` times.
  bool waitConnectionState(int state, int times = 1);
  std::vector<int> connectionStates() const;

  int firstPackets() const;
  std::vector<int> dtmf() const;
  std::vector<std::string> candidates() const;
  int connectionState() const;

 private:
  bool wait(const std::function<bool()>& done);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int gathered_ = 0;
  int connection_ = 0;
  std::vector<int> connectionStates_;
  int firstPackets_ = 0;
  std::vector<int> dtmf_;
  std::vector<std::string> candidates_;
};

struct CallSide {
  uint32_t handle = 0;
  libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnectionFactory> factory;
  libwebrtc::scoped_refptr<libwebrtc::RTCAudioPlayer> player;
  libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnection> pc;
  libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack> track;
  libwebrtc::scoped_refptr<libwebrtc::RTCRtpTransceiver> transceiver;
  CallEvents events;
  // The last description this side sent to the other, as it went.
  std::string wire;

  // The RTP (component 1) or RTCP port of the loopback candidate, and its network-id.
  int loopbackPort(int component) const;
  std::string loopbackNetworkId() const;
};

// Blocking wrappers: each waits for the one callable; `ok` false carries
// the reason in `sdp`.
struct SdpResult {
  bool ok = false;
  std::string sdp;
};
SdpResult createOffer(libwebrtc::RTCPeerConnection* pc, bool iceRestart = false);
SdpResult createAnswer(libwebrtc::RTCPeerConnection* pc);
SdpResult setLocal(libwebrtc::RTCPeerConnection* pc, const std::string& sdp, const char* type);
SdpResult setRemote(libwebrtc::RTCPeerConnection* pc, const std::string& sdp, const char* type);

// type -> member name -> value text ("" when undefined).
using Stats = std::map<std::string, std::map<std::string, std::string>>;
Stats getStats(libwebrtc::RTCPeerConnection* pc);
uint64_t statNumber(const Stats& stats, const std::string& type, const std::string& member);

class LoopbackCall : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes both peer connections with these settings (SRTP mode, the AES-32
  // switch) and their tracks.
  void makeCall(int32_t srtpMode = 0, bool aes32 = false);
  // The first offer and answer.
  void connect();
  // Changes each offer A creates before A applies it, as the system
  // rewrites crypto lines.
  std::function<std::string(std::string)> rewriteOffer;
  // Changes B's answer on its way to A (as an attacker on the path would).
  std::function<std::string(std::string)> tamperAnswer;
  // The system's road for a peer without ICE on an ICE-off account: the
  // descriptions keep a=ice-ufrag without a=ice-pwd, and each side gets the
  // synthetic candidates that force its pair.
  bool forcedPair = false;
  // The system's road with ICE on: credentials and rtcp-mux stay, and the
  // loopback candidates of the current credentials go into the description
  // (only those, so that the checks stay on 127.0.0.1).
  bool ice = false;
  // With `ice`: the type of the candidates the descriptions carry.
  std::string wireCandidateType = "host";
  // Changes each side's configuration before its peer connection is made.
  std::function<void(libwebrtc::PeerConnectionConfig&)> configure;
  // Like `reoffer`, with ICE restart asked for.
  void restartIce();
  // The codec letters both sides apply to their audio transceiver; empty: all.
  std::string codecLetters;
  // A re-offer from A whose direction line the system replaced.
  void reoffer(const std::string& direction);

  // The system's rewrite for a peer without ICE.
  std::string toWire(const std::string& sdp, const CallSide& side) const;
  void addSyntheticCandidates(CallSide& to, const CallSide& from);

  // Received audio of a side, collected until the 1 kHz tone is there
  // (`present`) or has been gone for 200 ms; false at the watchdog.
  bool waitTone(CallSide& side, bool present);

  CallSide a;
  CallSide b;
};

} // namespace orvane::mediatest
