// A video track: the local camera track or the track of a video receiver.
#pragma once

#include "portable_string.h"
#include "rtc_media_track.h"
#include "rtc_types.h"
#include "rtc_video_frame.h"
#include "rtc_video_renderer.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCVideoTrack : public RTCMediaTrack {
 public:
  portable::string Kind() const override { return "video"; }

  using Renderer = RTCVideoRenderer<scoped_refptr<RTCVideoFrame>>;

  // A disabled track gives its renderers black frames (and sends no picture).
  // Returns true: the state is taken.
  bool SetEnabled(bool enabled) override = 0;
  bool Enabled() const override = 0;
  // Unique per track.
  portable::string Id() const override = 0;

  // Every frame of the track reaches every added renderer; adding one twice
  // changes nothing.
  virtual void AddRenderer(Renderer* renderer) = 0;
  // Returns only when no OnFrame of this track to the renderer is in flight,
  // and none follows (from inside that renderer's own OnFrame it does not
  // wait for itself).
  virtual void RemoveRenderer(Renderer* renderer) = 0;
};

} // namespace libwebrtc
