/*
 * Checks how STUN messages are read, verified and written, against fixed bytes and through round
 * trips. A captured request and its password serve as shared constants: one test parses, verifies
 * and rebuilds them, another damages copies of them. The response test builds messages in memory,
 * compares the encoded addresses with known bytes, then serializes and parses the result again.
 * Integrity is a separate step after parsing, since it needs the password.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/StunMessage.h"

namespace {

using libwebrtc::transport::SocketAddress;
using libwebrtc::transport::StunMessage;
using Bytes = std::vector<uint8_t>;

// A binding request made outside this code (Python's hmac and zlib): USERNAME
// "Lq7n:rmt9", PRIORITY, ICE-CONTROLLED, USE-CANDIDATE, MESSAGE-INTEGRITY with
// the password below, FINGERPRINT.
const Bytes kBindingRequest = {
    0x00, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
    0x0b, 0x0c, 0x00, 0x06, 0x00, 0x09, 0x4c, 0x71, 0x37, 0x6e, 0x3a, 0x72, 0x6d, 0x74, 0x39, 0x00, 0x00, 0x00,
    0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26,
    0x3b, 0x36, 0x00, 0x25, 0x00, 0x00, 0x00, 0x08, 0x00, 0x14, 0x34, 0x2b, 0x5e, 0x05, 0x7b, 0xff, 0x50, 0x54,
    0x5b, 0xe6, 0xb2, 0xde, 0xc2, 0x64, 0xa8, 0x9c, 0x79, 0xa3, 0x90, 0xda, 0x80, 0x28, 0x00, 0x04, 0xcc, 0x2d,
    0x48, 0x0f};
// The key behind the MESSAGE-INTEGRITY bytes in kBindingRequest, so changing either constant alone
// breaks verification.
const std::string kPassword = "a-password-of-22-chars";

// A view, not a copy: the string must outlive it. A temporary passed here lasts until the end of
// the full expression, which is enough for a call that uses the key at once.
std::span<const uint8_t> key(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The bytes come from another implementation, so a mistake shared by parse and serialize cannot
// cancel itself out here as it could in a round trip.
TEST(StunMessageTest, ForeignRequestVerifiesAndIsRebuiltByteForByte) {
  StunMessage m;
  ASSERT_EQ(StunMessage::parse(kBindingRequest, m), StunMessage::ParseError::kNone);
  EXPECT_EQ(m.type, StunMessage::kBindingRequest);
  EXPECT_TRUE(StunMessage::isRequest(m.type));
  EXPECT_EQ(StunMessage::method(m.type), 1);
  EXPECT_EQ(m.text(StunMessage::kUsername), "Lq7n:rmt9");
  EXPECT_NE(m.find(StunMessage::kUseCandidate), nullptr);
  EXPECT_TRUE(m.hasFingerprint());
  EXPECT_EQ(m.checkIntegrity(key(kPassword)), StunMessage::Integrity::kGood);
  EXPECT_EQ(m.checkIntegrity(key("another-password-here!")), StunMessage::Integrity::kBad);
  // ICE-CONTROLLED (0x8029) and FINGERPRINT (0x8028) lie in the optional range from 0x8000 up; the
  // lower types here must be known to the parser.
  EXPECT_TRUE(m.unknownRequired().empty());
  // Equality pins the attribute order, the three zero padding bytes after the nine-byte USERNAME,
  // the length field and both checksums.
  EXPECT_EQ(m.serialize(key(kPassword)), kBindingRequest);
}

TEST(StunMessageTest, DamagedMessagesAreRefused) {
  // Every prefix fails to read; every single flipped bit fails to read or to
  // verify, or (in the FINGERPRINT's type) leaves no fingerprint claimed.
  for (std::size_t n = 0; n < kBindingRequest.size(); ++n) {
    StunMessage m;
    EXPECT_NE(StunMessage::parse(Bytes(kBindingRequest.begin(), kBindingRequest.begin() + static_cast<long>(n)), m),
              StunMessage::ParseError::kNone)
        << n;
  }
  for (std::size_t i = 0; i < kBindingRequest.size() * 8; ++i) {
    Bytes bad = kBindingRequest;
    // Bit i maps to byte i / 8 and mask 1 << (i % 8): i = 13 flips 0x20 in byte 1.
    bad[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    StunMessage m;
    const auto error = StunMessage::parse(bad, m);
    // The order matters: m is examined only when parsing succeeded. The check fails only if a
    // damaged message parses, claims a fingerprint and still has good integrity.
    EXPECT_TRUE(error != StunMessage::ParseError::kNone || !m.hasFingerprint() ||
                m.checkIntegrity(key(kPassword)) != StunMessage::Integrity::kGood)
        << "bit " << i;
  }
  struct Case {
    const char* name;
    Bytes bytes;
    StunMessage::ParseError error;
  };
  // Apart from its one defect, each row is consistent, so the expected error has a single cause.
  // The second row really has two bytes after the 20-byte header, as its length says, and only the
  // multiple-of-four rule refuses it. The last gives MESSAGE-INTEGRITY 4 bytes where HMAC-SHA1
  // needs 20.
  const Case cases[] = {
      {"no cookie", {0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, StunMessage::ParseError::kNotStun},
      {"length not a word", {0, 1, 0, 2, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0},
       StunMessage::ParseError::kLengthMismatch},
      {"attribute past end",
       {0, 1, 0, 4, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 6, 0, 8},
       StunMessage::ParseError::kAttributePastEnd},
      {"short integrity",
       {0, 1, 0, 8, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 8, 0, 4, 1, 2, 3, 4},
       StunMessage::ParseError::kBadIntegrityField},
  };
  for (const auto& c : cases) {
    StunMessage m;
    EXPECT_EQ(StunMessage::parse(c.bytes, m), c.error) << c.name;
  }
}

TEST(StunMessageTest, ResponsesCarryAddressesAndErrors) {
  // The XOR-MAPPED-ADDRESS values of the RFC 5769 sample responses.
  StunMessage r;
  r.type = StunMessage::kBindingSuccess;
  // Set before the addresses are added, because an IPv6 address is XORed with the cookie followed
  // by this id.
  r.transactionId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  r.addXorAddress(StunMessage::kXorMappedAddress, *SocketAddress::parse("192.0.2.1", 32853));
  r.addXorAddress(StunMessage::kXorMappedAddress, *SocketAddress::parse("2001:db8:1234:5678:11:2233:4455:6677", 32853));
  // Port 32853 is 0x8055, and XOR with the cookie's upper half 0x2112 gives 0xa147. The address c0
  // 00 02 01 XOR 21 12 a4 42 gives e1 12 a6 43.
  EXPECT_EQ(r.attributes[0].value, (Bytes{0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43}));
  EXPECT_EQ(r.attributes[1].value, (Bytes{0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79,
                                          0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9}));

  StunMessage e;
  e.type = StunMessage::kBindingError;
  e.transactionId = r.transactionId;
  e.addErrorCode(420, "Unknown Attribute");
  e.add(0x7777, Bytes{1, 2, 3});  // an unknown comprehension-required attribute
  const Bytes wire = e.serialize(key(kPassword));
  // Both the 17-character reason phrase and the three-byte value need padding to reach a word
  // boundary.
  EXPECT_EQ(wire.size() % 4, 0u);
  StunMessage back;
  ASSERT_EQ(StunMessage::parse(wire, back), StunMessage::ParseError::kNone);
  EXPECT_EQ(back.errorCode(), 420);
  EXPECT_EQ(back.unknownRequired(), std::vector<uint16_t>{0x7777});
  EXPECT_EQ(back.checkIntegrity(key(kPassword)), StunMessage::Integrity::kGood);
  // The padding byte on the wire is not part of the value read back.
  EXPECT_EQ(back.find(0x7777)->value, (Bytes{1, 2, 3}));

  // Without a key and fingerprint: neither is claimed.
  StunMessage plain;
  ASSERT_EQ(StunMessage::parse(e.serialize({}, false), plain), StunMessage::ParseError::kNone);
  EXPECT_FALSE(plain.hasIntegrity());
  EXPECT_FALSE(plain.hasFingerprint());
  // Absent integrity is reported apart from a wrong one, even when a password is supplied.
  EXPECT_EQ(plain.checkIntegrity(key(kPassword)), StunMessage::Integrity::kMissing);
}

} // namespace
