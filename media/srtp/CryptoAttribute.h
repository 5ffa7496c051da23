// The value of an SDES "a=crypto" line (RFC 4568 section 9.1):
//   <tag> <crypto-suite> <key-params>[;<key-params>...] [<session-param> ...]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"
#include "srtp/CryptoSuite.h"
#include "srtp/SdesKeyParams.h"

namespace libwebrtc::srtp {

struct ORVANE_MEDIA_API CryptoAttribute {
  // libsrtp2's default replay window, used unless the peer hints another.
  static constexpr unsigned kDefaultReplayWindow = 128;

  uint32_t tag = 0;
  CryptoSuite suite = CryptoSuite::kAesCm128HmacSha1_80;
  // One key, or several told apart by MKIs of one length.
  std::vector<SdesKeyParams> keys;
  // The peer's window size hint (WSH), or the default.
  unsigned replayWindow = kDefaultReplayWindow;
  // The session parameters as written, for writing back.
  std::vector<std::string> sessionParams;

  // Empty with `reason` set when the line cannot make an SRTP context:
  // unknown suite, malformed or missing key, MKIs libsrtp2 cannot tell apart,
  // or a session parameter that asks for something not supported. The
  // reason never quotes key material.
  static std::optional<CryptoAttribute> parse(std::string_view value, std::string& reason);
  std::string format() const;

  // A line with one fresh 30-octet key from the cryptographic random source;
  // empty if the source fails.
  static std::optional<CryptoAttribute> withFreshKey(uint32_t tag, CryptoSuite suite);
};

} // namespace libwebrtc::srtp
