// The MP3 recording of one remote audio track: the media line behind the
// track writes each received mixer frame here, Record starts and stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/Mp3Recorder.h"

namespace libwebrtc::audio {

class TrackRecording {
 public:
  // Returns the recorder it replaced; its file is finished when that is dropped.
  std::shared_ptr<Mp3Recorder> set(std::shared_ptr<Mp3Recorder> recorder);
  bool active() const;
  // One mixer frame, on the audio clock.
  void write(std::span<const int16_t> frame);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Mp3Recorder> recorder_;
  std::vector<int16_t> silence_;
  bool failed_ = false;
};

} // namespace libwebrtc::audio
