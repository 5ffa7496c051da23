// The mixer's format: 48 kHz mono, 16-bit samples, one frame per 10 ms tick.
#pragma once

#include <algorithm>
#include <cstdint>

namespace libwebrtc::audio {

inline constexpr int kSampleRate = 48000;
inline constexpr int kTickMs = 10;
inline constexpr int kFrameSamples = kSampleRate * kTickMs / 1000;

inline int16_t saturate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

} // namespace libwebrtc::audio
