// The factory: owns the signalling thread that delivers every notification of
// the objects it made, in order.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc_factory_configuration.h"
#include "rtc_peerconnection_factory.h"
#include "runtime/TaskQueue.h"
#include "srtp/SrtpLibrary.h"

namespace libwebrtc::audio {
class AudioPlayer;
class AudioDevicesImpl;
} // namespace libwebrtc::audio

namespace libwebrtc::line {
class LineContext;
} // namespace libwebrtc::line

namespace libwebrtc::pc {
class MediaLineFactory;
class PeerConnectionCore;
} // namespace libwebrtc::pc

namespace libwebrtc::factory {

class PeerConnectionFactory : public RTCPeerConnectionFactory {
 public:
  static scoped_refptr<PeerConnectionFactory> create(const RTCFactoryConfiguration& configuration);

  void EnableMediaKind(int32_t kind) override;
  void GetSupportedH264Params(portable::string& profileLevelIds, portable::string& packetizationModes) override;
  scoped_refptr<RTCAudioPlayer> CreateAudioPlayer() override;
  scoped_refptr<AudioDevices> GetAudioDevices() override;
  scoped_refptr<VideoDevices> GetVideoDevices() override;
  scoped_refptr<RTCVideoTrack> CreateVideoTrack(scoped_refptr<RTCVideoCapturer> capturer,
                                                const portable::string& label) override;
  scoped_refptr<RTCPeerConnection> CreatePeerConnection(const PeerConnectionConfig& configuration,
                                                        scoped_refptr<RTCMediaConstraints> constraints) override;
  scoped_refptr<RTCAudioSource> CreateAudioSource(bool echoCancellation, bool noiseSuppression) override;
  scoped_refptr<RTCAudioTrack> CreateAudioTrack(scoped_refptr<RTCAudioSource> source,
                                                const portable::string& label) override;
  void GetVuLevels(int32_t& mic, int32_t& speaker) override;
  void Terminate() override;

  const std::shared_ptr<runtime::TaskQueue>& signalling() const { return signalling_; }
  RTCFactoryConfiguration configuration() const;
  std::vector<int32_t> mediaKinds() const;
  // Media lines of the peer connections made from now on (tests use fakes).
  void setMediaLineFactory(std::shared_ptr<pc::MediaLineFactory> lines);
  // What the real media lines share (the player's mix, test captures).
  const std::shared_ptr<line::LineContext>& lineContext() const { return lineContext_; }
  // The player, once CreateAudioPlayer made it.
  scoped_refptr<audio::AudioPlayer> player() const;
  // The peer connections not yet destroyed (for tests).
  std::size_t livePeerConnections() const;

 private:
  explicit PeerConnectionFactory(const RTCFactoryConfiguration& configuration);
  ~PeerConnectionFactory() override;

  const std::shared_ptr<runtime::TaskQueue> signalling_;
  const RTCFactoryConfiguration configuration_;
  mutable std::mutex mutex_;
  std::vector<int32_t> mediaKinds_;
  bool terminated_ = false;
  scoped_refptr<audio::AudioPlayer> player_;
  scoped_refptr<audio::AudioDevicesImpl> audioDevices_;
  const std::shared_ptr<line::LineContext> lineContext_;
  std::shared_ptr<pc::MediaLineFactory> lineFactory_;
  // The live peer connections, to close at Terminate. Shared with them: each
  // leaves as it is destroyed, as a weak pointer would keep its storage.
  struct LivePeerConnections {
    std::mutex mutex;
    std::vector<std::weak_ptr<pc::PeerConnectionCore>> list;
  };
  const std::shared_ptr<LivePeerConnections> peerConnections_ = std::make_shared<LivePeerConnections>();
  // libsrtp2 up from the first peer connection to Terminate: starting it
  // loads the crypto provider's libraries, far too slow to repeat for a
  // call after a quiet moment.
  std::unique_ptr<srtp::SrtpLibrary::Ref> srtpLibrary_;
};

// The same for a factory known only by its public type (the tests' way in).
ORVANE_MEDIA_API void setMediaLineFactory(RTCPeerConnectionFactory& factory, std::shared_ptr<pc::MediaLineFactory> lines);

} // namespace libwebrtc::factory
