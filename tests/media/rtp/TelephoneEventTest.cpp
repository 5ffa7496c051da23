/*
 * Follows DTMF digits from a tone string to telephone-event packets and back to reported codes.
 * The payload form and the digit codes are checked first, then the sender's timed schedule, whose
 * packets are finally fed to a receiver. Sender and receiver are linked by the RTP timestamp:
 * packets of one digit share it, and it lets the receiver report a digit once despite repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtp/TelephoneEvent.h"
#include "rtp/TelephoneEventReceiver.h"
#include "rtp/TelephoneEventSender.h"

namespace {

using libwebrtc::rtp::TelephoneEvent;
using libwebrtc::rtp::TelephoneEventReceiver;
using libwebrtc::rtp::TelephoneEventSender;
using Bytes = std::vector<uint8_t>;
using Packet = TelephoneEventSender::Packet;

TEST(TelephoneEventTest, PayloadWireForm) {
  struct Case {
    TelephoneEvent event;
    Bytes wire;
  };
  // The second octet holds the end flag in its top bit and the volume in the low six: end with
  // volume 63 is 0x80 | 0x3F = 0xBF. The duration follows high octet first, so 800 is 0x03 0x20.
  const Case cases[] = {
      {{1, false, 10, 0}, {1, 0x0A, 0, 0}},
      {{11, true, 63, 800}, {11, 0xBF, 0x03, 0x20}},
      {{15, true, 0, 0xFFFF}, {15, 0x80, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    const auto wire = c.event.serialize();
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), c.wire);
    EXPECT_EQ(TelephoneEvent::parse(c.wire), c.event);
  }
  // The reserved bit is ignored, octets after the event too; short is refused.
  EXPECT_EQ(TelephoneEvent::parse(Bytes{5, 0x4A, 0, 160, 9, 9}), (TelephoneEvent{5, false, 10, 160}));
  EXPECT_EQ(TelephoneEvent::parse(Bytes{5, 0x0A, 0}), std::nullopt);
  EXPECT_EQ(TelephoneEvent::parse(Bytes{}), std::nullopt);
}

TEST(TelephoneEventTest, DigitCodes) {
  const std::string digits = "0123456789*#ABCD";
  // The position in the string is the expected code, for example 10 for '*' and 12 for 'A'.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(TelephoneEvent::codeOf(digits[i]), i);
  EXPECT_EQ(TelephoneEvent::codeOf('a'), 12);
  EXPECT_EQ(TelephoneEvent::codeOf('d'), 15);
  // The comma has no code of its own; schedule handles it as a pause.
  for (char bad : {'e', 'E', ',', ' ', 'w', '\0'}) EXPECT_EQ(TelephoneEvent::codeOf(bad), std::nullopt);
}

TEST(TelephoneEventTest, OneDigitSchedule) {
  const auto packets = TelephoneEventSender::schedule("5", 120, 70);
  ASSERT_TRUE(packets);
  // Updates come every 50 ms and the end packet goes out three times, 20 ms apart. Durations count
  // 8 units per ms, so 120 ms is 960, and the repeats keep that value although they are sent
  // later.
  const std::vector<Packet> expected = {
      {0, 0, true, {5, false, 10, 0}},
      {50, 0, false, {5, false, 10, 400}},
      {100, 0, false, {5, false, 10, 800}},
      {120, 0, false, {5, true, 10, 960}},
      {140, 0, false, {5, true, 10, 960}},
      {160, 0, false, {5, true, 10, 960}},
  };
  EXPECT_EQ(*packets, expected);
}

TEST(TelephoneEventTest, StringSchedules) {
  struct Case {
    const char* tones;
    int durationMs;
    int gapMs;
    std::vector<uint32_t> starts;  // eventStartMs of each digit
    std::vector<uint8_t> codes;
  };
  // Each start is the previous start plus duration and gap, and a comma adds 2000 ms: "1,2" puts
  // the second digit at 100 + 50 + 2000 = 2150.
  const Case cases[] = {
      {"12#", 100, 50, {0, 150, 300}, {1, 2, 11}},
      {"1,2", 100, 50, {0, 2150}, {1, 2}},
      {",,a", 100, 50, {4000}, {12}},
      {"dD", 100, 60, {0, 160}, {15, 15}},
      {"9", 10, 50, {0}, {9}},         // duration raised to 40 ms
      {"98", 100, 0, {0, 150}, {9, 8}},  // gap raised to 50 ms
      {"", 100, 50, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tones);
    const auto packets = TelephoneEventSender::schedule(c.tones, c.durationMs, c.gapMs);
    ASSERT_TRUE(packets);
    std::vector<uint32_t> starts;
    std::vector<uint8_t> codes;
    uint32_t lastSend = 0;
    for (const Packet& p : *packets) {
      // The last end packet leaves 40 ms after the digit ends, so the minimum gap of 50 ms keeps
      // it ahead of the next digit.
      EXPECT_GE(p.sendAtMs, lastSend) << "packets go out in order";
      lastSend = p.sendAtMs;
      EXPECT_GE(p.sendAtMs, p.eventStartMs);
      // The marker is set on the first packet of a digit, which makes it the place to collect one
      // start per digit.
      if (p.marker) {
        starts.push_back(p.eventStartMs);
        codes.push_back(p.payload.event);
      }
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(codes, c.codes);
    std::size_t ends = 0;
    for (const Packet& p : *packets) ends += p.payload.end;
    EXPECT_EQ(ends, 3 * c.codes.size());
  }
  // One unknown character refuses the whole string, so no part of it is scheduled.
  EXPECT_EQ(TelephoneEventSender::schedule("12x", 100, 50), std::nullopt);
  // The longest duration still fits the 16-bit field.
  const auto longest = TelephoneEventSender::schedule("1", 60000, 50);
  ASSERT_TRUE(longest);
  // 60000 ms would need 480000 units. The result is 64000, which is 8000 ms and below the field's
  // limit of 65535.
  EXPECT_EQ(longest->back().payload.duration, 64000);
}

// The receiver sees the sender's packets, with end packets repeated and a
// late packet of the first digit, and reports each digit once.
TEST(TelephoneEventTest, ReceiverReportsEachEventOnce) {
  const auto packets = TelephoneEventSender::schedule("12#", 100, 50);
  ASSERT_TRUE(packets);
  TelephoneEventReceiver receiver;
  std::vector<uint8_t> reported;
  auto feed = [&](const Packet& p) {
    const auto wire = p.payload.serialize();
    // The three digits get timestamps 1000, 2200 and 3400.
    if (auto code = receiver.onPacket(1000 + p.eventStartMs * 8, wire)) reported.push_back(*code);
  };
  for (const Packet& p : *packets) {
    feed(p);
    if (p.payload.end) feed(p);
  }
  // Its timestamp is older than the last one seen, and it must not bring the first digit back.
  feed(packets->front());
  EXPECT_EQ(reported, (std::vector<uint8_t>{1, 2, 11}));
  // Three octets are too short for an event. The refusal must not use up timestamp 99999, because
  // the next packet with it is still reported.
  EXPECT_EQ(receiver.onPacket(99999, Bytes{1, 0x80, 0}), std::nullopt);
  // A digit whose start packets were lost is reported from its end packet.
  EXPECT_EQ(receiver.onPacket(99999, Bytes{7, 0x8A, 0x03, 0x20}), 7);
  EXPECT_EQ(receiver.onPacket(99999, Bytes{7, 0x8A, 0x03, 0x20}), std::nullopt);
}

} // namespace
