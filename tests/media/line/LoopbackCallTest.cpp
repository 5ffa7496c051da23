// Two engines calling each other on loopback through real media lines: RTP
// with G.711, hold, RFC 4733 digits and SDES-SRTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "orvane_media_testing.h"
#include "rtc_dtmf_sender.h"
#include "rtc_rtp_sender.h"
#include "rtp/G711.h"
#include "support/AudioHelpers.h"
#include "support/LoopbackCall.h"
#include "support/Coturn.h"
#include "support/LoopbackSocket.h"
#include "support/TempDir.h"

namespace lw = libwebrtc;
using namespace orvane::mediatest;

namespace {

int mediaPort(const std::string& sdp) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(sdp, m, std::regex("m=audio (\\d+) ")));
  return m.empty() ? 0 : std::stoi(m[1]);
}

// The RTP packets among captured datagrams with this payload type.
std::vector<std::vector<uint8_t>> rtpWithType(const std::vector<std::vector<uint8_t>>& packets, int payloadType) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : packets) {
    if (p.size() >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7f) == payloadType) out.push_back(p);
  }
  return out;
}

} // namespace

TEST_F(LoopbackCall, ToneFlowsBothGetTheFirstPacketAndHoldStopsIt) {
  makeCall();
  connect();
  for (const auto& sdp : {a.wire, b.wire}) {
    EXPECT_NE(sdp.find("RTP/AVP"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=crypto"), std::string::npos) << sdp;
  }
  EXPECT_TRUE(a.events.waitFirstPacket());
  EXPECT_TRUE(b.events.waitFirstPacket());
  EXPECT_TRUE(waitTone(b, true));

  // A holds with "inactive": B hears nothing, and its counter stands still.
  reoffer("inactive");
  EXPECT_TRUE(waitTone(b, false));
  const uint64_t held = statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsReceived");
  EXPECT_GT(held, 0u);
  EXPECT_TRUE(waitTone(b, false));
  EXPECT_EQ(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsReceived"), held);

  reoffer("sendrecv");
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_GT(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsReceived"), held);

  // A disabled local track sends nothing either.
  a.track->SetEnabled(false);
  EXPECT_TRUE(waitTone(b, false));
  a.track->SetEnabled(true);
  EXPECT_TRUE(waitTone(b, true));

  // One first-packet report each, for the whole call.
  EXPECT_EQ(a.events.firstPackets(), 1);
  EXPECT_EQ(b.events.firstPackets(), 1);
  EXPECT_EQ(a.events.connectionState(), 3);
}

// The main road: no ICE checks, pairs forced by the synthetic candidates.
TEST_F(LoopbackCall, ForcedPairCarriesTheTone) {
  forcedPair = true;
  makeCall();
  connect();
  EXPECT_NE(a.wire.find("a=ice-ufrag:"), std::string::npos);
  EXPECT_EQ(a.wire.find("a=ice-pwd:"), std::string::npos);
  EXPECT_TRUE(b.events.waitFirstPacket());
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_TRUE(a.events.waitFirstPacket());
}

TEST_F(LoopbackCall, DigitsArriveAsTelephoneEvents) {
  makeCall();
  connect();
  ASSERT_TRUE(b.events.waitFirstPacket());
  auto dtmf = a.transceiver->Sender()->DtmfSender();
  ASSERT_TRUE(dtmf->CanInsertDtmf());
  ASSERT_TRUE(dtmf->InsertTones("12#", 100, 70));
  ASSERT_TRUE(b.events.waitDtmf(3));
  EXPECT_EQ(b.events.dtmf(), (std::vector<int>{1, 2, 11}));
}

TEST_F(LoopbackCall, RemoteTrackRecordsWhatItReceives) {
  makeCall();
  connect();
  ASSERT_TRUE(waitTone(b, true));
  orvane::testsupport::TempDir dir{"orvane-line"};
  const std::string path = (dir / "remote.mp3").string();
  auto remote = lw::scoped_refptr<lw::RTCAudioTrack>(
      static_cast<lw::RTCAudioTrack*>(b.transceiver->Receiver()->Track().get()));
  ASSERT_TRUE(remote->Record(path));
  // The audio clock runs in real time; half a second is plenty.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(remote->Record(""));  // finishes the file
  const auto mp3 = decodeMp3File(path);
  ASSERT_TRUE(mp3.ok);
  ASSERT_GT(mp3.samples.size(), static_cast<std::size_t>(mp3.rate / 5));
  EXPECT_GT(tonePower(mp3.samples, static_cast<int>(mp3.rate), 1000), 0.005);

  // Local tracks are recorded through the player, not the track.
  EXPECT_FALSE(a.track->Record((dir / "local.mp3").string()));
}

// The account's default letters put Opus first: both sides send it at
// 48 kHz, and digits go as telephone-event on the same clock.
TEST_F(LoopbackCall, OpusIsNegotiatedFirstAndCarriesToneAndDigits) {
  codecLetters = "AFGH";
  makeCall();
  lw::testing::CaptureReceivedPackets(b.factory.get(), b.handle, true);
  connect();
  EXPECT_NE(a.wire.find("m=audio " + std::to_string(mediaPort(a.wire)) + " RTP/AVP 111 0 8 101 110"),
            std::string::npos)
      << a.wire;
  EXPECT_NE(a.wire.find("a=rtpmap:111 opus/48000/2"), std::string::npos);
  EXPECT_NE(a.wire.find("a=fmtp:111 minptime=10;useinbandfec=1"), std::string::npos);
  EXPECT_NE(b.wire.find("a=rtpmap:111 opus/48000/2"), std::string::npos) << b.wire;
  EXPECT_NE(b.wire.find("a=rtpmap:110 telephone-event/48000"), std::string::npos) << b.wire;
  EXPECT_TRUE(b.events.waitFirstPacket());
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_FALSE(rtpWithType(lw::testing::TakeReceivedPackets(b.factory.get(), b.handle), 111).empty());

  ASSERT_TRUE(a.transceiver->Sender()->DtmfSender()->InsertTones("5", 100, 70));
  ASSERT_TRUE(b.events.waitDtmf(1));
  EXPECT_EQ(b.events.dtmf(), (std::vector<int>{5}));
  EXPECT_GT(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsReceived"), 0u);
}

struct SrtpCase {
  const char* suite;
  bool aes32;
  std::size_t tagSize;
};

class LoopbackSrtpCall : public LoopbackCall, public ::testing::WithParamInterface<SrtpCase> {};

TEST_P(LoopbackSrtpCall, AudioFlowsEncryptedTamperedPacketsAreDroppedAndHoldKeepsTheContext) {
  const SrtpCase& c = GetParam();
  makeCall(1, c.aes32);
  lw::testing::CaptureReceivedPackets(b.factory.get(), b.handle, true);
  // The system's crypto lines: in the 32-bit case only tag 2 stays, in
  // every offer (another suite would re-key).
  rewriteOffer = [&](std::string offer) {
    if (c.aes32) offer = std::regex_replace(offer, std::regex("a=crypto:1 [^\r\n]*\r?\n"), "");
    return offer;
  };
  connect();
  EXPECT_NE(b.wire.find(std::string("a=crypto:") + (c.aes32 ? "2 " : "1 ") + c.suite), std::string::npos) << b.wire;
  EXPECT_TRUE(a.events.waitFirstPacket());
  EXPECT_TRUE(b.events.waitFirstPacket());
  ASSERT_TRUE(waitTone(b, true));

  // On the wire the payload is no G.711 of the tone: it carries no tone.
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 200 && packets.size() < 25; ++i) {
    auto more = rtpWithType(lw::testing::TakeReceivedPackets(b.factory.get(), b.handle), 0);
    packets.insert(packets.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(packets.size(), 25u);
  std::vector<int16_t> wire;
  for (const auto& p : packets) {
    ASSERT_EQ(p.size(), 12u + 160u + c.tagSize);
    for (std::size_t i = 12; i < 12 + 160; ++i) wire.push_back(lw::rtp::G711::decodeMuLaw(p[i]));
  }
  EXPECT_LT(tonePower(wire, 8000, 1000), 1e-3);

  // A tampered packet and a replayed one are dropped and counted.
  const uint64_t discarded = statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsDiscarded");
  std::vector<uint8_t> tampered = packets.back();
  tampered[40] ^= 0x5a;
  orvane::testsupport::LoopbackSocket attacker;
  const int port = mediaPort(b.wire);
  attacker.sendTo(port, std::string(tampered.begin(), tampered.end()));
  attacker.sendTo(port, std::string(packets.back().begin(), packets.back().end()));
  for (int i = 0; i < 100; ++i) {
    if (statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsDiscarded") >= discarded + 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsDiscarded"), discarded + 2);

  // Hold and resume re-offer the same keys: the contexts go on, so audio
  // comes back with nothing else discarded.
  reoffer("inactive");
  EXPECT_TRUE(waitTone(b, false));
  reoffer("sendrecv");
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_EQ(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsDiscarded"), discarded + 2);
  EXPECT_EQ(statNumber(getStats(a.pc.get()), "inbound-rtp", "packetsDiscarded"), 0u);
  EXPECT_GT(statNumber(getStats(a.pc.get()), "inbound-rtp", "packetsReceived"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Suites, LoopbackSrtpCall,
                         ::testing::Values(SrtpCase{"AES_CM_128_HMAC_SHA1_80", false, 10},
                                           SrtpCase{"AES_CM_128_HMAC_SHA1_32", true, 4}),
                         [](const auto& info) { return info.param.aes32 ? "Sha1_32" : "Sha1_80"; });

// ICE on both sides: the offerer controls, checks nominate the loopback
// pair, the tone flows; a re-offer with the same credentials keeps the pair,
// and an ICE restart checks again and completes on both sides.
TEST_F(LoopbackCall, IceChecksCarryTheToneThroughReofferAndRestart) {
  ice = true;
  makeCall();
  connect();
  for (const auto& sdp : {a.wire, b.wire}) {
    EXPECT_NE(sdp.find("a=ice-pwd:"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=candidate:"), std::string::npos) << sdp;
  }
  ASSERT_TRUE(a.events.waitConnectionState(3));
  ASSERT_TRUE(b.events.waitConnectionState(3));
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_TRUE(a.events.waitFirstPacket());

  reoffer("sendrecv");
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_EQ(a.events.connectionStates(), (std::vector<int>{1, 2, 3}));

  restartIce();
  ASSERT_TRUE(a.events.waitConnectionState(3, 2));
  ASSERT_TRUE(b.events.waitConnectionState(3, 2));
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_EQ(b.events.connectionStates(), (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

// The configured servers: server-reflexive then relayed candidates are
// reported, and with only the relayed ones in the descriptions the tone
// goes through coturn. No credential reaches the log.
TEST_F(LoopbackCall, IceThroughTheConfiguredTurnServer) {
  if (!orvane::testsupport::Coturn::binary()) GTEST_SKIP() << orvane::testsupport::Coturn::kMissing;
  orvane::testsupport::Coturn coturn;
  coturn.start();
  std::mutex logMutex;
  std::string logText;
  lw::LibWebRTC::SetLogMessageHandler(
      [&](lw::LogSeverityType, const portable::string& text) {
        std::lock_guard lock(logMutex);
        logText += text.std_string();
      },
      lw::kVerbose);
  // Removed however the test ends: the handler sees this test's locals.
  struct RemoveHandler {
    ~RemoveHandler() { lw::LibWebRTC::RemoveLogMessageHandler(); }
  } removeHandler;
  configure = [&](lw::PeerConnectionConfig& config) {
    config.iceServers[0].uri = coturn.stunUri();
    config.iceServers[1].uri = coturn.turnUri();
    config.iceServers[1].username = coturn.options().user;
    config.iceServers[1].password = coturn.options().password;
  };
  ice = true;
  wireCandidateType = "relay";
  makeCall();
  connect();
  ASSERT_TRUE(a.events.waitConnectionState(3));
  ASSERT_TRUE(b.events.waitConnectionState(3));
  EXPECT_TRUE(waitTone(b, true));

  std::vector<std::string> types;
  for (const auto& text : a.events.candidates()) {
    const auto at = text.find(" typ ");
    types.push_back(text.substr(at + 5, text.find(' ', at + 5) - at - 5));
  }
  const auto firstRelay = std::find(types.begin(), types.end(), "relay");
  ASSERT_NE(firstRelay, types.end());
  EXPECT_NE(std::find(types.begin(), firstRelay, "srflx"), firstRelay);
  EXPECT_EQ(std::find(firstRelay, types.end(), "srflx"), types.end());
  EXPECT_NE(a.wire.find(" typ relay raddr "), std::string::npos) << a.wire;

  lw::LibWebRTC::RemoveLogMessageHandler();
  std::lock_guard lock(logMutex);
  const auto pwd = [](const std::string& sdp) {
    std::smatch m;
    return std::regex_search(sdp, m, std::regex("a=ice-pwd:(\\S+)")) ? m[1].str() : std::string("?");
  };
  for (const std::string& secret : {coturn.options().password, pwd(a.wire), pwd(b.wire)}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << "logged: " << secret;
  }
}

// DTLS-SRTP between two engines: both descriptions carry fingerprints and
// the setup roles, the answerer connects, and the keys it exports carry the
// tone; nothing on the wire is the plain G.711 of it.
TEST_F(LoopbackCall, DtlsSrtpCarriesTheToneEncrypted) {
  makeCall(2);
  lw::testing::CaptureReceivedPackets(b.factory.get(), b.handle, true);
  const auto start = std::chrono::steady_clock::now();
  connect();
  EXPECT_NE(a.wire.find("UDP/TLS/RTP/SAVP"), std::string::npos) << a.wire;
  EXPECT_NE(a.wire.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(b.wire.find("a=setup:active"), std::string::npos) << b.wire;
  EXPECT_NE(b.wire.find("a=fingerprint:sha-256 "), std::string::npos);
  EXPECT_EQ(b.wire.find("a=crypto"), std::string::npos);
  ASSERT_TRUE(b.events.waitFirstPacket());
  std::printf("DTLS-SRTP call: first packet %.0f ms after the offer\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_TRUE(a.events.waitFirstPacket());

  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 200 && packets.size() < 25; ++i) {
    auto more = rtpWithType(lw::testing::TakeReceivedPackets(b.factory.get(), b.handle), 0);
    packets.insert(packets.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(packets.size(), 25u);
  std::vector<int16_t> wire;
  for (const auto& p : packets) {
    ASSERT_EQ(p.size(), 12u + 160u + 10u);  // the 80-bit tag of the first profile
    for (std::size_t i = 12; i < 12 + 160; ++i) wire.push_back(lw::rtp::G711::decodeMuLaw(p[i]));
  }
  EXPECT_LT(tonePower(wire, 8000, 1000), 1e-3);

  // Hold and resume keep the association: audio comes back.
  reoffer("inactive");
  EXPECT_TRUE(waitTone(b, false));
  reoffer("sendrecv");
  EXPECT_TRUE(waitTone(b, true));
  EXPECT_EQ(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsDiscarded"), 0u);
}

// A fingerprint that is not the peer's certificate: the handshake fails on
// both sides, no audio flows, and the engine reports the failed state.
TEST_F(LoopbackCall, DtlsWithATamperedFingerprintFailsVisibly) {
  makeCall(2);
  // The answer reaches A with one digit of B's fingerprint changed.
  tamperAnswer = [](std::string answer) {
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex("a=fingerprint:sha-256 (.)"))) return answer;
    const auto at = static_cast<std::size_t>(m.position(1));
    answer[at] = answer[at] == '0' ? '1' : '0';
    return answer;
  };
  connect();
  for (int i = 0; i < 250 && (a.events.connectionState() != 4 || b.events.connectionState() != 4); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(a.events.connectionState(), 4);
  EXPECT_EQ(b.events.connectionState(), 4);
  EXPECT_EQ(b.events.firstPackets(), 0);
  EXPECT_EQ(a.events.firstPackets(), 0);
  EXPECT_EQ(statNumber(getStats(b.pc.get()), "inbound-rtp", "packetsReceived"), 0u);
}
