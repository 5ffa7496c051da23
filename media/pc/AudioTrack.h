// Audio sources and tracks: the local track of a call and the remote track of
// an audio receiver.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "rtc_audio_source.h"
#include "rtc_audio_track.h"

namespace libwebrtc::audio {
class TrackRecording;
}

namespace libwebrtc::pc {

class AudioSource : public RTCAudioSource {};

class AudioTrack : public RTCAudioTrack {
 public:
  static scoped_refptr<AudioTrack> createLocal(scoped_refptr<RTCAudioSource> source, const std::string& label);
  static scoped_refptr<AudioTrack> createRemote();

  bool SetEnabled(bool enabled) override;
  bool Enabled() const override;
  portable::string Id() const override;
  bool Record(const portable::string& path) override;

  bool remote() const { return !source_; }
  // Where the line behind a remote track writes its received audio; null
  // for local tracks.
  const std::shared_ptr<audio::TrackRecording>& recording() const { return recording_; }

 private:
  AudioTrack(scoped_refptr<RTCAudioSource> source, std::string id);

  const scoped_refptr<RTCAudioSource> source_;
  const std::string id_;
  std::atomic<bool> enabled_{true};
  const std::shared_ptr<audio::TrackRecording> recording_;
};

} // namespace libwebrtc::pc
