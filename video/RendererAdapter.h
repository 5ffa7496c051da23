#pragma once

#include "rtc_video_frame.h"
#include "rtc_video_track.h"
#include "scoped_refptr.h"

namespace Orvane {

// What the media side attaches to a call's remote video track, or for call id 0 to the local preview:
// every frame goes to the adapter's target, a host window or a host renderer object. The module changes
// the target only while the adapter is detached from its track, so setTarget never runs during onFrame.
class RendererAdapter : public libwebrtc::RTCVideoTrack::Renderer {
public:
    ~RendererAdapter() override = default;

    // The engine's frame callback, on one of its threads.
    void OnFrame(libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame> frame) final { onFrame(frame); }

    virtual void onFrame(const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>& frame) = 0;
    virtual void setTarget(void* target) = 0;
    virtual void* target() const = 0;
};

} // namespace Orvane
