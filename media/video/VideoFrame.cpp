/*
 * Creates frames and converts them to ARGB, leaving the pixel work to the I420 buffer.
 */
#include "VideoFrame.h"

namespace libwebrtc::video {

scoped_refptr<VideoFrame> VideoFrame::create(std::shared_ptr<const I420Buffer> buffer, int32_t rotation,
                                             int64_t timestampUs) {
  // Refusing null here lets the accessors use buffer_ unchecked.
  if (!buffer) return nullptr;
  return scoped_refptr<VideoFrame>(new VideoFrame(std::move(buffer), rotation, timestampUs));
}

int32_t VideoFrame::ConvertToARGB(int32_t kind, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                                  int32_t dstHeight) const {
  if (kind != kARGB) return kUnsupportedKind;
  // Any failure of the buffer's conversion is reported as kBadArgument.
  return buffer_->convertToArgb(dst, dstStride, dstWidth, dstHeight) == 0 ? 0 : kBadArgument;
}

int32_t VideoFrame::normalRotation(int32_t degrees) {
  // Other angles become 0, even equivalent ones: 450 is not reduced to 90.
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

} // namespace libwebrtc::video
