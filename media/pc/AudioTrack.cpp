#include "pc/AudioTrack.h"

#include "runtime/Log.h"

namespace libwebrtc::pc {
namespace {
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
    : source_(std::move(source)), id_(std::move(id)) {}

bool AudioTrack::SetEnabled(bool enabled) {
  enabled_.store(enabled);
  return true;
}

bool AudioTrack::Enabled() const { return enabled_.load(); }

portable::string AudioTrack::Id() const { return id_; }

bool AudioTrack::Record(const portable::string&) {
  runtime::log(kWarning, "track recording is not available; use the player's call recording");
  return false;
}

} // namespace libwebrtc::pc
