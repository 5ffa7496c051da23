// The value of an SDES a=crypto line (RFC 4568):
// "<tag> <suite> inline:<key||salt base64>[|<lifetime>][|<MKI>:<length>] [session params]".
// Only the shape is checked here; the SRTP layer builds the contexts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::sdp {

struct ORVANE_MEDIA_API CryptoAttribute {
  static constexpr const char* kSuite80 = "AES_CM_128_HMAC_SHA1_80";
  static constexpr const char* kSuite32 = "AES_CM_128_HMAC_SHA1_32";
  // Master key (16) and salt (14) of both suites.
  static constexpr std::size_t kKeySaltSize = 30;

  uint32_t tag = 0;
  std::string suite;
  std::string keyParams;
  std::string sessionParams;  // kept, not used

  static std::optional<CryptoAttribute> parse(std::string_view value);
  std::string text() const;

  static bool knownSuite(std::string_view suite);
  // Empty when the key parameters can key the suite; the reason otherwise.
  // Never puts key material into the reason.
  std::string keyProblem() const;
  // "inline:" and the base64 text of the given key and salt.
  static std::string inlineKey(const std::vector<uint8_t>& keySalt);
};

} // namespace libwebrtc::sdp
