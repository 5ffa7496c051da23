/*
 * Call tones are computed sample by sample from one or two sines, switched on and off by the place
 * within a repeating period. The position and both phases carry over between render() calls, so a
 * burst runs on smoothly across frames. A tone does not end by itself: render() reports it as
 * playing every time.
 */
#include "audio/ToneSource.h"

#include <cmath>
#include <numbers>

#include "audio/AudioFormat.h"
#include "rtc_audio_player.h"

namespace libwebrtc::audio {
namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
// Each component at about -16 dBFS; two together stay well below full scale.
constexpr double kAmplitude = 0.16 * 32767;
} // namespace

std::unique_ptr<ToneSource> ToneSource::create(int32_t tone) {
  const auto seconds = [](double s) { return static_cast<int64_t>(s * kSampleRate); };
  switch (tone) {
    case RTCAudioPlayer::kToneRingback:
      // The period includes the burst, so this is 2 s of sound and 4 s of silence.
      return std::unique_ptr<ToneSource>(new ToneSource(440, 480, seconds(2), seconds(6)));
    case RTCAudioPlayer::kToneRinging:
      return std::unique_ptr<ToneSource>(new ToneSource(440, 480, seconds(1), seconds(3)));
    case RTCAudioPlayer::kToneCallWaiting:
      return std::unique_ptr<ToneSource>(new ToneSource(440, 0, seconds(0.3), seconds(10)));
    default:
      return nullptr;
  }
}

ToneSource::ToneSource(double f1, double f2, int64_t onSamples, int64_t periodSamples)
    : step1_(kTwoPi * f1 / kSampleRate),
      step2_(kTwoPi * f2 / kSampleRate),
      onSamples_(onSamples),
      periodSamples_(periodSamples) {}

Source::Status ToneSource::render(int16_t* frame) {
  for (int i = 0; i < kFrameSamples; ++i) {
    const int64_t inPeriod = position_ % periodSamples_;
    if (inPeriod == 0) {
      phase1_ = 0;  // every burst starts at a zero crossing
      phase2_ = 0;
    }
    if (inPeriod < onSamples_) {
      double v = std::sin(phase1_);
      // A second frequency of 0 gives a zero step and marks a single tone.
      if (step2_ != 0) v += std::sin(phase2_);
      frame[i] = saturate(static_cast<int32_t>(std::lround(kAmplitude * v)));
      // Wrapping at a full turn keeps the phase small, and so precise, however long the burst.
      phase1_ = std::fmod(phase1_ + step1_, kTwoPi);
      phase2_ = std::fmod(phase2_ + step2_, kTwoPi);
    } else {
      frame[i] = 0;
    }
    ++position_;
  }
  return Status::kPlaying;
}

} // namespace libwebrtc::audio
