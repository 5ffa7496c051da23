// Something the mixer pulls frames from: a file or a tone.
#pragma once

#include <cstdint>

namespace libwebrtc::audio {

class Source {
 public:
  enum class Status { kPlaying, kEnded, kFailed };

  virtual ~Source() = default;
  // Writes one frame of kFrameSamples samples (zero-filled past the end).
  virtual Status render(int16_t* frame) = 0;
};

} // namespace libwebrtc::audio
