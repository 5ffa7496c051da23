// One SDES key parameter (RFC 4568 section 6.1):
//   inline:<base64 of key and salt>[|<lifetime>][|<MKI value>:<MKI length>]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"
#include "srtp/KeyMaterial.h"

namespace libwebrtc::srtp {

struct ORVANE_MEDIA_API SdesKeyParams {
  // Longest MKI libsrtp2 handles, in octets.
  static constexpr unsigned kMaxMkiLength = 128;

  KeyMaterial key;
  // As written ("2^31", "1048576"), or empty. Most peers send one; the
  // engine never re-keys on it, so it is kept only to be written back.
  std::string lifetime;
  // The MKI value and its length in octets; length 0 means no MKI.
  uint64_t mki = 0;
  unsigned mkiLength = 0;

  // Empty with `reason` set when the text is not a usable key. The reason
  // never quotes the key.
  static std::optional<SdesKeyParams> parse(std::string_view text, std::string& reason);
  std::string format() const;

  // The MKI as it goes on the wire (big endian, mkiLength octets).
  std::vector<uint8_t> mkiBytes() const;

  // Equal when SRTP would use them the same way (the lifetime does not count).
  bool operator==(const SdesKeyParams& other) const {
    return key == other.key && mki == other.mki && mkiLength == other.mkiLength;
  }
};

} // namespace libwebrtc::srtp
