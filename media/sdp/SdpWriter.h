// Writes a description as SDP text with CRLF line ends, in RFC 4566 order.
#pragma once

#include <string>

#include "rtc_types.h"
#include "SessionDescription.h"

namespace libwebrtc::sdp {

class ORVANE_MEDIA_API SdpWriter {
 public:
  static std::string write(const SessionDescription& description);
};

} // namespace libwebrtc::sdp
