// A started engine with one factory and its player, the audio clock driven by
// the test, and an observer that keeps every player state.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "rtc_audio_player.h"
#include "rtc_peerconnection_factory.h"
#include "support/TempDir.h"

namespace orvane::mediatest {

// Callbacks and the test body may run on different threads, so both sides take the mutex; entries
// keep the order in which they arrived.
class StateLog : public libwebrtc::RTCAudioPlayer::Observer {
 public:
  using Entry = std::pair<uint32_t, int32_t>;
  void OnPlayerState(uint32_t playerId, int32_t state) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(playerId, state);
  }
  // Swaps the log for an empty one, so a second call returns what came after the first and not the
  // same states again.
  std::vector<Entry> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(libwebrtc::LibWebRTC::Initialize(nullptr));
    // The manual clock is switched on before the factory exists, so no factory in a test starts
    // out on the other clock.
    libwebrtc::testing::UseManualAudioClock(true);
    libwebrtc::RTCFactoryConfiguration config;
    config.vuMeterEnabled = true;
    factory = libwebrtc::LibWebRTC::CreateRTCPeerConnectionFactory(config);
    ASSERT_TRUE(factory);
    player = factory->CreateAudioPlayer();
    ASSERT_TRUE(player);
    player->RegisterObserver(&states);
  }
  void TearDown() override {
    // GoogleTest runs this even after a failed assertion in SetUp, hence the null checks. The
    // observer is detached before the player is released, because states belongs to the fixture.
    if (player) player->RegisterObserver(nullptr);
    player = nullptr;
    if (factory) factory->Terminate();
    factory = nullptr;
    libwebrtc::testing::ClearMicrophoneFeed();
    libwebrtc::testing::CapturePlayout(false);
    libwebrtc::testing::UseManualAudioClock(false);
    libwebrtc::LibWebRTC::Terminate();
  }

  // Runs the clock, then lets the signalling thread deliver what followed.
  void run(uint32_t ticks) {
    // A failed assertion leaves just this helper; the test body carries on after the call.
    ASSERT_TRUE(libwebrtc::testing::AdvanceAudioClock(ticks));
    ASSERT_TRUE(libwebrtc::testing::FlushSignalling(factory.get()));
  }
  void flush() { ASSERT_TRUE(libwebrtc::testing::FlushSignalling(factory.get())); }

  testsupport::TempDir dir{"orvane-media"};
  StateLog states;
  libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnectionFactory> factory;
  libwebrtc::scoped_refptr<libwebrtc::RTCAudioPlayer> player;
};

} // namespace orvane::mediatest
