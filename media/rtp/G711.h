// G.711 companding: mu-law (PCMU) and A-law (PCMA) between 16-bit linear
// samples and 8-bit codes.
#pragma once

#include <cstdint>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::rtp {

class ORVANE_MEDIA_API G711 {
 public:
  static uint8_t encodeMuLaw(int16_t sample);
  static int16_t decodeMuLaw(uint8_t code);
  static uint8_t encodeALaw(int16_t sample);
  static int16_t decodeALaw(uint8_t code);

  // `out` must hold as many elements as `in`.
  static void encode(bool aLaw, std::span<const int16_t> in, uint8_t* out);
  static void decode(bool aLaw, std::span<const uint8_t> in, int16_t* out);
};

} // namespace libwebrtc::rtp
