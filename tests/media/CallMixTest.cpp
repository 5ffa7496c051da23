/*
 * Checks who hears whom when two calls share one audio engine. Every source has its own frequency
 * (microphone 300 Hz, calls 700 and 1100 Hz, ringing tone 440 Hz), so a frequency found in a
 * captured stream names its source. The routing tests change a setting, flush so that the engine
 * has taken it in, drop older audio with settle(), then run a known number of ticks and look at
 * the captures. The other two cover a call's recording and its release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "support/AudioHelpers.h"
#include "support/EngineFixture.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace orvane::mediatest;

namespace {

constexpr int kRate = lt::kSampleRate;

// Stands in for a call's media streams: "receives" a sine of its own and
// keeps what the mix sends it. Runs on the audio clock.
class FakeCall {
 public:
  explicit FakeCall(double hz) : step_(2 * std::numbers::pi * hz / kRate) {}

  void attach(lw::RTCAudioPlayer* player, uint32_t handle) {
    // Both callbacks share ownership of the state, so it stays valid even if the engine holds them
    // longer than this object lives.
    auto self = state_;
    lt::AttachCallAudio(
        player, handle,
        [self, step = step_](int16_t* frame, std::size_t n) {
          ++self->receives;
          for (std::size_t i = 0; i < n; ++i) {
            frame[i] = static_cast<int16_t>(std::lround(8000 * std::sin(self->phase)));
            // The phase carries on from one tick to the next, so the sine has no jumps at frame
            // borders.
            self->phase += step;
          }
        },
        [self](const int16_t* frame, std::size_t n) {
          std::lock_guard lock(self->mutex);
          self->sent.insert(self->sent.end(), frame, frame + n);
        });
  }
  std::vector<int16_t> takeSent() {
    // The clock thread appends under the same lock. The exchange leaves an empty vector, so the
    // next take returns only newer samples.
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->sent, {});
  }
  int receives() const { return state_->receives; }

 private:
  struct State {
    std::mutex mutex;
    std::vector<int16_t> sent;
    double phase = 0;  // clock thread only
    std::atomic<int> receives{0};
  };
  double step_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool has(const std::vector<int16_t>& pcm, double hz) { return tonePower(pcm, kRate, hz) > 0.005; }

class CallMixTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    a.attach(player.get(), 1);
    b.attach(player.get(), 2);
    lt::FeedMicrophoneSine(300, 8000);
    lt::CapturePlayout(true);
  }
  // Runs and drops what the earlier settings produced.
  void settle() {
    run(5);
    lt::TakePlayoutPcm();
    a.takeSent();
    b.takeSent();
  }
  FakeCall a{700};
  FakeCall b{1100};
};

TEST_F(CallMixTest, PlayerRoutedToACallGoesIntoThatCallsSendMixOnly) {
  player->PlayTone(30, lw::RTCAudioPlayer::kToneRinging, 0);
  // Source, destination, mute: tone 30 goes to call 1 and not to the local playout, which is
  // destination 0.
  player->Route(30, 1, false);
  flush();
  settle();
  run(20);
  const auto toA = a.takeSent();
  const auto toB = b.takeSent();
  ASSERT_EQ(toA.size(), 20u * lt::kTickSamples);
  EXPECT_TRUE(has(toA, 440));
  EXPECT_FALSE(has(toB, 440));
  EXPECT_FALSE(has(lt::TakePlayoutPcm(), 440));
  // No call is selected: nobody hears the microphone or the calls.
  EXPECT_FALSE(has(toA, 300));
  EXPECT_FALSE(has(toB, 300));
}

TEST_F(CallMixTest, SelectedCallIsHeardLocallyAndHearsTheMicrophone) {
  lt::CaptureCallReceived(player.get(), 1, true);
  player->SelectCall(1);
  flush();
  settle();
  // settle() does not empty this capture, which was already on during its five ticks. Left in,
  // they would make the size below 25 ticks instead of 20.
  lt::TakeCallReceivedPcm(player.get(), 1);
  run(20);
  const auto local = lt::TakePlayoutPcm();
  EXPECT_TRUE(has(local, 700));
  EXPECT_FALSE(has(local, 1100));
  const auto toA = a.takeSent();
  const auto toB = b.takeSent();
  EXPECT_TRUE(has(toA, 300));
  EXPECT_FALSE(has(toB, 300));
  EXPECT_FALSE(has(toA, 1100));  // not in a conference
  const auto received = lt::TakeCallReceivedPcm(player.get(), 1);
  EXPECT_EQ(received.size(), 20u * lt::kTickSamples);
  EXPECT_TRUE(has(received, 700));

  // A muted microphone route: the call gets silence from it.
  player->Route(0, 1, true);
  flush();
  settle();
  run(20);
  EXPECT_FALSE(has(a.takeSent(), 300));
}

TEST_F(CallMixTest, ConferenceMixesEveryCallWithTheOthers) {
  player->Conference();
  flush();
  settle();
  run(20);
  const auto local = lt::TakePlayoutPcm();
  EXPECT_TRUE(has(local, 700));
  EXPECT_TRUE(has(local, 1100));
  const auto toA = a.takeSent();
  const auto toB = b.takeSent();
  EXPECT_TRUE(has(toA, 300));
  EXPECT_TRUE(has(toA, 1100));
  EXPECT_FALSE(has(toA, 700));  // nobody hears themselves
  EXPECT_TRUE(has(toB, 300));
  EXPECT_TRUE(has(toB, 700));
  EXPECT_FALSE(has(toB, 1100));
}

TEST_F(CallMixTest, RecordingHasTheLocalSideLeftAndTheRemoteRight) {
  player->SetStereoRecording(true);
  player->SelectCall(1);
  const auto path = dir / "call.mp3";
  ASSERT_TRUE(player->RecordCall(1, path.string()));
  flush();
  run(100);
  // An empty path ends the recording, and the flush lets that happen before the file is decoded.
  ASSERT_TRUE(player->RecordCall(1, ""));
  flush();
  const auto mp3 = decodeMp3File(path);
  ASSERT_TRUE(mp3.ok);
  ASSERT_EQ(mp3.channels, 2);
  const auto left = channel(mp3.samples, 2, 0);
  const auto right = channel(mp3.samples, 2, 1);
  // At 16 kHz, samples 3200 to 12800 are 0.2 s to 0.8 s of the one-second recording, away from the
  // encoder's start and end.
  const std::vector<int16_t> l(left.begin() + 3200, left.begin() + 12800);
  const std::vector<int16_t> r(right.begin() + 3200, right.begin() + 12800);
  EXPECT_GT(tonePower(l, 16000, 300), 0.02);
  EXPECT_LT(tonePower(l, 16000, 700), 0.001);
  EXPECT_GT(tonePower(r, 16000, 700), 0.02);
  EXPECT_LT(tonePower(r, 16000, 300), 0.001);
}

TEST_F(CallMixTest, ReleaseCallDetachesItsStreams) {
  player->SelectCall(1);
  flush();
  settle();
  player->ReleaseCall(1);
  flush();
  run(1);  // a tick in flight may still have taken the call
  const int receives = a.receives();
  a.takeSent();
  run(20);
  EXPECT_EQ(a.receives(), receives);
  EXPECT_TRUE(a.takeSent().empty());
  EXPECT_FALSE(has(lt::TakePlayoutPcm(), 700));
  // Call 2 was last emptied in settle(), so it holds the single tick and the 20 after it:
  // releasing call 1 cost it no audio.
  EXPECT_EQ(b.takeSent().size(), 21u * lt::kTickSamples);
}

} // namespace
