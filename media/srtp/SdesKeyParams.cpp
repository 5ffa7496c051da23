/*
 * Turns the text of one SDES key parameter into a key, lifetime and MKI, and back again. parse()
 * cuts the text at the first colon and then at each bar, decodes the key first and walks the
 * remaining fields in order; the first problem sets the reason and ends it with no result.
 * format() rebuilds the text from the same fields, and mkiBytes() gives the octets that the SRTP
 * session hands to libsrtp2.
 */
#include "srtp/SdesKeyParams.h"

#include <charconv>

#include <openssl/crypto.h>

#include "srtp/Base64.h"

namespace libwebrtc::srtp {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <typename T>
bool parseNumber(std::string_view s, T& out) {
  if (!allDigits(s)) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A number too large for T fails here, because from_chars reports it as out of range: 4294967296
  // does for a 32-bit unsigned.
  return ec == std::errc() && end == s.data() + s.size();
}

// Lowers only the ASCII letters of `a`, so `b` must already be in lower case.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "2^n" (n up to 64) or a plain count; anything else is malformed.
bool validLifetime(std::string_view s) {
  if (s.starts_with("2^")) {
    unsigned exponent = 0;
    return parseNumber(s.substr(2), exponent) && exponent <= 64;
  }
  uint64_t count = 0;
  return parseNumber(s, count) && count > 0;
}

// Decoded key octets, wiped when done with.
struct SecretBytes {
  std::vector<uint8_t> bytes;
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

} // namespace

std::optional<SdesKeyParams> SdesKeyParams::parse(std::string_view text, std::string& reason) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !equalsNoCase(text.substr(0, colon), "inline")) {
    reason = "key method is not inline";
    return std::nullopt;
  }
  std::string_view info = text.substr(colon + 1);
  const auto bar = info.find('|');
  const std::string_view keyText = info.substr(0, bar);

  SdesKeyParams out;
  {
    // The inner scope wipes the decoded octets once the key is copied out, and on both early
    // returns.
    SecretBytes decoded;
    if (auto bytes = base64Decode(keyText)) decoded.bytes = std::move(*bytes);
    else {
      reason = "key is not valid base64";
      return std::nullopt;
    }
    if (decoded.bytes.size() != KeyMaterial::kSize) {
      reason = "key is " + std::to_string(decoded.bytes.size()) + " octets, not " +
               std::to_string(KeyMaterial::kSize);
      return std::nullopt;
    }
    out.key = KeyMaterial(std::span<const uint8_t, KeyMaterial::kSize>(decoded.bytes.data(), KeyMaterial::kSize));
  }

  // What follows the key: an optional lifetime, then an optional MKI.
  bool haveMki = false;
  std::string_view rest = bar == std::string_view::npos ? std::string_view{} : info.substr(bar + 1);
  bool more = bar != std::string_view::npos;
  while (more) {
    const auto next = rest.find('|');
    const std::string_view field = rest.substr(0, next);
    more = next != std::string_view::npos;
    rest = more ? rest.substr(next + 1) : std::string_view{};
    if (haveMki) {
      reason = "text after the MKI";
      return std::nullopt;
    }
    const auto mkiColon = field.find(':');
    if (mkiColon == std::string_view::npos) {
      // An empty field fails here too, so a bar with nothing after it is refused, as is a second
      // lifetime.
      if (!out.lifetime.empty() || !validLifetime(field)) {
        reason = "bad key lifetime";
        return std::nullopt;
      }
      out.lifetime = std::string(field);
      continue;
    }
    haveMki = true;
    if (!parseNumber(field.substr(0, mkiColon), out.mki) ||
        !parseNumber(field.substr(mkiColon + 1), out.mkiLength) || out.mkiLength == 0) {
      reason = "bad MKI";
      return std::nullopt;
    }
    if (out.mkiLength > kMaxMkiLength) {
      reason = "MKI longer than " + std::to_string(kMaxMkiLength) + " octets";
      return std::nullopt;
    }
    // Shifting a 64-bit value by 64 is undefined, so lengths from 8 up skip the test. With length
    // 1, 255 passes, but 256 >> 8 is 1 and is refused.
    if (out.mkiLength < 8 && out.mki >> (8 * out.mkiLength) != 0) {
      reason = "MKI value does not fit its length";
      return std::nullopt;
    }
  }
  return out;
}

std::string SdesKeyParams::format() const {
  std::string out = "inline:" + base64Encode(key.bytes());
  if (!lifetime.empty()) out += "|" + lifetime;
  if (mkiLength > 0) out += "|" + std::to_string(mki) + ":" + std::to_string(mkiLength);
  return out;
}

std::vector<uint8_t> SdesKeyParams::mkiBytes() const {
  std::vector<uint8_t> out(mkiLength, 0);
  uint64_t v = mki;
  // Fills from the last octet backwards and leaves leading zeros: value 258 with length 4 gives 0,
  // 0, 1, 2.
  for (std::size_t i = out.size(); i > 0 && v != 0; --i) {
    out[i - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return out;
}

} // namespace libwebrtc::srtp
