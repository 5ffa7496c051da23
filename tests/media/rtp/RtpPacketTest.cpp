/*
 * Checks the RTP packet reader and writer and the classifier that sorts incoming datagrams by
 * protocol. Packets travel from structure to octets and back, and the fixed header is also
 * compared octet by octet so that matching mistakes in both directions cannot cancel out.
 * Malformed and truncated inputs must give a specific PacketError. The classifier is tested
 * separately, on at most the first two octets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtp/PacketDemux.h"
#include "rtp/RtpPacket.h"

namespace {

using libwebrtc::rtp::PacketDemux;
using libwebrtc::rtp::PacketError;
using libwebrtc::rtp::PacketKind;
using libwebrtc::rtp::RtpHeaderExtension;
using libwebrtc::rtp::RtpPacket;
using Bytes = std::vector<uint8_t>;

// Sets every optional part at once. The first octet becomes 0xB2: 0x80 for version 2, 0x20 for
// padding, 0x10 for the extension and 2 for the CSRC count. The second is 0xE5, the marker 0x80
// plus payload type 101.
RtpPacket fullPacket() {
  RtpPacket p;
  p.marker = true;
  p.payloadType = 101;
  p.sequenceNumber = 0xFFFE;
  p.timestamp = 0xDEADBEEF;
  p.ssrc = 0x01020304;
  p.csrcs = {0x11111111, 0x22222222};
  // The data is two whole 32-bit words because the wire length of an extension is counted in
  // words.
  p.extension = RtpHeaderExtension{0xBEDE, {0x10, 0xAA, 0, 0, 0x21, 0xBB, 0xCC, 0}};
  p.payload = {1, 2, 3, 4, 5};
  p.paddingSize = 3;
  return p;
}

TEST(RtpPacketTest, GoodPacketsRoundTrip) {
  struct Case {
    const char* name;
    RtpPacket packet;
  };
  RtpPacket plain;
  plain.payloadType = 0;
  plain.sequenceNumber = 1;
  plain.timestamp = 160;
  plain.ssrc = 42;
  plain.payload.assign(160, 0xFF);
  RtpPacket fifteenCsrcs = plain;
  // 15 is the largest value of the four-bit CSRC count.
  fifteenCsrcs.csrcs.assign(15, 7);
  RtpPacket emptyExtension = plain;
  // An extension with no data still has its four-octet header, and must come back as present
  // rather than as no extension.
  emptyExtension.extension = RtpHeaderExtension{0x1000, {}};
  RtpPacket onlyPadding = plain;
  onlyPadding.payload.clear();
  // 255 is the most the single padding count octet can express; here it also follows an empty
  // payload.
  onlyPadding.paddingSize = 255;
  const Case cases[] = {{"plain", plain},
                        {"all fields", fullPacket()},
                        {"fifteen csrcs", fifteenCsrcs},
                        {"empty extension", emptyExtension},
                        {"padding, no payload", onlyPadding}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = c.packet.serialize();
    ASSERT_FALSE(wire.empty());
    RtpPacket back;
    ASSERT_EQ(RtpPacket::parse(wire, back), PacketError::kNone);
    EXPECT_EQ(back, c.packet);
  }
}

TEST(RtpPacketTest, WireLayoutOfTheFixedHeader) {
  const Bytes wire = fullPacket().serialize();
  const Bytes head = {0xB2, 0xE5, 0xFF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  ASSERT_GE(wire.size(), head.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), head);
  // The last octet of the packet counts the padding, itself included.
  EXPECT_EQ(wire.back(), 3);
  // 12 + 2 CSRCs + extension header and two words + payload + padding.
  EXPECT_EQ(wire.size(), 12u + 8 + 4 + 8 + 5 + 3);
}

TEST(RtpPacketTest, UnwritablePacketsGiveNothing) {
  RtpPacket p;
  p.csrcs.assign(16, 1);
  EXPECT_TRUE(p.serialize().empty());
  // The list is emptied so that the payload type is the only thing left to refuse.
  p.csrcs.clear();
  // The payload type has seven bits; 128 would spill into the marker bit.
  p.payloadType = 128;
  EXPECT_TRUE(p.serialize().empty());
}

TEST(RtpPacketTest, HostilePacketsAreRefusedWithTheirReason) {
  const Bytes header = {0x80, 0x00, 0, 1, 0, 0, 0, 160, 0, 0, 0, 42};
  // Builds a variant from the valid 12-octet header: the first octet selects version, flags and
  // CSRC count, and the tail is whatever follows the header.
  auto with = [&](uint8_t first, Bytes tail) {
    Bytes b = header;
    b[0] = first;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    PacketError error;
  };
  // The padding cases measure the count against what is left after the header parts. With 0xA1 the
  // four tail octets are the one CSRC, so nothing remains for the count 5 to cover. With 0xA0 and
  // no tail, the final octet belongs to the SSRC and must not be taken as a count.
  const Case cases[] = {
      {"empty", {}, PacketError::kTooShort},
      {"eleven octets", Bytes(header.begin(), header.end() - 1), PacketError::kTooShort},
      {"version 0", with(0x00, {}), PacketError::kBadVersion},
      {"version 1", with(0x40, {}), PacketError::kBadVersion},
      {"version 3", with(0xC0, {}), PacketError::kBadVersion},
      {"csrc count 1, none there", with(0x81, {}), PacketError::kCsrcPastEnd},
      {"csrc count 15, three octets", with(0x8F, {1, 2, 3}), PacketError::kCsrcPastEnd},
      {"extension bit, no header", with(0x90, {0xBE, 0xDE}), PacketError::kExtensionPastEnd},
      {"extension length past end", with(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}),
       PacketError::kExtensionPastEnd},
      {"extension length 0xFFFF", with(0x90, {0xBE, 0xDE, 0xFF, 0xFF}), PacketError::kExtensionPastEnd},
      {"padding count 0", with(0xA0, {1, 2, 0}), PacketError::kBadPadding},
      {"padding past payload", with(0xA0, {1, 2, 4}), PacketError::kBadPadding},
      {"padding 255 in short packet", with(0xA0, {0xFF}), PacketError::kBadPadding},
      {"padding into the csrcs", with(0xA1, {0, 0, 0, 5}), PacketError::kBadPadding},
      {"padding bit on bare header", with(0xA0, {}), PacketError::kBadPadding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPacket out;
    // A marker value: parse must not touch the output until the packet has passed all checks.
    out.ssrc = 99;
    EXPECT_EQ(RtpPacket::parse(c.bytes, out), c.error);
    EXPECT_EQ(out.ssrc, 99u) << "a refused packet leaves the output alone";
  }
}

// Each cut of a packet inside its header is refused; the cuts are copied so
// that the sanitizers see any read past them.
TEST(RtpPacketTest, EveryTruncatedHeaderIsRefused) {
  RtpPacket p = fullPacket();
  // With the padding bit set, the last octet of each cut would be read as a count and could change
  // the expected error.
  p.paddingSize = 0;
  const Bytes wire = p.serialize();
  const std::size_t headerEnd = 12 + 8 + 4 + 8;
  for (std::size_t n = 0; n < headerEnd; ++n) {
    const Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    RtpPacket out;
    // The expected error follows the order of the header: octets 12 to 19 are the two CSRCs, and
    // 20 to 31 are the extension header with its two words.
    const PacketError expected = n < 12   ? PacketError::kTooShort
                                 : n < 20 ? PacketError::kCsrcPastEnd
                                          : PacketError::kExtensionPastEnd;
    EXPECT_EQ(RtpPacket::parse(cut, out), expected) << "cut at " << n;
  }
  RtpPacket out;
  // At exactly 32 octets the header is complete, and an empty payload is valid.
  EXPECT_EQ(RtpPacket::parse(Bytes(wire.begin(), wire.begin() + headerEnd), out), PacketError::kNone);
  EXPECT_TRUE(out.payload.empty());
}

TEST(PacketDemuxTest, FirstOctetsChooseTheProtocol) {
  struct Case {
    Bytes bytes;
    PacketKind kind;
  };
  // The first octet decides up to its range limits: 3 is still STUN, 20 and 63 bound DTLS, and 128
  // to 191 is RTP or RTCP. There the second octet separates the two, with 191 and 224 falling on
  // the RTP side. A marked packet of type 101 has 0x80 | 101 = 229 and so stays RTP.
  const Case cases[] = {
      {{}, PacketKind::kUnknown},
      {{0x00, 0x01}, PacketKind::kStun},
      {{0x03}, PacketKind::kStun},
      {{0x04}, PacketKind::kUnknown},
      {{0x13}, PacketKind::kUnknown},  // ZRTP
      {{20}, PacketKind::kDtls},
      {{22, 0xFE}, PacketKind::kDtls},
      {{63}, PacketKind::kDtls},
      {{64}, PacketKind::kUnknown},  // TURN channel
      {{127, 0}, PacketKind::kUnknown},
      {{128}, PacketKind::kUnknown},  // too short to tell RTP from RTCP
      {{0x80, 0}, PacketKind::kRtp},  // PCMU
      {{0x80, 8}, PacketKind::kRtp},
      {{0x80, 0x80 | 101}, PacketKind::kRtp},  // marker on telephone-event
      {{0x80, 200}, PacketKind::kRtcp},
      {{0x81, 201}, PacketKind::kRtcp},
      {{0x81, 202}, PacketKind::kRtcp},
      {{0x81, 203}, PacketKind::kRtcp},
      {{0x80, 204}, PacketKind::kRtcp},
      {{0x81, 205}, PacketKind::kRtcp},
      {{0x81, 206}, PacketKind::kRtcp},
      {{0xBF, 191}, PacketKind::kRtp},
      {{0xBF, 224}, PacketKind::kRtp},
      {{192, 200}, PacketKind::kUnknown},
      {{255}, PacketKind::kUnknown},
  };
  for (const auto& c : cases) {
    // Mixing with -1 turns the octet into an int, so it prints as a number and not as a character;
    // -1 stands for an octet that is not there.
    EXPECT_EQ(PacketDemux::classify(c.bytes), c.kind)
        << "octets " << (c.bytes.empty() ? -1 : c.bytes[0]) << " "
        << (c.bytes.size() > 1 ? c.bytes[1] : -1);
  }
}

} // namespace
