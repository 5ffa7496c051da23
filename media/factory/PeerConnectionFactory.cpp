/*
 * Builds a factory around one signalling queue, hands out its audio player and device object, and
 * shuts down in a fixed order. Both objects are made on first request, receive that queue, and are
 * returned again to later callers. mutex_ guards them together with terminated_, which Terminate
 * sets first and nothing clears, so no player is made afterwards. The list of peer connections has
 * its own mutex.
 */
#include "factory/PeerConnectionFactory.h"

#include <atomic>
#include <string>

#include "audio/AudioDevicesImpl.h"
#include "audio/AudioPlayer.h"
#include "audio/Mixer.h"
#include "line/LineContext.h"
#include "pc/PeerConnectionCore.h"
#include "runtime/Log.h"
#include "runtime/Runtime.h"

namespace libwebrtc::factory {
namespace {
std::atomic<unsigned> gFactoryCount{0};
} // namespace

scoped_refptr<PeerConnectionFactory> PeerConnectionFactory::create(const RTCFactoryConfiguration& configuration) {
  return scoped_refptr<PeerConnectionFactory>(new PeerConnectionFactory(configuration));
}

// The number in the queue's name wraps: counts 0 to 99 give om-signal0 to om-signal99, and the
// 101st factory gets om-signal0 again. Names are therefore not unique for the life of the process.
PeerConnectionFactory::PeerConnectionFactory(const RTCFactoryConfiguration& configuration)
    : signalling_(runtime::Runtime::instance().newQueue("om-signal" + std::to_string(gFactoryCount++ % 100))),
      configuration_(configuration),
      lineContext_(std::make_shared<line::LineContext>()) {
  runtime::log(kInfo, std::string("factory created, level measurement ") +
                          (configuration.vuMeterEnabled ? "on" : "off"));
}

PeerConnectionFactory::~PeerConnectionFactory() { Terminate(); }

void PeerConnectionFactory::EnableMediaKind(int32_t kind) {
  std::lock_guard lock(mutex_);
  mediaKinds_.push_back(kind);
}

void PeerConnectionFactory::GetSupportedH264Params(portable::string& profileLevelIds,
                                                   portable::string& packetizationModes) {
  profileLevelIds = portable::string();
  packetizationModes = portable::string();
}

// After Terminate this returns the player made earlier, or null if there was none.
scoped_refptr<RTCAudioPlayer> PeerConnectionFactory::CreateAudioPlayer() {
  std::lock_guard lock(mutex_);
  if (!player_ && !terminated_) {
    player_ = make_ref_counted<audio::AudioPlayer>(signalling_);
    // Calls' audio joins this player's mix.
    lineContext_->setGraph(player_->sharedGraph());
  }
  return player_;
}

scoped_refptr<audio::AudioPlayer> PeerConnectionFactory::player() const {
  std::lock_guard lock(mutex_);
  return player_;
}

scoped_refptr<AudioDevices> PeerConnectionFactory::GetAudioDevices() {
  std::lock_guard lock(mutex_);
  if (!audioDevices_) audioDevices_ = make_ref_counted<audio::AudioDevicesImpl>(signalling_);
  return audioDevices_;
}

void PeerConnectionFactory::GetVuLevels(int32_t& mic, int32_t& speaker) {
  mic = 0;
  speaker = 0;
  if (configuration_.vuMeterEnabled) audio::Mixer::instance().levels(mic, speaker);
}

void PeerConnectionFactory::Terminate() {
  scoped_refptr<audio::AudioPlayer> player;
  std::vector<std::weak_ptr<pc::PeerConnectionCore>> peerConnections;
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    player = player_;
  }
  {
    std::lock_guard lock(peerConnections_->mutex);
    // Swapped out so that close() runs without this mutex: if core holds the last reference, its
    // destruction callback locks the same mutex. A second Terminate, as from the destructor, finds
    // the list empty.
    peerConnections.swap(peerConnections_->list);
  }
  // Closed first, so that what is still queued for them fails.
  for (auto& weak : peerConnections) {
    if (auto core = weak.lock()) core->close();
  }
  signalling_->stop();
  if (player) player->shutdown();
  std::unique_ptr<srtp::SrtpLibrary::Ref> library;
  {
    std::lock_guard lock(mutex_);
    // The reference is dropped on return, outside mutex_ and after the queue and player have
    // stopped.
    library.swap(srtpLibrary_);
  }
}

RTCFactoryConfiguration PeerConnectionFactory::configuration() const { return configuration_; }

std::vector<int32_t> PeerConnectionFactory::mediaKinds() const {
  std::lock_guard lock(mutex_);
  return mediaKinds_;
}

} // namespace libwebrtc::factory
