// A real-time VP8 encoder (libvpx): one I420 picture in, one compressed
// frame out. It follows the picture size, making itself anew when it
// changes, and starts every size with a key frame.
//
// Threads: encode() runs on one thread at a time (the capture thread);
// requestKeyFrame() and setBitrate() may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::video {
class I420Buffer;
}

namespace libwebrtc::vp8 {

struct EncodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
  int width = 0;
  int height = 0;
};

class ORVANE_MEDIA_API Vp8Encoder {
 public:
  struct Settings {
    int bitrateKbps = 800;
    int fps = 30;
    // Frames between key frames when nobody asks. Peers on RTP/AVP may never
    // send PLI or FIR, so a picture lost there comes back within this.
    int keyFrameInterval = 150;
  };

  explicit Vp8Encoder(const Settings& settings);
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  // None when libvpx refuses the picture or its rate control drops it.
  std::optional<EncodedFrame> encode(const video::I420Buffer& picture);

  // The next encoded frame is a key frame.
  void requestKeyFrame() { keyRequested_.store(true); }
  // Takes effect at the next frame.
  void setBitrate(int kbps) { bitrateKbps_.store(kbps); }

 private:
  struct Codec;

  bool open(int width, int height);

  const Settings settings_;
  std::atomic<bool> keyRequested_{false};
  std::atomic<int> bitrateKbps_;
  int appliedKbps_ = 0;
  std::unique_ptr<Codec> codec_;
  int64_t pts_ = 0;
};

} // namespace libwebrtc::vp8
