// One decoded or captured picture, handed to renderers.
#pragma once

#include <cstdint>

#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCVideoFrame : public RefCounted {
 public:
  // Pixel formats of ConvertToARGB.
  enum Kind : int32_t {
    kARGB = 0,  // 32-bit pixels whose memory bytes are B, G, R, A
  };
  // Results of ConvertToARGB besides 0.
  static constexpr int32_t kBadArgument = -1;     // null buffer, size or stride out of range
  static constexpr int32_t kUnsupportedKind = -2;

  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Clockwise degrees the picture must be turned for display: 0, 90, 180 or 270.
  virtual int32_t Rotation() const = 0;
  // Capture time in microseconds on the engine's clock.
  virtual int64_t TimestampUs() const = 0;

  // Scales the picture to dstWidth x dstHeight into dst. A dstStride of 0
  // means dstWidth * 4. Returns 0, or one of the codes above with dst untouched.
  virtual int32_t ConvertToARGB(int32_t kind, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                                int32_t dstHeight) const = 0;
};

} // namespace libwebrtc
