// Any bytes given to the player as an MP3 file: decoded as the player would,
// bounded to a minute of audio. Must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane_media_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int16_t> pcm;
  libwebrtc::testing::DecodeMp3(data, size, &pcm, 60u * libwebrtc::testing::kSampleRate);
  return 0;
}
