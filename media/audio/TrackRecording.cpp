/*
 * Feeds mixer frames to whichever MP3 recorder is currently set and lets go of it once a write has
 * failed. One mutex covers both, so when set() returns, no write to the replaced recorder is still
 * running.
 */
#include "audio/TrackRecording.h"

#include "runtime/Log.h"

namespace libwebrtc::audio {

std::shared_ptr<Mp3Recorder> TrackRecording::set(std::shared_ptr<Mp3Recorder> recorder) {
  std::lock_guard lock(mutex_);
  failed_ = false;
  return std::exchange(recorder_, std::move(recorder));
}

bool TrackRecording::active() const {
  std::lock_guard lock(mutex_);
  return recorder_ != nullptr;
}

void TrackRecording::write(std::span<const int16_t> frame) {
  // Declared outside the locked block, so the reference is dropped and the failure logged after
  // the unlock.
  std::shared_ptr<Mp3Recorder> failed;
  {
    std::lock_guard lock(mutex_);
    if (!recorder_) return;
    // Only the remote side: the local half of the mono mix stays silent.
    if (silence_.size() < frame.size()) silence_.assign(frame.size(), 0);
    recorder_->write(silence_.data(), frame.data());
    if (recorder_->failed()) failed = std::move(recorder_);
  }
  if (failed) runtime::log(kError, "recording of a remote track failed to write; stopped");
}

} // namespace libwebrtc::audio
