// A capturer: one thread that makes a frame at the capture rate, from the
// test pattern or from a still picture, and hands it to the tracks it feeds.
#pragma once

#include <cstdint>
#include <memory>

#include "I420Buffer.h"
#include "orvane_media_testing_video.h"
#include "rtc_video_device.h"

namespace libwebrtc::video {

class TrackSink;
struct CoreRegistry;

class VideoCapturer : public RTCVideoCapturer {
 public:
  struct Settings {
    int width;
    int height;
    int fps;
    int rotation;
  };

  // Sizes 1..4096 and rates 1..60; anything else gives null.
  static bool validSize(int64_t width, int64_t height);
  static bool validRate(int64_t fps);

  static scoped_refptr<VideoCapturer> createPattern(const Settings& settings);
  // The picture is scaled to the capture size.
  static scoped_refptr<VideoCapturer> createImage(std::shared_ptr<const I420Buffer> image, const Settings& settings);

  void ChangeResolution(int32_t index, uint32_t width, uint32_t height) override;

  void addSink(std::shared_ptr<TrackSink> sink);
  // Returns once no frame is being delivered to the sink by this capturer.
  void removeSink(const TrackSink* sink);

  bool setPatternBars();
  bool setPatternSolid(uint8_t r, uint8_t g, uint8_t b);
  uint64_t capturedFrames() const;

  // The clock of capturers created afterwards; null means real time.
  static void setClock(std::shared_ptr<testing::FrameClock> clock);

 private:
  class Core;
  friend struct CoreRegistry;

  explicit VideoCapturer(std::shared_ptr<Core> core);
  ~VideoCapturer() override;

  static scoped_refptr<VideoCapturer> start(std::shared_ptr<Core> core);

  const std::shared_ptr<Core> core_;
};

} // namespace libwebrtc::video
