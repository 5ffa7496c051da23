// An RTP packet (RFC 3550 section 5.1) as read from or written to the network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc_types.h"
#include "rtp/PacketError.h"

namespace libwebrtc::rtp {

struct RtpHeaderExtension {
  uint16_t profile = 0;
  std::vector<uint8_t> data;  // written padded to whole 32-bit words

  bool operator==(const RtpHeaderExtension&) const = default;
};

class ORVANE_MEDIA_API RtpPacket {
 public:
  static constexpr std::size_t kFixedHeaderSize = 12;
  static constexpr std::size_t kMaxCsrcs = 15;

  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  std::optional<RtpHeaderExtension> extension;
  std::vector<uint8_t> payload;
  // Padding octets after the payload, the count octet included; 0 for none.
  uint8_t paddingSize = 0;

  // Fills `out` only on success; every length is checked against `data`.
  static PacketError parse(std::span<const uint8_t> data, RtpPacket& out);
  // Empty when the packet cannot be written: more than 15 CSRCs, a payload
  // type above 127 or an extension longer than the 16-bit word count allows.
  std::vector<uint8_t> serialize() const;

  bool operator==(const RtpPacket&) const = default;
};

} // namespace libwebrtc::rtp
