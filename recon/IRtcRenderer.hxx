#pragma once

#include "rtc_video_frame.h"
#include "rtc_video_renderer.h"
#include "scoped_refptr.h"

namespace recon
{

// What a video track hands its frames to, in the call layer's name: the
// engine's renderer interface itself, so the module's renderer adapters
// (made below this layer) are handed over as they are. OnFrame runs on an
// engine render thread, one frame at a time, and no longer once the track's
// RemoveRenderer has returned.
using IRtcRenderer = libwebrtc::RTCVideoRenderer<libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>>;

} // namespace recon
