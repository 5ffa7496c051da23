// ffmpeg as the far end of a call through a real peer connection on
// loopback, plain RTP and SDES-SRTP: its sine is heard at our side, our tone
// is in what it records, and the host's statistics text shows the traffic.
// An independent implementation reads our packets and keys, and we read its.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "orvane_media_testing.h"
#include "support/FfmpegPeer.h"
#include "support/LoopbackCall.h"
#include "support/StatsJson.h"

namespace lw = libwebrtc;
using namespace orvane::mediatest;
using namespace std::chrono_literals;
using orvane::testsupport::TempDir;

namespace {

constexpr double kOurTone = 1000;  // the microphone feed of the fixture
constexpr double kTheirTone = 600;
constexpr const char* kSuite = "AES_CM_128_HMAC_SHA1_80";

struct Road {
  const char* name;
  bool srtp;
  bool foreignKey;  // ffmpeg sends with a key the call never agreed on
};

// Side A of the loopback fixture calls ffmpeg; side B stays idle.
class FfmpegCall : public LoopbackCall, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    if (!FfmpegPeer::binary()) GTEST_SKIP() << FfmpegPeer::kMissing;
    LoopbackCall::SetUp();
  }

  // The answer ffmpeg would give: its receiver's ports, no ICE, and for
  // SRTP its own key under the tag of our offer's suite.
  static std::string answerFor(const std::string& offer, uint16_t port, const std::optional<FfmpegPeer::Srtp>& key) {
    std::string sdp = "v=0\r\no=ffmpeg 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    sdp += "m=audio " + std::to_string(port) + (key ? " RTP/SAVP" : " RTP/AVP") + " 0\r\n";
    sdp += "a=rtcp:" + std::to_string(port + 1) + "\r\na=rtpmap:0 PCMU/8000\r\n";
    if (key) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(offer, m, std::regex(std::string("a=crypto:(\\d+) ") + kSuite)));
      sdp += "a=crypto:" + std::string(m[1]) + " " + kSuite + " inline:" + key->key + "\r\n";
    }
    return sdp + "a=sendrecv\r\n";
  }

  static std::optional<FfmpegPeer::Srtp> offeredKey(const std::string& offer) {
    std::smatch m;
    if (!std::regex_search(offer, m, std::regex(std::string("a=crypto:\\d+ ") + kSuite + " inline:([A-Za-z0-9+/=]+)")))
      return std::nullopt;
    return FfmpegPeer::Srtp{kSuite, m[1]};
  }

  TempDir dir{"ffmpeg-call"};
};

TEST_P(FfmpegCall, AudioAndStatisticsCrossBothWays) {
  const Road& road = GetParam();
  makeCall(road.srtp ? 1 : 0);
  a.transceiver = a.pc->AddTransceiver(a.track, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  ASSERT_TRUE(a.transceiver);
  a.transceiver->Receiver()->SetObserver(&a.events);
  auto offer = createOffer(a.pc.get());
  ASSERT_TRUE(offer.ok) << offer.sdp;
  ASSERT_TRUE(setLocal(a.pc.get(), offer.sdp, "offer").ok);
  ASSERT_TRUE(a.events.waitGathered());
  a.wire = toWire(offer.sdp, a);

  std::optional<FfmpegPeer::Srtp> ourKey, theirKey;
  if (road.srtp) {
    ourKey = offeredKey(a.wire);
    ASSERT_TRUE(ourKey) << a.wire;
    theirKey = FfmpegPeer::Srtp{kSuite, FfmpegPeer::randomKey()};
  }

  // Our tone into ffmpeg's recording, before ffmpeg's sender gives our line
  // a source to latch on to.
  auto receiver = FfmpegPeer::receive({600ms, ourKey}, dir);
  ASSERT_TRUE(receiver->waitListening()) << receiver->log();
  auto done = setRemote(a.pc.get(), answerFor(a.wire, receiver->rtpPort(), theirKey), "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
  ASSERT_TRUE(receiver->finish(8s)) << receiver->log();
  const auto recorded = receiver->recording();
  ASSERT_GE(recorded.size(), 4000u) << receiver->log();  // most of 0.6 s at 8 kHz
  EXPECT_GT(peakTonePower(recorded, 8000, kOurTone), 0.02) << a.wire;
  EXPECT_LT(peakTonePower(recorded, 8000, kTheirTone), 0.001);

  // ffmpeg's sine into our call.
  lw::testing::CaptureCallReceived(a.player.get(), a.handle, true);
  FfmpegPeer::SendOptions send;
  send.rtpPort = static_cast<uint16_t>(a.loopbackPort(1));
  send.rtcpPort = static_cast<uint16_t>(a.loopbackPort(2));
  send.toneHz = kTheirTone;
  send.duration = 600ms;
  send.srtp = road.foreignKey ? FfmpegPeer::Srtp{kSuite, FfmpegPeer::randomKey()} : theirKey;
  auto sender = FfmpegPeer::send(send, dir);
  ASSERT_TRUE(sender->finish(8s)) << sender->log();
  std::this_thread::sleep_for(200ms);  // the jitter buffer plays out the last packets
  const auto heard = lw::testing::TakeCallReceivedPcm(a.player.get(), a.handle);
  lw::testing::CaptureCallReceived(a.player.get(), a.handle, false);
  if (road.foreignKey) {
    EXPECT_EQ(a.events.firstPackets(), 0);
    EXPECT_LT(peakTonePower(heard, 48000, kTheirTone), 0.001);
  } else {
    EXPECT_EQ(a.events.firstPackets(), 1);
    EXPECT_GT(peakTonePower(heard, 48000, kTheirTone), 0.005);
  }

  // The host's statistics text of the call.
  auto stats = std::make_shared<std::promise<std::string>>();
  auto future = stats->get_future();
  a.pc->GetStats(
      [stats](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
        stats->set_value(statsJson(reports));
      },
      [stats](const portable::string& e) { stats->set_value("failed: " + e.std_string()); });
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const std::string text = future.get();
  std::string error;
  auto json = parseJson(text, &error);
  ASSERT_TRUE(json) << error << "\n" << text;
  double received = -1, sent = -1, discarded = -1;
  for (const auto& report : json->items) {
    const Json* type = report.find("type");
    ASSERT_TRUE(type);
    if (type->text == "inbound-rtp") {
      received = report.find("packetsReceived") ? report.find("packetsReceived")->number : -1;
      discarded = report.find("packetsDiscarded") ? report.find("packetsDiscarded")->number : -1;
    } else if (type->text == "outbound-rtp") {
      sent = report.find("packetsSent") ? report.find("packetsSent")->number : -1;
    }
  }
  EXPECT_GT(sent, 20) << text;
  if (road.foreignKey) {
    // Every packet failed authentication: discarded, none received.
    EXPECT_EQ(received, 0) << text;
    EXPECT_GT(discarded, 20) << text;
  } else {
    EXPECT_GT(received, 20) << text;
    EXPECT_EQ(discarded, 0) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, FfmpegCall, ::testing::Values(Road{"Rtp", false, false}, Road{"Srtp", true, false},
                                                            Road{"SrtpWithAForeignKey", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
