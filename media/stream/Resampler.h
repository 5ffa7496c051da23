// Mono 16-bit resampling between two fixed rates with speexdsp, keeping the
// filter state across calls so consecutive frames join without seams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "rtc_types.h"

struct SpeexResamplerState_;

namespace libwebrtc::stream {

class ORVANE_MEDIA_API Resampler {
 public:
  // Quality 0 (fastest) to 10 (best); 3 is the usual choice for voice.
  Resampler(int inRate, int outRate, int quality = 3);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  int inRate() const { return inRate_; }
  int outRate() const { return outRate_; }
  // Converts all of `in`; returns the samples written to `out`, which for
  // whole frames of a rational ratio is in.size() * outRate / inRate.
  std::size_t process(std::span<const int16_t> in, std::span<int16_t> out);
  // Forgets the filter history, as after a gap in the stream.
  void reset();

 private:
  struct Deleter {
    void operator()(SpeexResamplerState_* state) const;
  };
  int inRate_;
  int outRate_;
  std::unique_ptr<SpeexResamplerState_, Deleter> state_;
};

} // namespace libwebrtc::stream
