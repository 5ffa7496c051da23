// The value of a=rtpmap: "<pt> <name>/<clock>[/<channels>]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc_types.h"

namespace libwebrtc::sdp {

struct ORVANE_MEDIA_API Rtpmap {
  int payloadType = 0;
  std::string name;
  uint32_t clockRate = 0;
  uint32_t channels = 0;  // 0 when not written

  static std::optional<Rtpmap> parse(std::string_view value);
  std::string text() const;
};

// The payload type that starts an a=fmtp or a=rtcp-fb value, if it is one.
ORVANE_MEDIA_API std::optional<int> leadingPayloadType(std::string_view value);

} // namespace libwebrtc::sdp
