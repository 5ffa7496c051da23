// Base64 (RFC 4648 section 4) as SDES key parameters carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::srtp {

ORVANE_MEDIA_API std::string base64Encode(std::span<const uint8_t> data);

// Strict: padded to whole quanta, padding only at the end, no white space,
// and the unused bits of the last character zero. Anything else is refused,
// so a key has exactly one text.
ORVANE_MEDIA_API std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace libwebrtc::srtp
