// The sending half of a transceiver.
#pragma once

#include "portable_string.h"
#include "rtc_dtmf_sender.h"
#include "rtc_media_track.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCRtpSender : public RefCounted {
 public:
  virtual scoped_refptr<RTCMediaTrack> Track() const = 0;
  // The Id() of the track it sends; empty without a track.
  virtual portable::string TrackId() const = 0;
  // Null for a video sender.
  virtual scoped_refptr<RTCDtmfSender> DtmfSender() const = 0;
  // The next video frame sent is a key frame; nothing for an audio sender.
  virtual void RequestKeyFrame() = 0;
};

} // namespace libwebrtc
