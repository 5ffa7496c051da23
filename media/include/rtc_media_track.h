// The common part of audio and video tracks, as a receiver hands its track out.
#pragma once

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCMediaTrack : public RefCounted {
 public:
  // "audio" or "video".
  virtual portable::string Kind() const = 0;
  virtual bool SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  // Unique per track.
  virtual portable::string Id() const = 0;
};

} // namespace libwebrtc
