// Opus encoding of the mixer's 48 kHz mono audio in 20 ms frames, with
// in-band FEC so that the far end can rebuild a single lost packet.
// Not thread-safe: the send stream holds it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "rtc_types.h"

struct OpusEncoder;

namespace libwebrtc::stream {

class ORVANE_MEDIA_API OpusFrameEncoder {
 public:
  static constexpr int kClockRate = 48000;
  static constexpr int kFrameSamples = kClockRate / 50;  // 20 ms
  static constexpr int kBitrate = 32000;
  static constexpr std::size_t kMaxPacket = 1275;  // the largest Opus frame

  OpusFrameEncoder();
  ~OpusFrameEncoder();
  OpusFrameEncoder(const OpusFrameEncoder&) = delete;
  OpusFrameEncoder& operator=(const OpusFrameEncoder&) = delete;

  // False when libopus refused to make an encoder.
  bool valid() const { return state_ != nullptr; }
  // One frame of kFrameSamples; the packet's length, 0 on failure.
  std::size_t encode(std::span<const int16_t> frame, std::span<uint8_t> out);

 private:
  struct Deleter {
    void operator()(::OpusEncoder* state) const;
  };
  std::unique_ptr<::OpusEncoder, Deleter> state_;
};

} // namespace libwebrtc::stream
