// The synthetic camera picture: moving colour bars with a frame counter, or
// one solid colour for pixel checks.
#pragma once

#include <cstdint>

#include "I420Buffer.h"

namespace libwebrtc::video {

class TestPattern {
 public:
  // Bars shift left by a few pixels per frame; the counter is drawn in the
  // top left corner.
  void setBars() { solid_ = false; }
  void setSolid(uint8_t r, uint8_t g, uint8_t b) {
    solid_ = true;
    colour_ = rgbToYuv(r, g, b);
  }
  bool solid() const { return solid_; }

  void draw(I420Buffer& frame, uint64_t frameNumber) const;

  // The eight bars, left to right at frame 0: white, yellow, cyan, green,
  // magenta, red, blue, black.
  static constexpr int kBars = 8;
  static const uint8_t kBarRgb[kBars][3];

 private:
  bool solid_ = false;
  Yuv colour_{};
};

}  // namespace libwebrtc::video
