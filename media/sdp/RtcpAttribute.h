// The value of a=rtcp (RFC 3605): "<port>[ <nettype> <addrtype> <address>]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc_types.h"
#include "SessionDescription.h"

namespace libwebrtc::sdp {

struct ORVANE_MEDIA_API RtcpAttribute {
  uint16_t port = 0;
  std::optional<Connection> address;

  static std::optional<RtcpAttribute> parse(std::string_view value);
  std::string text() const;
};

} // namespace libwebrtc::sdp
