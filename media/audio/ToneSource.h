// Built-in call-progress tones with their cadences:
//   18 ringback      440+480 Hz, 2 s on, 4 s off
//   19 ringing       440+480 Hz, 1 s on, 2 s off
//   22 call waiting  440 Hz, 0.3 s every 10 s
#pragma once

#include <cstdint>
#include <memory>

#include "audio/Source.h"

namespace libwebrtc::audio {

class ToneSource : public Source {
 public:
  // Null for an unknown tone number.
  static std::unique_ptr<ToneSource> create(int32_t tone);
  Status render(int16_t* frame) override;

 private:
  ToneSource(double f1, double f2, int64_t onSamples, int64_t periodSamples);

  double step1_;
  double step2_;  // 0 for a single frequency
  double phase1_ = 0;
  double phase2_ = 0;
  int64_t onSamples_;
  int64_t periodSamples_;
  int64_t position_ = 0;
};

} // namespace libwebrtc::audio
