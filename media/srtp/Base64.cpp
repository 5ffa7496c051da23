/*
 * Converts octets to padded base64 and back. The encoder indexes one alphabet, and the decoder
 * uses a reverse table built from that same alphabet at compile time, so the two agree. Decoding
 * gives the whole result or nothing.
 */
#include "srtp/Base64.h"

#include <array>

namespace libwebrtc::srtp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeReverse() {
  std::array<int8_t, 256> r{};
  // Characters outside the alphabet keep -1, '=' among them.
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = makeReverse();

} // namespace

std::string base64Encode(std::span<const uint8_t> data) {
  std::string out;
  // Rounds up to whole groups: 30 octets need 40 characters, 16 need 24.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // An empty text passes and decodes to an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // The size is a multiple of four and not zero here, so the second last character exists.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be short; padding in an earlier one meets the -1 below.
    const std::size_t digits = last ? 4 - padding : 4;
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // The shift also happens for missing digits, so the octets sit at the same bits in a short
      // group.
      v <<= 6;
      if (k >= digits) continue;
      const int8_t d = kReverse[static_cast<uint8_t>(text[i + k])];
      if (d < 0) return std::nullopt;  // also '=' anywhere but the end
      v |= static_cast<uint32_t>(d);
    }
    // "QQ==" gives 0x410000 and so the octet 0x41. "QR==" gives 0x411000, whose low 16 bits are
    // not zero, and is refused below.
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (digits >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (digits == 4) out.push_back(static_cast<uint8_t>(v));
    // Bits that no output octet holds must be zero.
    if ((digits == 2 && (v & 0xFFFF) != 0) || (digits == 3 && (v & 0xFF) != 0)) return std::nullopt;
  }
  return out;
}

} // namespace libwebrtc::srtp
