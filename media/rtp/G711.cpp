#include "rtp/G711.h"

#include <algorithm>
#include <array>

namespace libwebrtc::rtp {
namespace {

constexpr int kMuBias = 33;    // in the 14-bit domain
constexpr int kMuClip = 8158;  // largest 14-bit magnitude the segments hold after the bias
constexpr uint8_t kALawToggle = 0x55;  // even bits inverted on the line

constexpr int16_t muLawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int exponent = (u >> 4) & 0x07;
  // Decoded in 16-bit scale, where the bias is four times the 14-bit one.
  const int magnitude = ((((u & 0x0F) << 3) + 4 * kMuBias) << exponent) - 4 * kMuBias;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

constexpr int16_t aLawToLinear(uint8_t code) {
  const int a = code ^ kALawToggle;
  const int segment = (a >> 4) & 0x07;
  int magnitude = (a & 0x0F) << 4;
  // Mid-point of the quantisation step; segments above 1 double the step.
  magnitude += segment == 0 ? 8 : 0x108;
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

template <int16_t (*F)(uint8_t)>
constexpr std::array<int16_t, 256> makeTable() {
  std::array<int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = F(static_cast<uint8_t>(i));
  return t;
}

constexpr auto kMuLawTable = makeTable<muLawToLinear>();
constexpr auto kALawTable = makeTable<aLawToLinear>();

} // namespace

uint8_t G711::encodeMuLaw(int16_t sample) {
  int value = sample >> 2;  // mu-law works on 14 bits
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  value = std::min(value, kMuClip) + kMuBias;
  int segment = 0;
  while (segment < 8 && value >= (0x40 << segment)) ++segment;
  const int mantissa = (value >> (segment + 1)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

int16_t G711::decodeMuLaw(uint8_t code) { return kMuLawTable[code]; }

uint8_t G711::encodeALaw(int16_t sample) {
  int value = sample >> 3;  // A-law works on 13 bits
  uint8_t mask = 0xD5;      // sign bit set for positive values, then the toggle
  if (value < 0) {
    mask = kALawToggle;
    value = -value - 1;
  }
  int segment = 0;
  while (segment < 8 && value >= (0x20 << segment)) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int shift = segment < 2 ? 1 : segment;
  return static_cast<uint8_t>(((segment << 4) | ((value >> shift) & 0x0F)) ^ mask);
}

int16_t G711::decodeALaw(uint8_t code) { return kALawTable[code]; }

void G711::encode(bool aLaw, std::span<const int16_t> in, uint8_t* out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = aLaw ? encodeALaw(in[i]) : encodeMuLaw(in[i]);
}

void G711::decode(bool aLaw, std::span<const uint8_t> in, int16_t* out) {
  const auto& table = aLaw ? kALawTable : kMuLawTable;
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = table[in[i]];
}

} // namespace libwebrtc::rtp
