/*
 * Forwards size, rotation and conversion to the held engine frame, answering 0 or kBadArgument
 * when there is none.
 */
#include "StackVideoFrame.h"

namespace Orvane {

int32_t StackVideoFrame::width() const { return frame_ ? frame_->Width() : 0; }

int32_t StackVideoFrame::height() const { return frame_ ? frame_->Height() : 0; }

int32_t StackVideoFrame::rotation() const { return frame_ ? frame_->Rotation() : 0; }

int32_t StackVideoFrame::convertToARGB(int32_t kind, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                                       int32_t dstStride) const
{
    if (!frame_)
        return libwebrtc::RTCVideoFrame::kBadArgument;
    // The stride moves forward: (kind, dst, 640, 480, 2560) becomes (kind, dst, 2560, 640, 480).
    return frame_->ConvertToARGB(kind, dst, dstStride, dstWidth, dstHeight);
}

} // namespace Orvane
