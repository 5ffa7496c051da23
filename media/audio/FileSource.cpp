#include "audio/FileSource.h"

#include <algorithm>

#include "audio/AudioFormat.h"

namespace libwebrtc::audio {

Source::Status FileSource::render(int16_t* frame) {
  std::size_t filled = 0;
  // Two rounds at most: the rest of the file, then its start again.
  for (int round = 0; round < 2 && filled < kFrameSamples; ++round) {
    filled += decoder_->read(frame + filled, kFrameSamples - filled);
    if (decoder_->failed()) break;
    if (filled < kFrameSamples && decoder_->ended() && loop_) {
      if (!decoder_->rewind()) break;
    }
  }
  std::fill(frame + filled, frame + kFrameSamples, int16_t{0});
  if (decoder_->failed()) return Status::kFailed;
  if (filled < kFrameSamples && decoder_->ended()) return Status::kEnded;
  return Status::kPlaying;
}

} // namespace libwebrtc::audio
