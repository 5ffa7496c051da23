/*
 * Exercises reading and writing of compound RTCP packets. Compounds built as structures are
 * serialized, parsed back and compared, while hand-written octets cover layouts that the writer
 * does not produce. The parser returns a PacketError and fills an output compound; packets it does
 * not interpret are counted in skippedPackets rather than refused. The refusal cases also require
 * that the output stays untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtp/RtcpCompound.h"

namespace {

using libwebrtc::rtp::PacketError;
using libwebrtc::rtp::ReportBlock;
using libwebrtc::rtp::RtcpCompound;
using libwebrtc::rtp::RtcpReport;
using Bytes = std::vector<uint8_t>;

// Only the source and the loss vary between tests; the loss is signed because duplicates can push
// it below zero.
ReportBlock block(uint32_t ssrc, int32_t lost) {
  return {ssrc, 26, lost, 0x0001FFFF, 120, 0x12345678, 65536};
}

// The SR takes 28 octets plus two blocks of 24, so the SDES packet with the CNAME starts at offset
// 76.
RtcpCompound senderCompound() {
  RtcpCompound c;
  RtcpReport sr;
  sr.isSender = true;
  sr.ssrc = 0xAABBCCDD;
  sr.senderInfo = {0x83AA7E80'80000000ull, 160000, 1000, 160000};
  sr.blocks = {block(1, 5), block(2, -3)};
  c.reports = {sr};
  c.cnameSsrc = sr.ssrc;
  c.cname = "a1b2c3@orvane";
  return c;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length field counts 32-bit words minus one: 8 octets give 8 / 4 - 1 = 1.
const Bytes kEmptyRr = {0x80, 201, 0, 1, 0, 0, 0, 9};
const Bytes kBye = {0x81, 203, 0, 1, 0, 0, 0, 9};

TEST(RtcpCompoundTest, GoodCompoundsRoundTrip) {
  RtcpCompound receiverOnly;
  // The two losses are the limits of a signed 24-bit field, so a wrong sign extension shows up
  // here.
  receiverOnly.reports = {RtcpReport{false, 7, {}, {block(3, 0x7FFFFF), block(4, -0x800000)}}};
  RtcpCompound thirtyOne;
  // The report count has five bits, which makes 31 blocks the most one report can carry.
  thirtyOne.reports = {RtcpReport{false, 8, {}, std::vector<ReportBlock>(31, block(5, 1))}};
  RtcpCompound srAndRr = senderCompound();
  srAndRr.reports.push_back(RtcpReport{false, 9, {}, {}});
  for (const RtcpCompound& c : {senderCompound(), receiverOnly, thirtyOne, srAndRr}) {
    const Bytes wire = c.serialize();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.size() % 4, 0u);
    RtcpCompound back;
    ASSERT_EQ(RtcpCompound::parse(wire, back), PacketError::kNone);
    EXPECT_EQ(back.reports, c.reports);
    EXPECT_EQ(back.cname, c.cname);
    EXPECT_EQ(back.cnameSsrc, c.cnameSsrc);
    // The SDES packet must not count as skipped, since its CNAME is read.
    EXPECT_EQ(back.skippedPackets, 0u);
  }
}

// The second block starts at 28 + 24 = 52, and its loss field is octets 5 to 7 of the block, so
// octets 57 to 59 of the wire are compared.
TEST(RtcpCompoundTest, SenderReportWireLayout) {
  const Bytes wire = senderCompound().serialize();
  // SR: V=2, RC=2, PT=200, length (28 + 48) / 4 - 1 = 18.
  ASSERT_GE(wire.size(), 76u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x82, 200, 0, 18}));
  // The second block's cumulative loss -3 as 24-bit two's complement.
  EXPECT_EQ(Bytes(wire.begin() + 28 + 24 + 5, wire.begin() + 28 + 24 + 8), (Bytes{0xFF, 0xFF, 0xFD}));
  // SDES follows: SC=1, PT=202.
  EXPECT_EQ(wire[76], 0x81);
  EXPECT_EQ(wire[77], 202);
}

TEST(RtcpCompoundTest, UnknownAndUninterpretedPacketsAreSkipped) {
  const Bytes app = {0x80, 204, 0, 2, 0, 0, 0, 9, 'n', 'a', 'm', 'e'};
  const Bytes nack = {0x81, 205, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1};
  const Bytes unknown = {0x80, 250, 0, 0};
  // 0xA0 is version 2 with the padding bit, and the final octet says that 4 octets are padding.
  // This is allowed because the packet is the last of the compound.
  const Bytes paddedLast = {0xA0, 240, 0, 1, 0, 0, 0, 4};
  RtcpCompound out;
  ASSERT_EQ(RtcpCompound::parse(concat({kEmptyRr, kBye, app, nack, unknown, paddedLast}), out),
            PacketError::kNone);
  EXPECT_EQ(out.reports.size(), 1u);
  EXPECT_EQ(out.reports[0].ssrc, 9u);
  // The BYE, APP, feedback, unknown and padded packets each add one; the report does not.
  EXPECT_EQ(out.skippedPackets, 5u);
}

TEST(RtcpCompoundTest, ExtraReportOctetsAndSdesWithoutCnameAreTolerated) {
  // An RR with a profile extension word after its single block.
  Bytes rr = {0x81, 201, 0, 8, 0, 0, 0, 9};
  RtcpCompound one;
  one.reports = {RtcpReport{false, 9, {}, {block(1, 0)}}};
  const Bytes b = one.serialize();
  // Dropping the header and SSRC leaves the 24-octet block. The length 8 in rr claims 36 octets,
  // which is 8 + 24 + 4 for the extension, so b must end after the block with no SDES behind it.
  rr.insert(rr.end(), b.begin() + 8, b.end());
  rr.insert(rr.end(), {0xEE, 0xEE, 0xEE, 0xEE});
  // An SDES chunk with only a NAME item, and one whose item runs past the end.
  const Bytes nameOnly = {0x81, 202, 0, 2, 0, 0, 0, 9, 2, 1, 'x', 0};
  // The packet length is right, but the item claims 40 octets where 2 remain. That costs the CNAME
  // and not the compound.
  const Bytes itemPastEnd = {0x81, 202, 0, 2, 0, 0, 0, 9, 1, 40, 'x', 'y'};
  RtcpCompound out;
  ASSERT_EQ(RtcpCompound::parse(concat({rr, nameOnly, itemPastEnd}), out), PacketError::kNone);
  ASSERT_EQ(out.reports.size(), 1u);
  EXPECT_EQ(out.reports[0].blocks.size(), 1u);
  EXPECT_TRUE(out.cname.empty());
}

TEST(RtcpCompoundTest, HostileCompoundsAreRefusedWithTheirReason) {
  const Bytes sr = senderCompound().serialize();
  struct Case {
    const char* name;
    Bytes bytes;
    PacketError error;
  };
  // Each entry is meant to break one rule. In "padding before last" the count 4 is valid, so the
  // position alone is refused. In "padding past packet" the count 5 exceeds the 4 octets after the
  // common header. In "padding eats the RR block" the 32 octets lose 8 to padding and 8 to header
  // and SSRC, which leaves 16 of the 24 a block needs.
  const Case cases[] = {
      {"empty", {}, PacketError::kTooShort},
      {"three octets", {0x80, 201, 0}, PacketError::kTooShort},
      {"trailing stub after a report", concat({kEmptyRr, {0x80, 201}}), PacketError::kTooShort},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 9}, PacketError::kBadVersion},
      {"version 0 in second packet", concat({kEmptyRr, {0x01, 203, 0, 0}}), PacketError::kBadVersion},
      {"length past end", {0x80, 201, 0, 2, 0, 0, 0, 9}, PacketError::kRtcpLengthPastEnd},
      {"length 0xFFFF", {0x80, 200, 0xFF, 0xFF, 0, 0, 0, 9}, PacketError::kRtcpLengthPastEnd},
      {"truncated SR", Bytes(sr.begin(), sr.begin() + 40), PacketError::kRtcpLengthPastEnd},
      {"starts with BYE", kBye, PacketError::kRtcpNotReportFirst},
      {"starts with unknown type", {0x80, 100, 0, 0}, PacketError::kRtcpNotReportFirst},
      {"RR count 1, no block", {0x81, 201, 0, 1, 0, 0, 0, 9}, PacketError::kRtcpBlocksPastEnd},
      {"RR count 31, one block", concat({{0x9F, 201, 0, 7, 0, 0, 0, 9}, Bytes(24, 0)}),
       PacketError::kRtcpBlocksPastEnd},
      {"SR without sender info", {0x80, 200, 0, 1, 0, 0, 0, 9}, PacketError::kRtcpBlocksPastEnd},
      {"RR without SSRC", {0x80, 201, 0, 0}, PacketError::kRtcpBlocksPastEnd},
      {"padding before last", concat({{0xA0, 201, 0, 1, 0, 0, 0, 4}, kBye}),
       PacketError::kRtcpPaddingNotLast},
      {"padding count 0", concat({kEmptyRr, {0xA0, 203, 0, 1, 0, 0, 0, 0}}), PacketError::kBadPadding},
      {"padding past packet", concat({kEmptyRr, {0xA0, 203, 0, 1, 0, 0, 0, 5}}),
       PacketError::kBadPadding},
      {"padding eats the RR block", concat({{0xA1, 201, 0, 7, 0, 0, 0, 9}, Bytes(23, 0), {8}}),
       PacketError::kRtcpBlocksPastEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpCompound out;
    // A marker value that parse would overwrite if it wrote results before it had checked the
    // whole compound.
    out.skippedPackets = 77;
    EXPECT_EQ(RtcpCompound::parse(c.bytes, out), c.error);
    EXPECT_EQ(out.skippedPackets, 77u) << "a refused compound leaves the output alone";
  }
}

TEST(RtcpCompoundTest, UnwritableCompoundsGiveNothing) {
  RtcpCompound tooManyBlocks;
  // 32 does not fit the five-bit count, so nothing is written rather than a count that wraps to 0.
  tooManyBlocks.reports = {RtcpReport{false, 1, {}, std::vector<ReportBlock>(32)}};
  EXPECT_TRUE(tooManyBlocks.serialize().empty());
  RtcpCompound longName;
  longName.cname.assign(256, 'x');
  EXPECT_TRUE(longName.serialize().empty());
}

} // namespace
