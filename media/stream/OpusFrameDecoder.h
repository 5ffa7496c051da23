// Opus decoding to 48 kHz mono, with the decoder's own loss handling: a lost
// stretch is rebuilt from the next packet's FEC data where it has some, and
// concealed by the decoder otherwise. Packets that do not decode change
// nothing and are reported, so the caller can drop and count them.
// Not thread-safe: the receive stream holds it under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rtc_types.h"

struct OpusDecoder;

namespace libwebrtc::stream {

class ORVANE_MEDIA_API OpusFrameDecoder {
 public:
  static constexpr int kClockRate = 48000;
  static constexpr int kMaxFrameSamples = kClockRate * 120 / 1000;  // the longest packet

  OpusFrameDecoder();
  ~OpusFrameDecoder();
  OpusFrameDecoder(const OpusFrameDecoder&) = delete;
  OpusFrameDecoder& operator=(const OpusFrameDecoder&) = delete;

  bool valid() const { return state_ != nullptr; }
  // The samples per channel a packet holds; -1 when its TOC and frame count
  // make no valid packet or it is longer than kMaxFrameSamples.
  static int packetSamples(std::span<const uint8_t> packet);
  // The samples written to `out`, or -1 when the packet does not decode.
  int decode(std::span<const uint8_t> packet, std::span<int16_t> out);
  // `samples` (a multiple of 2.5 ms) of audio lost just before `next`, from
  // its FEC data or, without any, concealed. -1 on failure.
  int recover(std::span<const uint8_t> next, int samples, std::span<int16_t> out);
  // `samples` concealed with nothing to go on.
  int conceal(int samples, std::span<int16_t> out);
  void reset();

 private:
  struct Deleter {
    void operator()(::OpusDecoder* state) const;
  };
  std::unique_ptr<::OpusDecoder, Deleter> state_;
};

} // namespace libwebrtc::stream
