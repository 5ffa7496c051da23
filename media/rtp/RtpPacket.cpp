/*
 * Converts between the wire octets of an RTP packet and the fields of RtpPacket. Parsing moves
 * `pos` forward over the CSRCs and the extension and `end` back over the padding, so the payload
 * is what remains between them. Results stay in locals until the last check has passed, which
 * leaves `out` untouched on failure. Serializing refuses what the header fields cannot hold, then
 * appends the parts in the same order.
 */
#include "rtp/RtpPacket.h"

#include "rtp/ByteIo.h"

namespace libwebrtc::rtp {

PacketError RtpPacket::parse(std::span<const uint8_t> data, RtpPacket& out) {
  if (data.size() < kFixedHeaderSize) return PacketError::kTooShort;
  const uint8_t* p = data.data();
  if ((p[0] >> 6) != 2) return PacketError::kBadVersion;
  const bool hasPadding = (p[0] & 0x20) != 0;
  const bool hasExtension = (p[0] & 0x10) != 0;
  const std::size_t csrcCount = p[0] & 0x0F;

  std::size_t pos = kFixedHeaderSize;
  // `pos` never exceeds data.size(), so comparing against what remains cannot wrap. Three CSRCs
  // need 12 octets after the fixed 12, so a 20-octet packet is refused here.
  if (data.size() - pos < csrcCount * 4) return PacketError::kCsrcPastEnd;
  std::vector<uint32_t> csrcs(csrcCount);
  for (auto& csrc : csrcs) {
    csrc = ByteIo::read32(p + pos);
    pos += 4;
  }

  std::optional<RtpHeaderExtension> extension;
  if (hasExtension) {
    if (data.size() - pos < 4) return PacketError::kExtensionPastEnd;
    RtpHeaderExtension ext;
    ext.profile = ByteIo::read16(p + pos);
    // The length field counts 32-bit words without its own 4-octet header: a value of 2 means 8
    // octets of data.
    const std::size_t length = std::size_t{ByteIo::read16(p + pos + 2)} * 4;
    pos += 4;
    if (data.size() - pos < length) return PacketError::kExtensionPastEnd;
    ext.data.assign(p + pos, p + pos + length);
    pos += length;
    extension = std::move(ext);
  }

  std::size_t end = data.size();
  uint8_t paddingSize = 0;
  if (hasPadding) {
    // The count includes itself, so 0 is as wrong as a count past the header.
    paddingSize = p[end - 1];
    // With no octet after the header, `p[end - 1]` is a header octet, but `end - pos` is then 0
    // and any value is refused. Padding that fills the rest exactly is accepted and gives an empty
    // payload.
    if (paddingSize == 0 || paddingSize > end - pos) return PacketError::kBadPadding;
    end -= paddingSize;
  }

  out.marker = (p[1] & 0x80) != 0;
  out.payloadType = p[1] & 0x7F;
  out.sequenceNumber = ByteIo::read16(p + 2);
  out.timestamp = ByteIo::read32(p + 4);
  out.ssrc = ByteIo::read32(p + 8);
  out.csrcs = std::move(csrcs);
  out.extension = std::move(extension);
  out.payload.assign(p + pos, p + end);
  out.paddingSize = paddingSize;
  return PacketError::kNone;
}

std::vector<uint8_t> RtpPacket::serialize() const {
  if (csrcs.size() > kMaxCsrcs || payloadType > 0x7F) return {};
  // Rounds up to whole words: 5 octets take 2 words. An extension without data still gets its
  // 4-octet header, with length 0.
  const std::size_t extWords = extension ? (extension->data.size() + 3) / 4 : 0;
  if (extWords > 0xFFFF) return {};

  std::vector<uint8_t> out;
  out.reserve(kFixedHeaderSize + csrcs.size() * 4 + (extension ? 4 + extWords * 4 : 0) +
              payload.size() + paddingSize);
  // The CSRC count fits the low four bits because more than 15 was refused above.
  out.push_back(static_cast<uint8_t>(0x80 | (paddingSize ? 0x20 : 0) | (extension ? 0x10 : 0) |
                                     csrcs.size()));
  out.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType));
  ByteIo::put16(out, sequenceNumber);
  ByteIo::put32(out, timestamp);
  ByteIo::put32(out, ssrc);
  for (uint32_t csrc : csrcs) ByteIo::put32(out, csrc);
  if (extension) {
    ByteIo::put16(out, extension->profile);
    ByteIo::put16(out, static_cast<uint16_t>(extWords));
    out.insert(out.end(), extension->data.begin(), extension->data.end());
    // Zero-fills the last word; 5 data octets in 2 words get 3 zeros.
    out.resize(out.size() + extWords * 4 - extension->data.size(), 0);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  if (paddingSize) {
    // A paddingSize of 4 writes three zeros and then the count 4; a size of 1 writes the count
    // alone.
    out.resize(out.size() + paddingSize - 1, 0);
    out.push_back(paddingSize);
  }
  return out;
}

} // namespace libwebrtc::rtp
