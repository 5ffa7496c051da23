// The SRTP crypto suites the engine offers and accepts in SDES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rtc_types.h"

namespace libwebrtc::srtp {

// Both use a 16-byte AES key and a 14-byte salt; they differ in the RTP tag.
// SRTCP always carries the 80-bit tag.
enum class CryptoSuite : uint8_t {
  kAesCm128HmacSha1_80,
  kAesCm128HmacSha1_32,
};

ORVANE_MEDIA_API std::optional<CryptoSuite> cryptoSuiteFromName(std::string_view name);
ORVANE_MEDIA_API std::string_view cryptoSuiteName(CryptoSuite suite);
// Octets of the RTP authentication tag.
ORVANE_MEDIA_API std::size_t rtpTagSize(CryptoSuite suite);

} // namespace libwebrtc::srtp
