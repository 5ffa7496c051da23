/*
 * Splits an a=crypto value into tag, suite, key parameters and session parameters, and joins them
 * again. parse() takes a suite or key text it does not know, so whether the key can be used is a
 * separate question for keyProblem(). That check measures the base64 text without decoding it.
 * inlineKey() works the other way and builds the key parameters from raw octets.
 */
#include "CryptoAttribute.h"

#include "TextParsing.h"

namespace libwebrtc::sdp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The decoded size of a padded or unpadded base64 text; nullopt when malformed.
std::optional<std::size_t> base64Size(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding > 2) return std::nullopt;
  for (char c : text) {
    if (base64Value(c) < 0) return std::nullopt;
  }
  // Four characters carry three octets; a single character left over has 6 bits, too few for an
  // octet.
  if (text.size() % 4 == 1) return std::nullopt;
  // Padding may be left out, but if written it must complete the last group of four: "QUI="
  // passes, "QUI==" does not.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  // The division drops the leftover bits: 40 characters give 30 octets, 3 give 2, and 2 give 1.
  return text.size() * 3 / 4;
}

bool lifetimeValid(std::string_view text) {
  uint64_t value = 0;
  // A power of two is checked by its exponent alone; up to 63 the lifetime itself still fits 64
  // bits.
  if (text.starts_with("2^")) return parseNumber(text.substr(2), value) && value > 0 && value <= 63;
  return parseNumber(text, value) && value > 0;
}

bool mkiValid(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint64_t value = 0;
  unsigned length = 0;
  // Both sides of the colon must be whole numbers, as in "1:4": the value 1, sent in 4 octets.
  return parseNumber(text.substr(0, colon), value) && parseNumber(text.substr(colon + 1), length) && length >= 1 &&
         length <= 128;
}

} // namespace

std::optional<CryptoAttribute> CryptoAttribute::parse(std::string_view value) {
  const auto fields = splitFields(value);
  if (fields.size() < 3) return std::nullopt;
  CryptoAttribute out;
  // Nine digits are at most 999999999, which fits the 32-bit tag.
  if (fields[0].size() > 9 || !parseNumber(fields[0], out.tag)) return std::nullopt;
  out.suite = std::string(fields[1]);
  out.keyParams = std::string(fields[2]);
  for (std::size_t i = 3; i < fields.size(); ++i) {
    // Joined by one blank each, so text() does not bring back tabs or runs of blanks.
    if (!out.sessionParams.empty()) out.sessionParams += ' ';
    out.sessionParams += fields[i];
  }
  return out;
}

std::string CryptoAttribute::text() const {
  std::string out = std::to_string(tag) + " " + suite + " " + keyParams;
  if (!sessionParams.empty()) out += " " + sessionParams;
  return out;
}

bool CryptoAttribute::knownSuite(std::string_view suite) { return suite == kSuite80 || suite == kSuite32; }

std::string CryptoAttribute::keyProblem() const {
  if (!knownSuite(suite)) return "unsupported crypto suite " + suite;
  if (keyParams.find(';') != std::string::npos) return "several keys in one crypto line are not supported";
  if (!keyParams.starts_with("inline:")) return "crypto key method is not inline";
  std::string_view rest = std::string_view(keyParams).substr(7);
  const auto bar = rest.find('|');
  // Without a bar the position is npos, and substr() then takes the whole rest as the key.
  const std::string_view key = rest.substr(0, bar);
  const auto size = base64Size(key);
  // Only 40 base64 characters measure 30 octets, so a shorter or longer key stops here.
  if (!size || *size != kKeySaltSize) return "malformed crypto key";
  if (bar == std::string_view::npos) return {};
  rest = rest.substr(bar + 1);
  // Either a lifetime, an MKI, or the lifetime then the MKI.
  const auto bar2 = rest.find('|');
  if (bar2 == std::string_view::npos) {
    // The colon tells the two apart: "1:4" is checked as an MKI, "2^31" as a lifetime.
    if (rest.find(':') != std::string_view::npos ? mkiValid(rest) : lifetimeValid(rest)) return {};
    return "malformed crypto key parameters";
  }
  if (lifetimeValid(rest.substr(0, bar2)) && mkiValid(rest.substr(bar2 + 1))) return {};
  return "malformed crypto key parameters";
}

std::string CryptoAttribute::inlineKey(const std::vector<uint8_t>& keySalt) {
  std::string out = "inline:";
  std::size_t i = 0;
  // Adding to i rather than subtracting from size() keeps an empty vector from wrapping the
  // unsigned bound.
  for (; i + 2 < keySalt.size(); i += 3) {
    const uint32_t v = (keySalt[i] << 16) | (keySalt[i + 1] << 8) | keySalt[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One octet left fills two characters, the second with four zero bits at its end; two octets
  // left fill three.
  if (i + 1 == keySalt.size()) {
    const uint32_t v = keySalt[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == keySalt.size()) {
    const uint32_t v = (keySalt[i] << 16) | (keySalt[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

} // namespace libwebrtc::sdp
