// The RTCP feedback that asks a video sender for a key frame: Picture Loss
// Indication (RFC 4585 section 6.3.1) and Full Intra Request (RFC 5104
// section 4.3.1), both payload-specific feedback (PT 206).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::video {

class ORVANE_MEDIA_API KeyFrameFeedback {
 public:
  static constexpr uint8_t kPayloadSpecific = 206;
  static constexpr uint8_t kPli = 1;
  static constexpr uint8_t kFir = 4;

  // One PLI packet (12 octets), to be sent inside a compound after a report.
  static std::vector<uint8_t> pli(uint32_t senderSsrc, uint32_t mediaSsrc);
  // One FIR packet with one entry.
  static std::vector<uint8_t> fir(uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t sequence);

  struct Requests {
    int pli = 0;
    int fir = 0;  // entries with a new sequence number
  };
  // The PLI and FIR in a compound (already checked by RtcpCompound::parse)
  // that ask for the stream `localSsrc`. `lastFirSequence` holds the last
  // FIR sequence number seen (-1 for none); a repeated one is not counted.
  static Requests scan(std::span<const uint8_t> compound, uint32_t localSsrc, int& lastFirSequence);
};

} // namespace libwebrtc::video
