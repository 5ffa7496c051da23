// Why a packet from the network was refused; each reason is counted apart in
// the drop statistics.
#pragma once

#include <cstdint>

#include "rtc_types.h"

namespace libwebrtc::rtp {

enum class PacketError : uint8_t {
  kNone = 0,
  kTooShort,            // shorter than the fixed header
  kBadVersion,          // version field is not 2
  kCsrcPastEnd,         // CSRC count runs past the end
  kExtensionPastEnd,    // header extension runs past the end
  kBadPadding,          // padding count 0 or past the payload
  kRtcpLengthPastEnd,   // an RTCP length field runs past the datagram
  kRtcpBlocksPastEnd,   // report count runs past the RTCP packet
  kRtcpPaddingNotLast,  // only the last packet of a compound may pad
  kRtcpNotReportFirst,  // a compound starts with SR or RR
};

ORVANE_MEDIA_API const char* toString(PacketError error);

} // namespace libwebrtc::rtp
