#pragma once

#include <atomic>

#include "RendererAdapter.h"
#include "orvane.h"

namespace Orvane {

// Hands every frame to the host's renderer object (not owned) as an IVideoFrame valid during the call.
class AppRendererAdapter final : public RendererAdapter {
public:
    AppRendererAdapter() = default;

    void onFrame(const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>& frame) override;
    // target is an IVideoRenderer, or null.
    void setTarget(void* target) override;
    void* target() const override;

private:
    std::atomic<IVideoRenderer*> renderer_{nullptr};
};

} // namespace Orvane
