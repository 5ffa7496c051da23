#include "rtp/PacketDemux.h"

namespace libwebrtc::rtp {

PacketKind PacketDemux::classify(std::span<const uint8_t> data) {
  if (data.empty()) return PacketKind::kUnknown;
  const uint8_t b = data[0];
  if (b <= 3) return PacketKind::kStun;
  if (b >= 20 && b <= 63) return PacketKind::kDtls;
  if (b >= 128 && b <= 191) {
    if (data.size() < 2) return PacketKind::kUnknown;
    // Packet types 192-223 are RTCP; RTP keeps clear of payload types 64-95
    // (with the marker bit these octets look the same).
    const uint8_t t = data[1];
    return t >= 192 && t <= 223 ? PacketKind::kRtcp : PacketKind::kRtp;
  }
  return PacketKind::kUnknown;
}

} // namespace libwebrtc::rtp
