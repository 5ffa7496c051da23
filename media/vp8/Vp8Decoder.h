// A VP8 decoder (libvpx): one compressed frame in, one I420 picture out.
// Frames whose key-frame header claims a picture beyond kMaxArea are refused
// before libvpx sees them, so a forged header cannot make it allocate.
//
// Threads: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::video {
class I420Buffer;
}

namespace libwebrtc::vp8 {

class ORVANE_MEDIA_API Vp8Decoder {
 public:
  static constexpr int64_t kMaxArea = 4096LL * 4096LL;

  Vp8Decoder();
  ~Vp8Decoder();
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;

  // Null when the frame cannot be decoded; the next frame should then be a
  // key frame.
  std::shared_ptr<video::I420Buffer> decode(std::span<const uint8_t> frame);

  // From the first octets of a frame (RFC 6386 section 9.1): a key frame
  // with its start code and a size within limits. Width and height are
  // filled for a key frame.
  static bool isKeyFrame(std::span<const uint8_t> frame, int* width = nullptr, int* height = nullptr);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
  bool haveKey_ = false;
};

} // namespace libwebrtc::vp8
