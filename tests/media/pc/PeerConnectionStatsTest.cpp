// GetStats as a call's host reads it: the counters of real audio streams,
// through the peer connection, written as the host's JSON text.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "pc/StatsReportBuilder.h"
#include "stream/AudioChannel.h"
#include "support/PeerConnectionFixture.h"
#include "support/StatsJson.h"

namespace lw = libwebrtc;
namespace ls = libwebrtc::stream;
using libwebrtc::pc::StatsReportBuilder;
using namespace orvane::mediatest;

namespace {

// Two paths are checked here: counters travelling from live audio channels to JSON text, and the
// number formatting and JSON parsing that this check relies on. A pair of channels exchanges a
// tone on a hand-driven clock, their counters are turned into reports and handed to the fixture's
// lines, and GetStats on a negotiated peer connection reads them back. Reports are a snapshot, so
// setStats has to be called again after the call has run. The builder and the reader are also
// tested alone, since a lax reader would let malformed text pass.
const char* kStatsAnswer =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";

// Two channels back to back on a fake clock; A is the line under test.
struct Call {
  // Microseconds: each tick adds 10'000, the length of 480 samples at 48 kHz. Declared ahead of
  // the channels, so it is initialised before their clock callbacks can read it.
  int64_t now = 0;
  // The callbacks refer to a, which is constructed after b, so they may only run once both
  // channels exist. They capture this, so a Call must stay at one address.
  ls::AudioChannel b{[this](std::span<const uint8_t> p) { a.onRtp(p); },
                     [this](std::span<const uint8_t> p) { a.onRtcp(p); }, "b@test", [this] { return now; }, 2};
  ls::AudioChannel a{[this](std::span<const uint8_t> p) { b.onRtp(p); },
                     [this](std::span<const uint8_t> p) { b.onRtcp(p); }, "a@test", [this] { return now; }, 1};
  double phase = 0;

  // EXPECT is used because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  Call() {
    const ls::AudioReceiveConfig receive{{{0, ls::PayloadKind::kPcmu}}, {}};
    EXPECT_TRUE(a.apply({{0, {}}, receive, true, true}));
    EXPECT_TRUE(b.apply({{0, {}}, receive, true, true}));
  }
  // Pulls a's received audio first, then sends the same tone frame both ways, so each pull sees
  // only what earlier ticks delivered. The pulled samples are overwritten at once; the pull
  // matters for the playout counters, such as jitterBufferEmittedCount.
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      std::array<int16_t, 480> frame{};
      a.receive(frame);
      for (auto& s : frame) {
        s = static_cast<int16_t>(8000 * std::sin(phase));
        // A 1000 Hz tone takes 48 samples per cycle, so a frame holds ten cycles. The phase
        // carries over between frames and calls, which keeps the wave continuous.
        phase += 2 * std::numbers::pi * 1000 / 48000;
      }
      b.send(frame);
      a.send(frame);
      now += 10'000;
    }
  }
  std::vector<lw::pc::StatsReport> reports() const {
    // The final 3 is the discarded packet count that the test later expects as packetsDiscarded.
    // The outbound report comes first, the inbound one second.
    return StatsReportBuilder::rtpStreams(a.outboundStats(), a.inboundStats(), "audio", "audio-0", 3);
  }
};

