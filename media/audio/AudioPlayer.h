// RTCAudioPlayer: every operation runs in call order on the factory's
// signalling thread, which also delivers the player states.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "audio/MixGraph.h"
#include "rtc_audio_player.h"
#include "runtime/CallbackSlot.h"
#include "runtime/TaskQueue.h"

namespace libwebrtc::audio {

class AudioPlayer : public RTCAudioPlayer {
 public:
  explicit AudioPlayer(std::shared_ptr<runtime::TaskQueue> signalling);
  ~AudioPlayer() override;

  void SetStereoRecording(bool stereo) override;
  void RegisterObserver(Observer* observer) override;
  void PlayFile(uint32_t playerId, const portable::string& path, bool loop) override;
  void PlayTone(uint32_t playerId, int32_t tone, int32_t reserved) override;
  void Stop(uint32_t playerId) override;
  void Route(uint32_t source, uint32_t callHandle, bool muted) override;
  bool RecordCall(uint32_t callHandle, const portable::string& path) override;
  void SelectCall(uint32_t callHandle) override;
  void Conference() override;
  void ReleaseCall(uint32_t callHandle) override;

  // Leaves the mixer; later operations do nothing.
  void shutdown();
  MixGraph& graph();
  std::shared_ptr<MixGraph> sharedGraph() const;
  // Once the requests made so far have run: the calls the mix keeps.
  std::size_t mixCallCount();
  // The next PlayFile fails as if its file were unreadable.
  void failNextPlayFile() { failNext_ = true; }

 private:
  // State shared with the signalling thread's tasks and the mixer's events.
  struct Core;
  std::shared_ptr<Core> core_;
  std::atomic<bool> stereo_{false};
  std::atomic<bool> failNext_{false};
};

} // namespace libwebrtc::audio
