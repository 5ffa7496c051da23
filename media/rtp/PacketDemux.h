// Tells the protocols sharing one socket apart by their first octets
// (RFC 7983), and RTCP from RTP by the packet type octet (RFC 5761).
#pragma once

#include <cstdint>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::rtp {

enum class PacketKind : uint8_t { kUnknown, kStun, kDtls, kRtp, kRtcp };

class ORVANE_MEDIA_API PacketDemux {
 public:
  static PacketKind classify(std::span<const uint8_t> data);
};

} // namespace libwebrtc::rtp
