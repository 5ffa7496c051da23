// An audio track: the local track of a call, or the track of a receiver.
#pragma once

#include "portable_string.h"
#include "rtc_media_track.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCAudioTrack : public RTCMediaTrack {
 public:
  portable::string Kind() const override { return "audio"; }
  // A disabled local track sends nothing.
  bool SetEnabled(bool enabled) override = 0;
  // Writes the track's audio into an MP3 file (remote tracks); false when
  // that cannot be done.
  virtual bool Record(const portable::string& path) = 0;
};

} // namespace libwebrtc
