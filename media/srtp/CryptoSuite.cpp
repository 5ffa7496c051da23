/*
 * Maps the two supported SRTP suites to and from their SDES names and gives the RTP tag length
 * that the session's packet length checks rely on.
 */
#include "srtp/CryptoSuite.h"

namespace libwebrtc::srtp {

std::optional<CryptoSuite> cryptoSuiteFromName(std::string_view name) {
  // Suite names are case-sensitive tokens.
  if (name == "AES_CM_128_HMAC_SHA1_80") return CryptoSuite::kAesCm128HmacSha1_80;
  if (name == "AES_CM_128_HMAC_SHA1_32") return CryptoSuite::kAesCm128HmacSha1_32;
  return std::nullopt;
}

std::string_view cryptoSuiteName(CryptoSuite suite) {
  switch (suite) {
    case CryptoSuite::kAesCm128HmacSha1_80: return "AES_CM_128_HMAC_SHA1_80";
    case CryptoSuite::kAesCm128HmacSha1_32: return "AES_CM_128_HMAC_SHA1_32";
  }
  // Reached only with a value outside the enum, since both enumerators return above.
  return "?";
}

std::size_t rtpTagSize(CryptoSuite suite) {
  return suite == CryptoSuite::kAesCm128HmacSha1_32 ? 4 : 10;
}

} // namespace libwebrtc::srtp
