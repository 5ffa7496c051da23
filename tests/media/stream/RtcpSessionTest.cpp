/*
 * Drives RTCP reporting between two ends in memory, with arrival and report times passed in as
 * numbers, so no real clock or network affects the result. The first test feeds captured RTP
 * packets to a receiver, then hands each end's report to the other and checks the figures. Order
 * matters, since a report builds on what its session took in before.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "rtp/RtcpCompound.h"
#include "stream/AudioReceiveStream.h"
#include "stream/AudioSendStream.h"
#include "stream/RtcpSession.h"

namespace ls = libwebrtc::stream;
namespace lr = libwebrtc::rtp;

namespace {

constexpr int64_t kMs = 1000;
// Wall-clock offsets of the two ends: their clocks need not agree.
constexpr int64_t kWallA = 1'700'000'000'000'000;
// The clocks are about 123 seconds apart, so a round trip mixing both ends' wall times could not
// come out as 80 ms.
constexpr int64_t kWallB = 1'700'000'123'456'789;

lr::RtcpCompound parsed(const std::vector<uint8_t>& bytes) {
  lr::RtcpCompound compound;
  EXPECT_EQ(lr::RtcpCompound::parse(bytes, compound), lr::PacketError::kNone);
  return compound;
}

// A sends 100 packets to B; packets 10 and 11 are lost and every other
// packet arrives 4 ms late. Then A's sender report goes to B (30 ms), and
// 500 ms later B's receiver report comes back (50 ms).
TEST(RtcpSessionTest, ScriptedExchangeGivesJitterLossAndRoundTrip) {
  std::vector<std::vector<uint8_t>> packets;
  ls::AudioSendStream sendA([&](std::span<const uint8_t> p) { packets.emplace_back(p.begin(), p.end()); }, 5);
  ls::AudioSendStream sendB([](std::span<const uint8_t>) {}, 6);
  ls::AudioReceiveStream receiveB;
  sendA.configure({0, {}});
  sendA.setSending(true);
  receiveB.configure({{{0, ls::PayloadKind::kPcmu}}, {}});
  ls::RtcpSession rtcpA("alice@a", kWallA);
  ls::RtcpSession rtcpB("bob@b", kWallB);

  const std::array<int16_t, 480> silence{};
  // Two frames fill one packet: 480 samples are 10 ms at 48 kHz, and a 20 ms packet at 8 kHz holds
  // 160 one-byte samples.
  for (int i = 0; i < 200; ++i) sendA.onFrame(silence);
  ASSERT_EQ(packets.size(), 100u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The gap runs from odd packet 9 to even packet 12, so late and on-time arrivals still
    // alternate and the transit time keeps changing by 4 ms.
    if (i == 10 || i == 11) continue;
    const int64_t arrival = static_cast<int64_t>(i) * 20 * kMs + (i % 2 ? 4 * kMs : 0);
    ASSERT_TRUE(receiveB.onRtp(packets[i], arrival).accepted);
  }

  const int64_t t = 2'000 * kMs;
  const auto srA = rtcpA.report(t, &sendA, nullptr);
  const auto fromA = parsed(srA);
  ASSERT_EQ(fromA.reports.size(), 1u);
  EXPECT_TRUE(fromA.reports[0].isSender);
  EXPECT_EQ(fromA.reports[0].ssrc, sendA.ssrc());
  EXPECT_EQ(fromA.reports[0].senderInfo.packetCount, 100u);
  EXPECT_EQ(fromA.reports[0].senderInfo.octetCount, 100u * 160);
  EXPECT_EQ(fromA.cname, "alice@a");
  ASSERT_TRUE(rtcpB.onRtcp(srA, t + 30 * kMs, sendB.ssrc()));
  EXPECT_EQ(rtcpB.remoteCname(), "alice@a");

  const auto rrB = rtcpB.report(t + 530 * kMs, &sendB, &receiveB);
  const auto fromB = parsed(rrB);
  ASSERT_EQ(fromB.reports.size(), 1u);
  EXPECT_FALSE(fromB.reports[0].isSender);  // B never sent
  ASSERT_EQ(fromB.reports[0].blocks.size(), 1u);
  const auto& block = fromB.reports[0].blocks[0];
  EXPECT_EQ(block.ssrc, sendA.ssrc());
  EXPECT_EQ(block.cumulativeLost, 2);
  EXPECT_EQ(block.fractionLost, (2 << 8) / 100);
  EXPECT_NEAR(block.jitter, 32, 1);  // 4 ms at 8 kHz
  // B got the sender report at t + 30 ms and answers at t + 530 ms; the delay is in units of
  // 1/65536 s, here 32768.
  EXPECT_EQ(block.delaySinceLastSenderReport, 500u * 65536 / 1000);
  ASSERT_TRUE(rtcpA.onRtcp(rrB, t + 580 * kMs, sendA.ssrc()));

  ls::OutboundRtpStats out = sendA.stats();
  ls::InboundRtpStats unused;
  rtcpA.addTo(out, unused);
  ASSERT_TRUE(out.roundTripTime);
  // 580 ms elapsed less the 500 ms B held the report leaves 80 ms; the tolerance covers rounding
  // to 1/65536 s.
  EXPECT_NEAR(*out.roundTripTime, 0.080, 2.0 / 65536);
  EXPECT_NEAR(*out.remoteFractionLost, 5.0 / 256, 1e-9);
  EXPECT_EQ(out.remotePacketsLost, 2);
  EXPECT_NEAR(*out.remoteJitter, 0.004, 0.0002);

  const auto in = receiveB.stats();
  EXPECT_EQ(in.packetsLost, 2);
  EXPECT_EQ(in.packetsReceived, 98u);
  EXPECT_NEAR(*in.jitter, 0.004, 0.0002);
  EXPECT_NEAR(*in.fractionLost, 5.0 / 256, 1e-9);
  EXPECT_FALSE(in.roundTripTime);  // B has no sender report of its own echoed

  // The next interval has no loss.
  EXPECT_EQ(parsed(rtcpB.report(t + 5530 * kMs, &sendB, &receiveB)).reports[0].blocks[0].fractionLost, 0);
}

TEST(RtcpSessionTest, ReportsComeEveryFiveSecondsAndBadOnesAreCounted) {
  ls::AudioSendStream send([](std::span<const uint8_t>) {}, 9);
  ls::RtcpSession rtcp("c@x", kWallA);
  int64_t now = 1'000 * kMs;
  std::vector<int64_t> sentAt;
  // Ticks run from 1 s to 16.99 s. The first poll sends nothing, so reports fall at 6, 11 and 16
  // s.
  for (int tick = 0; tick < 1600; ++tick, now += 10 * kMs) {
    if (rtcp.poll(now, &send, nullptr)) sentAt.push_back(now);
  }
  const int64_t interval = ls::RtcpSession::kIntervalUs;
  EXPECT_EQ(sentAt, (std::vector<int64_t>{1'000 * kMs + interval, 1'000 * kMs + 2 * interval,
                                          1'000 * kMs + 3 * interval}));

  // Empty input, a header claiming 51 words in 4 bytes, and a packet whose version bits are 0
  // instead of 2.
  for (const auto& bytes : std::vector<std::vector<uint8_t>>{{}, {0x80, 200, 0, 50}, {1, 2, 3, 4, 5, 6, 7, 8}}) {
    EXPECT_FALSE(rtcp.onRtcp(bytes, now, send.ssrc()));
  }
  EXPECT_EQ(rtcp.malformed(), 3u);
}

} // namespace
