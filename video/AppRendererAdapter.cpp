/*
 * Passes each engine frame to the host's renderer inside a wrapper that lives for one call,
 * dropping it when either is null.
 */
#include "AppRendererAdapter.h"

#include "StackVideoFrame.h"

namespace Orvane {

void AppRendererAdapter::onFrame(const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>& frame)
{
    // Loaded once, so the check and the call use the same pointer.
    IVideoRenderer* renderer = renderer_.load();
    if (!renderer || !frame)
        return;
    const StackVideoFrame shown(frame);
    renderer->onFrame(shown);
}

void AppRendererAdapter::setTarget(void* target) { renderer_.store(static_cast<IVideoRenderer*>(target)); }

void* AppRendererAdapter::target() const { return renderer_.load(); }

} // namespace Orvane
