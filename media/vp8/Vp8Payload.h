// The VP8 RTP payload format (RFC 7741): the payload descriptor, splitting
// a compressed frame into packets and reading one packet back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::vp8 {

struct PayloadDescriptor {
  bool nonReference = false;  // N
  bool start = false;         // S
  uint8_t partition = 0;      // PID
  std::optional<uint16_t> pictureId;  // 7 or 15 bits
  std::optional<uint8_t> tl0PicIdx;
  std::optional<uint8_t> temporalId;
  std::optional<uint8_t> keyIdx;
};

struct Vp8Packet {
  PayloadDescriptor descriptor;
  std::span<const uint8_t> data;  // VP8 payload after the descriptor; never empty

  // The first packet of a frame carries the payload header, whose P bit is
  // clear for a key frame.
  bool startsFrame() const { return descriptor.start && descriptor.partition == 0; }
  bool startsKeyFrame() const { return startsFrame() && (data[0] & 0x01) == 0; }
};

class ORVANE_MEDIA_API Vp8Payload {
 public:
  // None for a truncated descriptor or a packet without VP8 octets.
  static std::optional<Vp8Packet> parse(std::span<const uint8_t> payload);

  // Payloads of at most maxPayload octets each (descriptor included), S set
  // on the first, all carrying the 15-bit picture id. Empty for an empty
  // frame or a maxPayload too small to carry anything.
  static std::vector<std::vector<uint8_t>> packetize(std::span<const uint8_t> frame, uint16_t pictureId,
                                                     std::size_t maxPayload);

  static constexpr std::size_t kDescriptorSize = 4;  // X, I, and a 15-bit picture id
};

} // namespace libwebrtc::vp8
