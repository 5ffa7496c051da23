/*
 * Implements local and remote audio tracks, told apart by whether they hold a source. A remote
 * track owns a recording slot from construction, and Record swaps a recorder into it; a local
 * track has no slot and refuses.
 */
#include "pc/AudioTrack.h"

#include "audio/Mp3Recorder.h"
#include "audio/TrackRecording.h"
#include "runtime/Log.h"

namespace libwebrtc::pc {
namespace {
// Shared by local and remote tracks, so no number repeats: an empty label on the first track gives
// "audio-1", a remote track after it "remote-audio-2".
std::atomic<unsigned> gTrackCount{0};
} // namespace

scoped_refptr<AudioTrack> AudioTrack::createLocal(scoped_refptr<RTCAudioSource> source, const std::string& label) {
  const std::string id = (label.empty() ? std::string("audio") : label) + "-" + std::to_string(++gTrackCount);
  return scoped_refptr<AudioTrack>(new AudioTrack(std::move(source), id));
}

scoped_refptr<AudioTrack> AudioTrack::createRemote() {
  return scoped_refptr<AudioTrack>(new AudioTrack(nullptr, "remote-audio-" + std::to_string(++gTrackCount)));
}

AudioTrack::AudioTrack(scoped_refptr<RTCAudioSource> source, std::string id)
    : source_(std::move(source)),
      id_(std::move(id)),
      recording_(source_ ? nullptr : std::make_shared<audio::TrackRecording>()) {}

bool AudioTrack::SetEnabled(bool enabled) {
  enabled_.store(enabled);
  return true;
}

bool AudioTrack::Enabled() const { return enabled_.load(); }

portable::string AudioTrack::Id() const { return id_; }

bool AudioTrack::Record(const portable::string& path) {
  if (!recording_) {
    runtime::log(kWarning, "only remote tracks can be recorded; use the player's call recording");
    return false;
  }
  // Stays null for an empty path, which ends recording. A recorder that cannot be created returns
  // before the swap, so a recording already running continues.
  std::shared_ptr<audio::Mp3Recorder> recorder;
  if (!path.empty()) {
    std::string error;
    recorder = audio::Mp3Recorder::create(path.std_string(), false, &error);
    if (!recorder) {
      runtime::log(kWarning, "cannot record track " + id_ + " to " + path.std_string() + ": " + error);
      return false;
    }
  }
  // The file recorded before is finished here.
  recording_->set(std::move(recorder));
  return true;
}

} // namespace libwebrtc::pc
