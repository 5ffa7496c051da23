// A planar 4:2:0 picture (BT.601, limited range): full-size luma, chroma
// halved in both directions and rounded up for odd sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace libwebrtc::video {

class I420Buffer {
 public:
  // Sides are 1..kMaxSide; anything else is refused by create().
  static constexpr int kMaxSide = 8192;

  // Null for sizes outside 1..kMaxSide. The planes are zero-filled.
  static std::shared_ptr<I420Buffer> create(int width, int height);
  // Copies planes given with their strides; null for a bad size, a null
  // plane or a stride below the plane's width.
  static std::shared_ptr<I420Buffer> copy(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                                          int strideU, const uint8_t* v, int strideV);

  int width() const { return width_; }
  int height() const { return height_; }
  int chromaWidth() const { return (width_ + 1) / 2; }
  int chromaHeight() const { return (height_ + 1) / 2; }
  int strideY() const { return width_; }
  int strideUV() const { return chromaWidth(); }

  uint8_t* dataY() { return y_.data(); }
  uint8_t* dataU() { return u_.data(); }
  uint8_t* dataV() { return v_.data(); }
  const uint8_t* dataY() const { return y_.data(); }
  const uint8_t* dataU() const { return u_.data(); }
  const uint8_t* dataV() const { return v_.data(); }

  void fill(uint8_t y, uint8_t u, uint8_t v);

  // A bilinear copy at another size; null for a bad size.
  std::shared_ptr<I420Buffer> scaled(int width, int height) const;

  // Scales bilinearly to dstWidth x dstHeight and writes 32-bit pixels whose
  // memory bytes are B, G, R, A (alpha 255). dstStride 0 means dstWidth * 4.
  // Returns 0, or kBadArgument without touching dst.
  static constexpr int kBadArgument = -1;
  int convertToArgb(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const;

 private:
  I420Buffer(int width, int height);

  int width_;
  int height_;
  std::vector<uint8_t> y_, u_, v_;
};

// BT.601 limited-range conversions of one colour, used to draw pictures.
struct Yuv {
  uint8_t y, u, v;
};
Yuv rgbToYuv(uint8_t r, uint8_t g, uint8_t b);

}  // namespace libwebrtc::video
