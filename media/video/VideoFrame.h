// The engine's frame: an immutable I420 picture with its rotation and time.
#pragma once

#include <memory>

#include "I420Buffer.h"
#include "rtc_video_frame.h"
#include "scoped_refptr.h"

namespace libwebrtc::video {

// Ties a shared picture to a rotation and a time that cannot change once the frame exists. Frames
// come from create(), which refuses a null buffer, so the accessors need no check. Rotation is
// only carried along: a 640x480 picture rotated by 90 still reports a width of 640.
class VideoFrame : public RTCVideoFrame {
 public:
  static scoped_refptr<VideoFrame> create(std::shared_ptr<const I420Buffer> buffer, int32_t rotation,
                                          int64_t timestampUs);

  int32_t Width() const override { return buffer_->width(); }
  int32_t Height() const override { return buffer_->height(); }
  int32_t Rotation() const override { return rotation_; }
  int64_t TimestampUs() const override { return timestampUs_; }
  int32_t ConvertToARGB(int32_t kind, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                        int32_t dstHeight) const override;

  // The reference is valid as long as the frame; copy the pointer to keep the picture longer.
  const std::shared_ptr<const I420Buffer>& buffer() const { return buffer_; }

  // 0 unless 90, 180 or 270.
  static int32_t normalRotation(int32_t degrees);

 private:
  VideoFrame(std::shared_ptr<const I420Buffer> buffer, int32_t rotation, int64_t timestampUs)
      : buffer_(std::move(buffer)), rotation_(normalRotation(rotation)), timestampUs_(timestampUs) {}

  const std::shared_ptr<const I420Buffer> buffer_;
  const int32_t rotation_;
  const int64_t timestampUs_;
};

} // namespace libwebrtc::video
