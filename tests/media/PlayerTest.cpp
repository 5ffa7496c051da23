/*
 * Checks the file and tone player: exact playout, looping, resampling, files that cannot play, and
 * the states sent to observers. State 0 means that a play began, 1 that it ended or was stopped,
 * and 2 that it could not start. MP3 files are made on the spot from a known signal, played
 * through the engine on a clock moved by hand, and compared with a separate decoding of the same
 * file. States come from an engine thread, so tests flush or run the clock before they read them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/AudioHelpers.h"
#include "support/EngineFixture.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace orvane::mediatest;
using Entry = StateLog::Entry;

namespace {

constexpr int kPlayerTick = lt::kTickSamples;

// A signal that shows any misplaced, lost or repeated sample: two tones that
// do not line up with the tick length.
std::vector<int16_t> testSignal(std::size_t samples, int rate = 48000) {
  auto a = sine(440, 6000, samples, rate);
  const auto b = sine(1234, 3000, samples, rate);
  // The amplitudes add up to 9000 at most, far inside the 16-bit range, so the sum cannot wrap.
  for (std::size_t i = 0; i < samples; ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
  return a;
}

class PlayerTest : public EngineTest {
 protected:
  std::filesystem::path makeMp3(const std::string& name, std::size_t samples, int rate = 48000) {
    const auto path = dir / name;
    writeFile(path, encodeMp3(testSignal(samples, rate), rate));
    return path;
  }
};

TEST_F(PlayerTest, LocalFileReachesThePlayoutAsItsDecodedPcm) {
  const auto path = makeMp3("a.mp3", 48000 / 2 + 77);
  // MP3 is lossy, so the playout is compared with the decoded file and not with the signal that
  // was encoded.
  const auto reference = decodeMp3For48kMono(path);
  ASSERT_GT(reference.size(), 20000u);

  lt::CapturePlayout(true);
  player->PlayFile(5, path.string(), false);
  player->Route(5, 0, false);
  flush();
  EXPECT_EQ(states.take(), (std::vector<Entry>{{5, 0}}));

  // The division rounds down, so three ticks are added: one for the partly filled last tick and
  // two of pure silence. With 24100 samples and 480 a tick, that is 50 + 3 = 53 ticks.
  const uint32_t ticks = static_cast<uint32_t>(reference.size() / kPlayerTick + 3);
  run(ticks);
  EXPECT_EQ(states.take(), (std::vector<Entry>{{5, 1}}));
  const auto played = lt::TakePlayoutPcm();
  ASSERT_EQ(played.size(), ticks * kPlayerTick);
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin())) << "playout differs from the file";
  // Behind the file's last sample there must be exact silence, including the rest of its last
  // tick.
  EXPECT_TRUE(std::all_of(played.begin() + reference.size(), played.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(PlayerTest, LoopReplaysUntilStopped) {
  const auto path = makeMp3("loop.mp3", 9000);
  const auto once = decodeMp3For48kMono(path);
  ASSERT_GT(once.size(), 8000u);

  lt::CapturePlayout(true);
  player->PlayFile(6, path.string(), true);
  player->Route(6, 0, false);
  flush();
  // About three passes, rounded down to whole ticks. With 9000 samples, 27000 / 480 gives 56
  // ticks, which cross the seam twice and end within the third pass.
  const uint32_t ticks = static_cast<uint32_t>(once.size() * 3 / kPlayerTick);
  run(ticks);
  EXPECT_EQ(states.take(), (std::vector<Entry>{{6, 0}}));  // no end while looping

  const auto played = lt::TakePlayoutPcm();
  ASSERT_EQ(played.size(), ticks * kPlayerTick);
  for (std::size_t i = 0; i < played.size(); ++i) {
    // The remainder maps each played sample to its place in the file, so a gap, a lost sample or a
    // repeated one at the seam shows at once.
    ASSERT_EQ(played[i], once[i % once.size()]) << "at sample " << i;
  }

  player->Stop(6);
  flush();
  run(2);
  EXPECT_EQ(states.take(), (std::vector<Entry>{{6, 1}}));
  const auto after = lt::TakePlayoutPcm();
  EXPECT_EQ(peak(after.data(), after.size()), 0);
}

TEST_F(PlayerTest, OtherRatesAreResampledTo48k) {
  // As many samples as the rate, so one second of sound; the 120 ticks below are 1.2 s and leave
  // time for the end state.
  const auto path = makeMp3("slow.mp3", 22050, 22050);
  lt::CapturePlayout(true);
  player->PlayFile(7, path.string(), false);
  player->Route(7, 0, false);
  flush();
  run(120);
  EXPECT_EQ(states.take(), (std::vector<Entry>{{7, 0}, {7, 1}}));
  const auto played = lt::TakePlayoutPcm();
  // One second of a 440 Hz and a 1234 Hz tone, now at 48 kHz.
  EXPECT_NEAR(std::count_if(played.begin(), played.end(), [](int16_t s) { return s != 0; }), 48000, 3000);
  // Half a second, taken 0.1 s in. Played without resampling, the 440 Hz tone would come out at
  // 440 * 48000 / 22050, about 958 Hz.
  EXPECT_GT(tonePower(played.data() + 4800, 24000, 48000, 440), 0.02);
  EXPECT_GT(tonePower(played.data() + 4800, 24000, 48000, 1234), 0.005);
}

TEST_F(PlayerTest, FilesThatCannotPlayGiveState2) {
  const auto good = encodeMp3(testSignal(48000));
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + 100);
  const std::vector<uint8_t> id3Only{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const std::string text = "this is not an mp3 file, only words\n";
  writeFile(dir / "truncated.mp3", truncated);
  writeFile(dir / "id3.mp3", id3Only);
  writeFile(dir / "text.mp3", std::vector<uint8_t>(text.begin(), text.end()));
  writeFile(dir / "empty.mp3", {});
  std::filesystem::create_directory(dir / "folder.mp3");

  const std::vector<std::string> paths{(dir / "missing.mp3").string(), (dir / "folder.mp3").string(),
                                       (dir / "empty.mp3").string(),   (dir / "text.mp3").string(),
                                       (dir / "id3.mp3").string(),     (dir / "truncated.mp3").string()};
  // Every path gets its own id, so a late state from one file cannot pass for the next one's.
  uint32_t id = 100;
  for (const auto& path : paths) {
    player->PlayFile(id, path, false);
    player->Route(id, 0, false);
    run(3);
    // Exactly one state: a file that cannot play must report neither a start nor an end.
    EXPECT_EQ(states.take(), (std::vector<Entry>{{id, 2}})) << path;
    ++id;
  }

  writeFile(dir / "good.mp3", good);
  // The failure is used up by one play: 200 fails although its file is good, and 201 starts with
  // the same file.
  lt::FailNextPlayFile(player.get());
  player->PlayFile(200, (dir / "good.mp3").string(), false);
  player->PlayFile(201, (dir / "good.mp3").string(), false);
  flush();
  EXPECT_EQ(states.take(), (std::vector<Entry>{{200, 2}, {201, 0}}));
}

TEST_F(PlayerTest, StatesFollowCallOrderAndComeFromTheEngine) {
  const auto path = makeMp3("b.mp3", 4800);
  struct ThreadCheck : lw::RTCAudioPlayer::Observer {
    // Set while the object is built on the test's thread, so that OnPlayerState can tell whether
    // it was called from there.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0};
    std::mutex mutex;
    std::vector<Entry> seen;
    void OnPlayerState(uint32_t id, int32_t state) override {
      if (std::this_thread::get_id() == caller) ++onCaller;
      std::lock_guard lock(mutex);
      seen.emplace_back(id, state);
    }
  } check;
  player->RegisterObserver(&check);
  player->PlayFile(1, path.string(), false);
  player->Stop(1);
  player->Stop(1);  // nothing plays any more: no second state
  player->PlayFile(2, path.string(), false);
  // Replacing a play reports the end of the old one before the start of the new, so id 2 gives 0,
  // 1, 0.
  player->PlayFile(2, path.string(), true);  // replaces the first play of 2
  player->PlayTone(3, 4242, 0);               // no such tone
  flush();
  run(1);
  // Removed before the checks: after this no call can add to the list, which is then read without
  // the lock, and none can reach the local object once the test returns.
  player->RegisterObserver(nullptr);
  EXPECT_EQ(check.onCaller, 0);
  EXPECT_EQ(check.seen, (std::vector<Entry>{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 0}, {3, 2}}));
}

TEST_F(PlayerTest, ObserverRemovalWaitsForACallInFlight) {
  struct Slow : lw::RTCAudioPlayer::Observer {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    void OnPlayerState(uint32_t, int32_t) override {
      inside = true;
      ++calls;
      // Holds the call open so that the removal below happens while it is still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      inside = false;
    }
  } slow;
  player->RegisterObserver(&slow);
  player->PlayTone(9, lw::RTCAudioPlayer::kToneRinging, 0);
  while (slow.calls == 0) std::this_thread::yield();
  // Must not return before the running call has ended, since the caller may destroy the observer
  // right afterwards.
  player->RegisterObserver(nullptr);
  EXPECT_FALSE(slow.inside);
  const int before = slow.calls;
  // Stopping would normally report state 1; with the observer gone, the count must stay as it was.
  player->Stop(9);
  flush();
  EXPECT_EQ(slow.calls, before);
}

} // namespace
