/*
 * Checks the G.711 mu-law and A-law codecs against fixed code points and against properties that
 * hold over the whole range. The single-sample functions are pinned first by a table, then by a
 * sweep of all 256 codes and all 65536 samples. The block functions are finally compared with
 * those single-sample functions, so a block failure alone points at the loops rather than the
 * coding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtp/G711.h"

namespace {

using libwebrtc::rtp::G711;

// Samples on the 16-bit scale, truncated to 14 (mu-law) or 13 (A-law) bits.
TEST(G711Test, ReferenceVectors) {
  struct Case {
    int16_t sample;
    uint8_t mu;
    uint8_t a;
  };
  // Sample 8 separates the laws: mu-law moves from 0xFF to 0xFE, while A-law still gives 0xD5 as
  // for 0. The peaks clip, so 32767 and 32124 share 0x80.
  const Case cases[] = {
      {0, 0xFF, 0xD5},       {-1, 0x7E, 0x55},      {8, 0xFE, 0xD5},
      {-8, 0x7E, 0x55},      {100, 0xF2, 0xD3},     {1000, 0xCE, 0xFA},
      {-1000, 0x4E, 0x7A},   {32767, 0x80, 0xAA},   {-32768, 0x00, 0x2A},
      {32124, 0x80, 0xAA},   {-32124, 0x00, 0x2A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(G711::encodeMuLaw(c.sample), c.mu);
    EXPECT_EQ(G711::encodeALaw(c.sample), c.a);
  }
  EXPECT_EQ(G711::decodeMuLaw(0xFF), 0);
  EXPECT_EQ(G711::decodeMuLaw(0x7F), 0);
  EXPECT_EQ(G711::decodeMuLaw(0x80), 32124);
  EXPECT_EQ(G711::decodeMuLaw(0x00), -32124);
  // A-law has no code for zero; its smallest outputs are 8 and -8.
  EXPECT_EQ(G711::decodeALaw(0xD5), 8);
  EXPECT_EQ(G711::decodeALaw(0x55), -8);
  EXPECT_EQ(G711::decodeALaw(0xAA), 32256);
  EXPECT_EQ(G711::decodeALaw(0x2A), -32256);
}

TEST(G711Test, EveryCodeSurvivesDecodeAndEncode) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    // mu-law has a negative zero that comes back positive.
    EXPECT_EQ(G711::encodeMuLaw(G711::decodeMuLaw(c)), c == 0x7F ? 0xFF : c) << code;
    EXPECT_EQ(G711::encodeALaw(G711::decodeALaw(c)), c) << code;
  }
}

// Positive codes run from the smallest magnitude upwards in line order:
// mu-law 0xFF down to 0x80, A-law by its toggled magnitude bits.
TEST(G711Test, DecodeIsMonotonicAndSymmetric) {
  for (int i = 1; i < 128; ++i) {
    EXPECT_GT(G711::decodeMuLaw(static_cast<uint8_t>(0xFF - i)),
              G711::decodeMuLaw(static_cast<uint8_t>(0xFF - i + 1)));
    // For i = 1 this compares code 0xD4 with 0xD5, the smallest positive one.
    EXPECT_GT(G711::decodeALaw(static_cast<uint8_t>(0x80 | (i ^ 0x55))),
              G711::decodeALaw(static_cast<uint8_t>(0x80 | ((i - 1) ^ 0x55))));
  }
  for (int code = 0; code < 128; ++code) {
    EXPECT_EQ(G711::decodeMuLaw(static_cast<uint8_t>(code)),
              -G711::decodeMuLaw(static_cast<uint8_t>(code | 0x80)));
    EXPECT_EQ(G711::decodeALaw(static_cast<uint8_t>(code)),
              -G711::decodeALaw(static_cast<uint8_t>(code | 0x80)));
  }
}

TEST(G711Test, QuantisationErrorStaysWithinHalfAStep) {
  for (int s = -32768; s <= 32767; ++s) {
    const auto sample = static_cast<int16_t>(s);
    // The bound is 16 up to magnitude 271 and then grows with the sample, as the steps do: 3200
    // may be off by 200.
    const int bound = std::max(16, std::abs(s) / 16);
    ASSERT_LE(std::abs(G711::decodeMuLaw(G711::encodeMuLaw(sample)) - s), bound) << s;
    ASSERT_LE(std::abs(G711::decodeALaw(G711::encodeALaw(sample)) - s), bound) << s;
  }
}

TEST(G711Test, BlocksMatchSingleSamples) {
  const std::vector<int16_t> pcm = {0, 1, -1, 500, -500, 32767, -32768, 12345};
  std::vector<uint8_t> codes(pcm.size());
  std::vector<int16_t> back(pcm.size());
  for (bool aLaw : {false, true}) {
    // The output goes through a bare pointer, so codes must already hold one octet per sample.
    G711::encode(aLaw, pcm, codes.data());
    G711::decode(aLaw, codes, back.data());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      EXPECT_EQ(codes[i], aLaw ? G711::encodeALaw(pcm[i]) : G711::encodeMuLaw(pcm[i]));
      EXPECT_EQ(back[i], aLaw ? G711::decodeALaw(codes[i]) : G711::decodeMuLaw(codes[i]));
    }
  }
}

} // namespace
