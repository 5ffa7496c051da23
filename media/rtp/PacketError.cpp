/*
 * Turns each packet refusal reason into a fixed text. The switch has no default, so a compiler
 * that warns about unhandled enumerators will point out a newly added reason.
 */
#include "rtp/PacketError.h"

namespace libwebrtc::rtp {

// Returns string literals, which the caller must not free.
const char* toString(PacketError error) {
  switch (error) {
    case PacketError::kNone: return "none";
    case PacketError::kTooShort: return "too short";
    case PacketError::kBadVersion: return "bad version";
    case PacketError::kCsrcPastEnd: return "CSRC list past end";
    case PacketError::kExtensionPastEnd: return "header extension past end";
    case PacketError::kBadPadding: return "bad padding";
    case PacketError::kRtcpLengthPastEnd: return "RTCP length past end";
    case PacketError::kRtcpBlocksPastEnd: return "RTCP report blocks past end";
    case PacketError::kRtcpPaddingNotLast: return "RTCP padding before last packet";
    case PacketError::kRtcpNotReportFirst: return "RTCP compound without leading report";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

} // namespace libwebrtc::rtp
