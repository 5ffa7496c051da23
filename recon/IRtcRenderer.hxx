#pragma once

#include "rtc_video_frame.h"
#include "rtc_video_renderer.h"
#include "scoped_refptr.h"

namespace recon
{

// What a video track hands its frames to, in the call layer's name: the
// engine's renderer interface itself. The module's renderer adapters derive
// from it; OnFrame runs on an engine render thread, one frame at a time, and
// no longer once the track's RemoveRenderer has returned.
class IRtcRenderer : public libwebrtc::RTCVideoRenderer<libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>>
{
   public:
      ~IRtcRenderer() override = default;
};

} // namespace recon
