// Settings for a new factory. The words and texts are unused by this engine
// and kept only so callers can pass them; the last member switches the level
// measurement of GetVuLevels on.
#pragma once

#include <cstdint>

#include "portable_string.h"

namespace libwebrtc {

struct RTCFactoryConfiguration {
  int32_t reserved = 0;
  portable::string text1;
  portable::string text2;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t word1 = 0;
  bool vuMeterEnabled = false;
};

} // namespace libwebrtc
