// Reads an SDP text from a peer or from the system. Accepts CRLF or LF line
// ends, c= at session or media level, attributes in any order and media lines
// with port 0 and no formats. Malformed input gives a reason, never a throw.
#pragma once

#include <string>
#include <string_view>

#include "rtc_types.h"
#include "SessionDescription.h"

namespace libwebrtc::sdp {

class ORVANE_MEDIA_API SdpReader {
 public:
  // Texts above this size are refused outright.
  static constexpr std::size_t kMaxSize = 256 * 1024;

  // Fills `out` and returns an empty text on success; otherwise returns the
  // reason and leaves `out` unspecified.
  static std::string read(std::string_view text, SessionDescription& out);
};

} // namespace libwebrtc::sdp
