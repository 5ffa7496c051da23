// Stream and data-channel objects named by observer notifications that this
// engine never sends; they exist for the observer's fixed layout.
#pragma once

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCMediaStream : public RefCounted {
 public:
  virtual portable::string Id() const = 0;
};

class ORVANE_MEDIA_API RTCDataChannel : public RefCounted {
 public:
  virtual portable::string Label() const = 0;
};

} // namespace libwebrtc