class PeerConnectionStats : public PeerConnectionTest {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on a completed
  // offer and answer.
  void SetUp() override {
    PeerConnectionTest::SetUp();
    pc = makePc();
    pc->AddTransceiver(audioTrack(), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
    auto offer = createOffer(pc.get());
    ASSERT_TRUE(setLocal(pc.get(), offer.sdp, "offer").ok);
    ASSERT_TRUE(setRemote(pc.get(), kStatsAnswer, "answer").ok);
  }

  // The host's text for the current reports, and the members as reported.
  std::string statsText(std::vector<std::string>* undefinedMembers = nullptr) {
    std::string text;
    auto result = wait([&](auto finish) {
      pc->GetStats(
          [&text, undefinedMembers, finish](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
            text = statsJson(reports);
            // A null undefinedMembers ends the loop before its first pass. Otherwise each
            // undefined member is recorded as report type, space, member name, for example
            // "inbound-rtp ssrc".
            for (std::size_t r = 0; undefinedMembers && r < reports.size(); ++r) {
              const auto members = reports[r]->Members();
              for (std::size_t m = 0; m < members.size(); ++m) {
                if (!members[m]->IsDefined()) {
                  EXPECT_EQ(members[m]->ValueText().std_string(), "");
                  undefinedMembers->push_back(reports[r]->Type().std_string() + " " +
                                              members[m]->Name().std_string());
                }
              }
            }
            // Comes last, because the caller reads text as soon as wait returns.
            finish(true, "");
          },
          [finish](const portable::string& e) { finish(false, e); });
    });
    EXPECT_TRUE(result.ok) << result.sdp;
    return text;
  }

  lw::scoped_refptr<lw::RTCPeerConnection> pc;
};

// A missing or non-numeric member records a failure and yields -1, so the caller's remaining
// checks still run without dereferencing null.
double numberOf(const Json& report, const char* name) {
  const Json* v = report.find(name);
  EXPECT_TRUE(v && v->kind == Json::Kind::kNumber) << name;
  return v && v->kind == Json::Kind::kNumber ? v->number : -1;
}

TEST_F(PeerConnectionStats, ACallsCountersReachTheHostsText) {
  Call call;
  // Before any packet: no SSRC is known yet on the receiving side.
  lines->setStats(call.reports());
  std::vector<std::string> undefinedBefore;
  auto before = parseJson(statsText(&undefinedBefore));
  ASSERT_TRUE(before);
  // Fatal, because the lines below index items[1].
  ASSERT_EQ(before->items.size(), 2u);
  EXPECT_EQ(before->items[1].find("ssrc"), nullptr);
  EXPECT_EQ(numberOf(before->items[1], "packetsReceived"), 0);
  EXPECT_NE(std::find(undefinedBefore.begin(), undefinedBefore.end(), "inbound-rtp ssrc"), undefinedBefore.end());

  call.run(150);  // 1.5 s: media flowed, no RTCP report interval has passed
  lines->setStats(call.reports());
  std::vector<std::string> undefinedMembers;
  const std::string text = statsText(&undefinedMembers);
  std::string error;
  auto json = parseJson(text, &error);
  ASSERT_TRUE(json) << error << "\n" << text;
  ASSERT_EQ(json->kind, Json::Kind::kArray);
  ASSERT_EQ(json->items.size(), 2u) << text;

  const Json& out = json->items[0];
  ASSERT_NE(out.find("type"), nullptr);
  EXPECT_EQ(out.find("type")->text, "outbound-rtp");
  EXPECT_EQ(out.members.front().first, "type");
  EXPECT_EQ(numberOf(out, "ssrc"), call.a.localSsrc());
  EXPECT_EQ(out.find("mediaType")->text, "audio");
  EXPECT_GT(numberOf(out, "packetsSent"), 50);
  // PCMU carries one byte per sample at 8 kHz, so 160 bytes are 20 ms, or two ticks. The 150 ticks
  // thus give about 75 packets, comfortably above the bound of 50.
  EXPECT_EQ(numberOf(out, "bytesSent"), numberOf(out, "packetsSent") * 160);
  // Twelve bytes is the fixed RTP header, with no CSRC entries or extensions.
  EXPECT_EQ(numberOf(out, "headerBytesSent"), numberOf(out, "packetsSent") * 12);

  const Json& in = json->items[1];
  EXPECT_EQ(in.find("type")->text, "inbound-rtp");
  // The inbound stream is identified by its sender, hence b's SSRC in a's report.
  EXPECT_EQ(numberOf(in, "ssrc"), call.b.localSsrc());
  EXPECT_EQ(in.find("mediaType")->text, "audio");
  EXPECT_GT(numberOf(in, "packetsReceived"), 50);
  EXPECT_EQ(numberOf(in, "bytesReceived"), numberOf(in, "packetsReceived") * 160);
  EXPECT_GE(numberOf(in, "jitter"), 0);
  EXPECT_EQ(numberOf(in, "packetsLost"), 0);
  // SRTP packets that failed authentication count as discarded.
  EXPECT_EQ(numberOf(in, "packetsDiscarded"), 3);
  EXPECT_GT(numberOf(in, "totalSamplesReceived"), 0);
  EXPECT_GT(numberOf(in, "jitterBufferEmittedCount"), 0);
  // Not known before the first report round trip: left out, not zero.
  EXPECT_EQ(in.find("roundTripTime"), nullptr);
  EXPECT_EQ(in.find("fractionLost"), nullptr);
  for (const char* name : {"inbound-rtp roundTripTime", "inbound-rtp fractionLost"}) {
    EXPECT_NE(std::find(undefinedMembers.begin(), undefinedMembers.end(), name), undefinedMembers.end()) << name;
  }
  // Members outside the host's set never reach its text.
  EXPECT_EQ(in.find("concealedSamples"), nullptr);
}

TEST_F(PeerConnectionStats, AClosedConnectionFailsTheRequest) {
  pc->Close();
  auto result = wait([&](auto finish) {
    pc->GetStats([finish](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>&) { finish(true, ""); },
                 [finish](const portable::string& e) { finish(false, e); });
  });
  EXPECT_FALSE(result.ok);
  // Exactly one of the two callbacks may fire, and only once.
  EXPECT_EQ(result.calls, 1);
}

TEST(StatsReportBuilderTest, NumbersAreJsonOrUndefined) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;  // nullptr: undefined
  };
  // Finite values expect the shortest text that reads back as the same double, such as 5e-324 for
  // the smallest denormal. JSON has no form for NaN or the infinities, so those expect no text.
  const Case cases[] = {
      {0, "0"},
      {0.002, "0.002"},
      {-0.5, "-0.5"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {kInf, nullptr},
      {-kInf, nullptr},
  };
  for (const auto& c : cases) {
    const auto text = StatsReportBuilder::jsonNumber(c.value);
    if (!c.text) {
      EXPECT_FALSE(text) << c.value;
      continue;
    }
    ASSERT_TRUE(text) << c.value;
    EXPECT_EQ(*text, c.text);
    auto parsed = parseJson(*text);
    ASSERT_TRUE(parsed) << *text;
    // Exact comparison is intended: the text must lose no bits.
    EXPECT_EQ(parsed->number, c.value) << *text;
  }

  // A NaN figure becomes an undefined member, not a text the host would copy.
  auto report = StatsReportBuilder("inbound-rtp", "x")
                    .number("jitter", std::numeric_limits<double>::quiet_NaN())
                    .number("ssrc", std::optional<uint32_t>(4294967295u))
                    .number("packetsLost", int64_t{-2})
                    .take();
  // The NaN member keeps its place and name but has no value, so the count stays three.
  ASSERT_EQ(report.members.size(), 3u);
  EXPECT_FALSE(report.members[0].value);
  // The largest 32-bit SSRC must come out as plain digits, neither negative nor in exponent form.
  EXPECT_EQ(report.members[1].value, "4294967295");
  EXPECT_EQ(report.members[2].value, "-2");
}

// The checks above are only as strict as the reader.
TEST(StatsJsonTest, TheReaderRefusesWhatRfc8259Refuses) {
  // Besides bad numbers and unclosed brackets, this covers a raw newline inside a string, a second
  // value after the first, and an unknown escape.
  for (const char* bad : {"", "[", "[1,]", "[01]", "[.5]", "[1.]", "[+1]", "[NaN]", "[Infinity]", "[-]",
                          "{\"a\":1", "{\"a\" 1}", "{a:1}", "[\"a\nb\"]", "[1] [2]", "[\"\\x\"]"}) {
    EXPECT_FALSE(parseJson(bad)) << bad;
  }
  auto example = parseJson(
      "[{\"type\":\"inbound-rtp\",\"ssrc\":41157,\"mediaType\":\"audio\",\"jitter\":0.002,\"packetsLost\":0,"
      "\"packetsReceived\":500}]");
  ASSERT_TRUE(example);
  EXPECT_EQ(example->items.at(0).find("packetsReceived")->number, 500);
  EXPECT_TRUE(parseJson(" [ ] "));
  EXPECT_TRUE(parseJson("{\"a\":[true,false,null,-0,1E5,\"\\u00e9\"]}"));
}

} // namespace
