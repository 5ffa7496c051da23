// The RFC 4733 telephone-event payload: event code, end bit, volume and
// duration in timestamp units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::rtp {

class ORVANE_MEDIA_API TelephoneEvent {
 public:
  static constexpr std::size_t kSize = 4;

  uint8_t event = 0;
  bool end = false;
  uint8_t volume = 0;  // 0 to 63, in -dBm0
  uint16_t duration = 0;

  // Empty for fewer than 4 octets; octets after the first event are ignored.
  static std::optional<TelephoneEvent> parse(std::span<const uint8_t> data);
  std::array<uint8_t, kSize> serialize() const;
  // 0-9 * # A-D (a-d too) as codes 0 to 15; empty for any other character.
  static std::optional<uint8_t> codeOf(char digit);

  bool operator==(const TelephoneEvent&) const = default;
};

} // namespace libwebrtc::rtp
