#include "stream/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <stdexcept>

namespace libwebrtc::stream {

void Resampler::Deleter::operator()(SpeexResamplerState_* state) const { speex_resampler_destroy(state); }

Resampler::Resampler(int inRate, int outRate, int quality) : inRate_(inRate), outRate_(outRate) {
  int error = 0;
  state_.reset(speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate),
                                    std::clamp(quality, 0, 10), &error));
  if (!state_) throw std::runtime_error(speex_resampler_strerror(error));
}

Resampler::~Resampler() = default;

std::size_t Resampler::process(std::span<const int16_t> in, std::span<int16_t> out) {
  std::size_t written = 0;
  // The library may stop early when `out` fills; it never does for whole
  // frames, but loop so a partial call cannot lose input silently.
  while (!in.empty() && written < out.size()) {
    spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size());
    spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size() - written);
    speex_resampler_process_int(state_.get(), 0, in.data(), &inLen, out.data() + written, &outLen);
    if (inLen == 0 && outLen == 0) break;
    in = in.subspan(inLen);
    written += outLen;
  }
  return written;
}

void Resampler::reset() { speex_resampler_reset_mem(state_.get()); }

} // namespace libwebrtc::stream
