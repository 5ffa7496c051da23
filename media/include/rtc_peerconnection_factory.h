// The factory: media kinds, devices, the audio player, tracks and levels.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_audio_source.h"
#include "rtc_audio_track.h"
#include "rtc_audio_devices.h"
#include "rtc_audio_player.h"
#include "rtc_media_constraints.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_config.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class VideoDevices;
class RTCVideoCapturer;
class RTCVideoTrack;

class ORVANE_MEDIA_API RTCPeerConnectionFactory : public RefCounted {
 public:
  // Recorded only (MediaKind).
  virtual void EnableMediaKind(int32_t kind) = 0;
  // Both empty: H264 is not supported.
  virtual void GetSupportedH264Params(portable::string& profileLevelIds, portable::string& packetizationModes) = 0;

  // The factory's one player.
  virtual scoped_refptr<RTCAudioPlayer> CreateAudioPlayer() = 0;
  // The same object on every call, since it carries the change callback.
  virtual scoped_refptr<AudioDevices> GetAudioDevices() = 0;
  virtual scoped_refptr<VideoDevices> GetVideoDevices() = 0;
  virtual scoped_refptr<RTCVideoTrack> CreateVideoTrack(scoped_refptr<RTCVideoCapturer> capturer,
                                                        const portable::string& label) = 0;

  // Always an object; IsInitialized() tells whether it can be used. The
  // configuration is read here only.
  virtual scoped_refptr<RTCPeerConnection> CreatePeerConnection(const PeerConnectionConfig& configuration,
                                                                scoped_refptr<RTCMediaConstraints> constraints) = 0;
  // A new source fed by the microphone bus of the mixer.
  virtual scoped_refptr<RTCAudioSource> CreateAudioSource(bool echoCancellation, bool noiseSuppression) = 0;
  // A new, enabled track with a unique Id().
  virtual scoped_refptr<RTCAudioTrack> CreateAudioTrack(scoped_refptr<RTCAudioSource> source,
                                                        const portable::string& label) = 0;

  // Peak absolute sample (0..32767) of the microphone input and of the local
  // playout over the last 100 ms; both 0 while level measurement is off.
  virtual void GetVuLevels(int32_t& mic, int32_t& speaker) = 0;

  // Closes every peer connection of the factory and stops its thread;
  // nothing is reported after it.
  virtual void Terminate() = 0;
};

} // namespace libwebrtc
