// The audio player: one mixer with numbered sources (file and tone players,
// source 0 for the microphone) and calls by their handle.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCAudioPlayer : public RefCounted {
 public:
  enum State : int32_t {
    kStarted = 0,
    kStopped = 1,
    kFailed = 2,
  };

  // Built-in tones for PlayTone.
  enum Tone : int32_t {
    kToneRingback = 18,
    kToneRinging = 19,
    kToneCallWaiting = 22,
  };

  class ORVANE_MEDIA_API Observer {
   public:
    // On an engine thread, in order per player.
    virtual void OnPlayerState(uint32_t playerId, int32_t state) = 0;
    virtual ~Observer() = default;
  };

  // Recordings put the local side left and the remote side right when on.
  virtual void SetStereoRecording(bool stereo) = 0;
  // Null removes the observer; removal waits for a call in flight.
  virtual void RegisterObserver(Observer* observer) = 0;

  // Plays an MP3 file: state 0 when it starts, 1 at its end (unless it loops)
  // or on Stop, 2 when it cannot be opened or decoded.
  virtual void PlayFile(uint32_t playerId, const portable::string& path, bool loop) = 0;
  // Plays a built-in tone (Tone) until stopped; `reserved` is 0.
  virtual void PlayTone(uint32_t playerId, int32_t tone, int32_t reserved) = 0;
  virtual void Stop(uint32_t playerId) = 0;

  // A player into a call's send mix, or to the local playout when the call
  // is 0; source 0 (the microphone) into a call, muted or not.
  virtual void Route(uint32_t source, uint32_t callHandle, bool muted) = 0;
  // Records the call's audio into an MP3 file; an empty path stops and closes
  // it. False when the file cannot be written.
  virtual bool RecordCall(uint32_t callHandle, const portable::string& path) = 0;
  // Connects this call to the local devices, and no other.
  virtual void SelectCall(uint32_t callHandle) = 0;
  // Mixes all calls and the local devices with each other.
  virtual void Conference() = 0;
  // Removes the call's routes and stops its recording.
  virtual void ReleaseCall(uint32_t callHandle) = 0;
};

} // namespace libwebrtc
