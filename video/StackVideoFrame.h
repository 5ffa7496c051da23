#pragma once

#include "orvane.h"
#include "rtc_video_frame.h"
#include "scoped_refptr.h"

namespace Orvane {

// The frame a host renderer sees during one callback: it keeps the engine's frame referenced, forwards
// every operation to it and gives the reference back when it ends. Made on the callback's stack, so a
// frame costs no allocation.
class StackVideoFrame final : public IVideoFrame {
public:
    explicit StackVideoFrame(libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame> frame) : frame_(std::move(frame)) {}
    ~StackVideoFrame() = default;
    StackVideoFrame(const StackVideoFrame&) = delete;
    StackVideoFrame& operator=(const StackVideoFrame&) = delete;

    int32_t width() const override;
    int32_t height() const override;
    int32_t rotation() const override;
    // The host gives (kind, dst, width, height, stride); the engine takes (kind, dst, stride, width, height).
    int32_t convertToARGB(int32_t kind, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                          int32_t dstStride) const override;

private:
    const libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame> frame_;
};

} // namespace Orvane
