/*
 * Reads and writes the descriptor that precedes VP8 data in each RTP packet. parse() walks the
 * optional fields in their wire order and leaves the rest as a view of the VP8 octets; packetize()
 * cuts a frame into near-equal pieces, each behind a fixed four-octet descriptor that parse() can
 * read back. Neither keeps state between calls.
 */
#include "vp8/Vp8Payload.h"

#include <algorithm>

namespace libwebrtc::vp8 {

std::optional<Vp8Packet> Vp8Payload::parse(std::span<const uint8_t> payload) {
  std::size_t at = 0;
  // Each octet is read through this check, so a descriptor cut short ends in nullopt rather than a
  // read past the end.
  auto next = [&](uint8_t& out) {
    if (at >= payload.size()) return false;
    out = payload[at++];
    return true;
  };
  Vp8Packet p;
  uint8_t first = 0;
  if (!next(first)) return std::nullopt;
  p.descriptor.nonReference = (first & 0x20) != 0;
  p.descriptor.start = (first & 0x10) != 0;
  p.descriptor.partition = first & 0x07;
  if (first & 0x80) {
    uint8_t ext = 0;
    if (!next(ext)) return std::nullopt;
    if (ext & 0x80) {
      uint8_t high = 0;
      if (!next(high)) return std::nullopt;
      if (high & 0x80) {
        uint8_t low = 0;
        if (!next(low)) return std::nullopt;
        // The top bit of the first octet selects the 15-bit form: 81 05 gives (1 << 8) | 5 = 261.
        p.descriptor.pictureId = static_cast<uint16_t>(((high & 0x7f) << 8) | low);
      } else {
        p.descriptor.pictureId = high;
      }
    }
    if (ext & 0x40) {
      uint8_t tl0 = 0;
      if (!next(tl0)) return std::nullopt;
      p.descriptor.tl0PicIdx = tl0;
    }
    // The temporal layer and the key index share one octet, which is present, and must be skipped,
    // when either flag is set.
    if (ext & 0x30) {
      uint8_t tk = 0;
      if (!next(tk)) return std::nullopt;
      if (ext & 0x20) p.descriptor.temporalId = static_cast<uint8_t>(tk >> 6);
      if (ext & 0x10) p.descriptor.keyIdx = static_cast<uint8_t>(tk & 0x1f);
    }
  }
  if (at >= payload.size()) return std::nullopt;
  // A view, not a copy: the caller's payload must outlive the packet.
  p.data = payload.subspan(at);
  return p;
}

std::vector<std::vector<uint8_t>> Vp8Payload::packetize(std::span<const uint8_t> frame, uint16_t pictureId,
                                                        std::size_t maxPayload) {
  std::vector<std::vector<uint8_t>> out;
  if (frame.empty() || maxPayload <= kDescriptorSize) return out;
  const std::size_t room = maxPayload - kDescriptorSize;
  const std::size_t count = (frame.size() + room - 1) / room;
  // Even sizes, so the last packet is not a sliver.
  const std::size_t each = (frame.size() + count - 1) / count;
  const uint16_t id = pictureId & 0x7fff;
  for (std::size_t offset = 0; offset < frame.size(); offset += each) {
    const std::size_t n = std::min(each, frame.size() - offset);
    std::vector<uint8_t> packet;
    packet.reserve(kDescriptorSize + n);
    packet.push_back(offset == 0 ? 0x90 : 0x80);  // X, and S on the first
    packet.push_back(0x80);                       // I
    packet.push_back(static_cast<uint8_t>(0x80 | (id >> 8)));
    packet.push_back(static_cast<uint8_t>(id & 0xff));
    packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset),
                  frame.begin() + static_cast<std::ptrdiff_t>(offset + n));
    out.push_back(std::move(packet));
  }
  return out;
}

} // namespace libwebrtc::vp8
