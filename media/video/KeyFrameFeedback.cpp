/*
 * Builds PLI and FIR packets in network byte order and counts those that arrive for one local
 * stream. The builders keep no state, so the caller chooses each FIR's sequence number. scan()
 * walks a compound by the length fields and remembers the last FIR sequence in the caller's
 * variable.
 */
#include "KeyFrameFeedback.h"

#include "rtp/ByteIo.h"

namespace libwebrtc::video {

namespace {
void feedbackPut32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
uint32_t feedbackGet32(const uint8_t* p) { return rtp::ByteIo::read32(p); }
} // namespace

std::vector<uint8_t> KeyFrameFeedback::pli(uint32_t senderSsrc, uint32_t mediaSsrc) {
  // The length field counts 32-bit words minus one: 12 octets are 3 words, hence 2.
  std::vector<uint8_t> out{static_cast<uint8_t>(0x80 | kPli), kPayloadSpecific, 0, 2};
  feedbackPut32(out, senderSsrc);
  feedbackPut32(out, mediaSsrc);
  return out;
}

std::vector<uint8_t> KeyFrameFeedback::fir(uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t sequence) {
  std::vector<uint8_t> out{static_cast<uint8_t>(0x80 | kFir), kPayloadSpecific, 0, 4};
  feedbackPut32(out, senderSsrc);
  feedbackPut32(out, 0);  // the media source field is unused in FIR
  feedbackPut32(out, mediaSsrc);
  out.push_back(sequence);
  out.insert(out.end(), {0, 0, 0});
  return out;
}

KeyFrameFeedback::Requests KeyFrameFeedback::scan(std::span<const uint8_t> compound, uint32_t localSsrc,
                                                  int& lastFirSequence) {
  Requests r;
  std::size_t pos = 0;
  while (compound.size() - pos >= 4) {
    const uint8_t* p = compound.data() + pos;
    const std::size_t length = (std::size_t{rtp::ByteIo::read16(p + 2)} + 1) * 4;
    // A length that overruns the buffer ends the walk; requests counted so far are still returned.
    if (length > compound.size() - pos) break;
    const uint8_t fmt = p[0] & 0x1f;
    if (p[1] == kPayloadSpecific && length >= 12) {
      if (fmt == kPli && feedbackGet32(p + 8) == localSsrc) ++r.pli;
      if (fmt == kFir) {
        for (std::size_t at = 12; at + 8 <= length; at += 8) {
          if (feedbackGet32(p + at) != localSsrc) continue;
          const int sequence = p[at + 4];
          // Compared for inequality, not order, so a sequence that wraps from 255 to 0 still
          // counts as new.
          if (sequence != lastFirSequence) ++r.fir;
          lastFirSequence = sequence;
        }
      }
    }
    pos += length;
  }
  return r;
}

} // namespace libwebrtc::video
