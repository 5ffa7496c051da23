// The factory: media kinds, devices, the audio player, tracks and levels.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_audio_devices.h"
#include "rtc_audio_player.h"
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

  // Peak absolute sample (0..32767) of the microphone input and of the local
  // playout over the last 100 ms; both 0 while level measurement is off.
  virtual void GetVuLevels(int32_t& mic, int32_t& speaker) = 0;

  // Stops the factory's thread; nothing is reported after it.
  virtual void Terminate() = 0;
};

} // namespace libwebrtc
