// A call's audio as the mix graph sees it: once per tick it takes the call's
// received audio for playout, recording and the conference, and hands over
// the call's send mix. Both run on the audio clock thread, one call at a
// time per tick; `send` runs with no mixer lock held.
#pragma once

#include <cstdint>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::audio {

class ORVANE_MEDIA_API CallAudio {
 public:
  virtual ~CallAudio() = default;
  // Writes one mixer frame of the call's received audio.
  virtual void receive(std::span<int16_t> frame) = 0;
  // One mixer frame of what the call sends.
  virtual void send(std::span<const int16_t> frame) = 0;
};

} // namespace libwebrtc::audio
