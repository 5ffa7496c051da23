/*
 * Checks the mixer by the sound that comes out: tone cadences, routes to the local playout or to
 * calls, microphone selection, level meters and MP3 recordings. A test sets up players and routes,
 * flushes so that the settings are in force, and then advances the audio clock by hand. A tick is
 * 10 ms, so durations are exact counts of ticks and do not depend on the machine's speed. Captures
 * are emptied by taking them, which is how one phase of a test is kept apart from the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AudioHelpers.h"
#include "support/EngineFixture.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace orvane::mediatest;
using Entry = StateLog::Entry;

namespace {

constexpr int kTick = lt::kTickSamples;
constexpr int kMixRate = lt::kSampleRate;

using MixTest = EngineTest;

// Which 100 ms blocks of the playout carry the tone's first frequency.
std::vector<bool> toneBlocks(const std::vector<int16_t>& pcm, double hz) {
  std::vector<bool> on;
  // Only whole blocks count; a shorter rest at the end is left out.
  for (std::size_t at = 0; at + kMixRate / 10 <= pcm.size(); at += kMixRate / 10) {
    on.push_back(tonePower(pcm.data() + at, kMixRate / 10, kMixRate, hz) > 0.005);
  }
  return on;
}

TEST_F(MixTest, TonesFollowTheirCadence) {
  struct Case {
    int32_t tone;
    double hz2;  // 0: one frequency
    int onBlocks;
    int periodBlocks;
  };
  // Lengths are in blocks of 100 ms: ringback sounds for 2 s in every 6 s, ringing for 1 s in 3 s,
  // call waiting for 0.3 s in 10 s.
  for (const Case& c : {Case{lw::RTCAudioPlayer::kToneRingback, 480, 20, 60},
                        Case{lw::RTCAudioPlayer::kToneRinging, 480, 10, 30},
                        Case{lw::RTCAudioPlayer::kToneCallWaiting, 0, 3, 100}}) {
    SCOPED_TRACE(c.tone);
    lt::CapturePlayout(true);
    player->PlayTone(22, c.tone, 0);
    player->Route(22, 0, false);
    // The tone must be in place before the clock moves, or block 0 would not be the start of its
    // cadence.
    flush();
    // One full period and the next sounding part, at ten ticks a block. Ringback takes (60 + 20) *
    // 10 = 800 ticks, which shows that the cadence repeats.
    run(static_cast<uint32_t>((c.periodBlocks + c.onBlocks) * 10));
    const auto pcm = lt::TakePlayoutPcm();
    const auto blocks = toneBlocks(pcm, 440);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(c.periodBlocks + c.onBlocks));
    for (int b = 0; b < static_cast<int>(blocks.size()); ++b) {
      // For ringback, blocks 0 to 19 sound, 20 to 59 are silent, and block 60 sounds again because
      // 60 % 60 is 0.
      EXPECT_EQ(blocks[b], b % c.periodBlocks < c.onBlocks) << "block " << b;
    }
    // Looks at the first block only, where every one of these tones sounds: the second frequency
    // must be there exactly when the case names one.
    EXPECT_EQ(tonePower(pcm.data(), kMixRate / 10, kMixRate, 480) > 0.005, c.hz2 != 0);
    player->Stop(22);
    flush();
    EXPECT_EQ(states.take(), (std::vector<Entry>{{22, 0}, {22, 1}}));
  }
}

TEST_F(MixTest, PlayersGoWhereTheyAreRouted) {
  lt::CapturePlayout(true);
  lt::CaptureCallSend(player.get(), 7, true);
  player->PlayTone(30, lw::RTCAudioPlayer::kToneRinging, 0);
  player->Route(30, 7, false);
  flush();
  run(10);
  auto local = lt::TakePlayoutPcm();
  auto sent = lt::TakeCallSendPcm(player.get(), 7);
  // A peak of 0 is stricter than a missing tone: not one sample may differ from silence.
  EXPECT_EQ(peak(local.data(), local.size()), 0);
  EXPECT_GT(tonePower(sent, kMixRate, 440), 0.005);

  // A new route replaces the old one, so call 7 falls silent as the local side begins to hear the
  // tone.
  player->Route(30, 0, false);
  flush();
  run(10);
  local = lt::TakePlayoutPcm();
  sent = lt::TakeCallSendPcm(player.get(), 7);
  EXPECT_GT(tonePower(local, kMixRate, 440), 0.005);
  EXPECT_EQ(peak(sent.data(), sent.size()), 0);

  // A muted route keeps the player going, silently.
  player->Route(30, 0, true);
  flush();
  run(10);
  local = lt::TakePlayoutPcm();
  EXPECT_EQ(peak(local.data(), local.size()), 0);
}

TEST_F(MixTest, MicrophoneReachesTheSelectedCallsUnlessMuted) {
  lt::FeedMicrophoneSine(1000, 8000);
  for (uint32_t call : {7u, 8u}) {
    // Source 0 is the microphone. These routes alone send nothing: the call must also be selected
    // or in the conference, as the first step shows.
    player->Route(0, call, false);
    lt::CaptureCallSend(player.get(), call, true);
  }
  const auto micIn = [&](uint32_t call) {
    const auto sent = lt::TakeCallSendPcm(player.get(), call);
    // With no samples there is nothing to measure, which counts as not heard.
    return !sent.empty() && tonePower(sent, kMixRate, 1000) > 0.01;
  };
  struct Step {
    const char* what;
    std::function<void()> action;
    bool in7;
    bool in8;
  };
  // The steps build on each other: "mute 7" still runs inside the conference, so call 8 goes on
  // hearing the microphone.
  const std::vector<Step> steps{
      {"no call selected", [] {}, false, false},
      {"select 7", [&] { player->SelectCall(7); }, true, false},
      {"select 8", [&] { player->SelectCall(8); }, false, true},
      {"conference", [&] { player->Conference(); }, true, true},
      {"mute 7", [&] { player->Route(0, 7, true); }, false, true},
      {"unmute 7, select 7", [&] { player->Route(0, 7, false); player->SelectCall(7); }, true, false},
  };
  for (const auto& step : steps) {
    step.action();
    flush();
    // Drops anything captured under the previous step's settings, so the five ticks below speak
    // for this step alone.
    lt::TakeCallSendPcm(player.get(), 7);
    lt::TakeCallSendPcm(player.get(), 8);
    run(5);
    EXPECT_EQ(micIn(7), step.in7) << step.what;
    EXPECT_EQ(micIn(8), step.in8) << step.what;
  }

  // A released call is gone with its routes; the others stay.
  player->PlayTone(31, lw::RTCAudioPlayer::kToneRinging, 0);
  player->Route(31, 7, false);
  // The tone still plays when its only destination goes. It must not turn up in the local playout
  // instead, hence the capture that starts here.
  player->ReleaseCall(7);
  lt::CapturePlayout(true);
  flush();
  run(5);
  // Empty rather than silent: no samples are made for a released call.
  EXPECT_TRUE(lt::TakeCallSendPcm(player.get(), 7).empty());
  const auto local = lt::TakePlayoutPcm();
  EXPECT_EQ(peak(local.data(), local.size()), 0);
}

TEST_F(MixTest, VuLevelsArePeaksOverTheLast100ms) {
  int32_t mic = -1;
  int32_t speaker = -1;
  lt::FeedMicrophoneSine(1000, 12000);
  run(10);
  factory->GetVuLevels(mic, speaker);
  EXPECT_NEAR(mic, 12000, 2);
  EXPECT_EQ(speaker, 0);

  // A louder moment stays in the window for 100 ms, then drops out.
  std::vector<int16_t> burst(kTick, 0);
  // Negative on purpose: the meter reports the size of the peak, 30000, without its sign.
  burst[100] = -30000;
  lt::FeedMicrophonePcm(burst, false);
  player->PlayTone(40, lw::RTCAudioPlayer::kToneCallWaiting, 0);
  player->Route(40, 0, false);
  flush();
  run(1);
  factory->GetVuLevels(mic, speaker);
  EXPECT_EQ(mic, 30000);
  EXPECT_GT(speaker, 3000);
  // The burst was in tick 1, and the window holds ten ticks. After tick 10 it covers ticks 1 to 10
  // and still reads 30000; after tick 11 it covers 2 to 11 and reads 0.
  run(9);
  factory->GetVuLevels(mic, speaker);
  EXPECT_EQ(mic, 30000);
  run(1);
  factory->GetVuLevels(mic, speaker);
  EXPECT_EQ(mic, 0);

  lt::SetVuLevels(123, 456);
  factory->GetVuLevels(mic, speaker);
  EXPECT_EQ(std::make_pair(mic, speaker), std::make_pair(123, 456));
  lt::SetVuLevels(-1, -1);

  // Without the switch the factory reports nothing.
  auto quiet = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  // The microphone was silent after the burst. Feeding a loud sine again makes sure the zeros
  // below come from the switch, not from silence.
  lt::FeedMicrophoneSine(1000, 12000);
  run(10);
  quiet->GetVuLevels(mic, speaker);
  EXPECT_EQ(std::make_pair(mic, speaker), std::make_pair(0, 0));
  quiet->Terminate();
}

class RecorderTest : public EngineTest {
 protected:
  // Records `ticks` of the microphone's 1 kHz sine into call 9.
  DecodedMp3 record(bool stereo, uint32_t ticks) {
    // The channel layout is set before the recording starts. The first flush puts the recording in
    // place before the clock runs, and the last one lets it end before the file is decoded.
    player->SetStereoRecording(stereo);
    lt::FeedMicrophoneSine(1000, 10000);
    player->SelectCall(9);
    const auto path = dir / (stereo ? "stereo.mp3" : "mono.mp3");
    EXPECT_TRUE(player->RecordCall(9, path.string()));
    flush();
    run(ticks);
    EXPECT_TRUE(player->RecordCall(9, ""));
    flush();
    return decodeMp3File(path);
  }
};

TEST_F(RecorderTest, RecordedSineDecodesBackAt1kHz) {
  // 100 ticks are one second, or 16000 samples at the file's 16 kHz. The tolerance below goes down
  // to 13500, which still covers the part up to 12800 that is examined.
  const auto mp3 = record(false, 100);
  ASSERT_TRUE(mp3.ok);
  EXPECT_EQ(mp3.rate, 16000);
  EXPECT_EQ(mp3.channels, 1);
  // About a second of audio, with the encoder's delay and padding.
  EXPECT_NEAR(static_cast<double>(mp3.samples.size()), 16000, 2500);
  // Past the encoder's start-up: a clean 1 kHz tone.
  const std::vector<int16_t> body(mp3.samples.begin() + 3200, mp3.samples.begin() + 12800);
  const double at1k = tonePower(body, 16000, 1000);
  EXPECT_GT(at1k, 0.05);
  // Measured against the 1 kHz level, so the check holds whatever the overall loudness is.
  for (double other : {500.0, 900.0, 1100.0, 2000.0}) EXPECT_LT(tonePower(body, 16000, other), at1k / 100) << other;
}

TEST_F(RecorderTest, StereoPutsTheLocalSideLeft) {
  const auto mp3 = record(true, 100);
  ASSERT_TRUE(mp3.ok);
  EXPECT_EQ(mp3.channels, 2);
  const auto left = channel(mp3.samples, 2, 0);
  const auto right = channel(mp3.samples, 2, 1);
  const std::vector<int16_t> l(left.begin() + 3200, left.begin() + 12800);
  const std::vector<int16_t> r(right.begin() + 3200, right.begin() + 12800);
  EXPECT_GT(tonePower(l, 16000, 1000), 0.05);
  EXPECT_LT(tonePower(r, 16000, 1000), 0.0005);  // no remote audio yet
}

TEST_F(RecorderTest, UnwritableTargetsFailAndReleaseClosesTheFile) {
  // Both failures show in the return value at once, without a flush: a folder that does not exist,
  // and a path that is itself a folder.
  EXPECT_FALSE(player->RecordCall(9, (dir / "no" / "such" / "folder.mp3").string()));
  EXPECT_FALSE(player->RecordCall(9, dir.path()));

  lt::FeedMicrophoneSine(1000, 10000);
  player->SelectCall(9);
  const auto path = dir / "released.mp3";
  ASSERT_TRUE(player->RecordCall(9, path.string()));
  flush();
  run(50);
  // The recording is never stopped with an empty path here; releasing the call has to finish the
  // file so that it can be decoded.
  player->ReleaseCall(9);
  flush();
  const auto size = std::filesystem::file_size(path);
  run(20);  // nothing more is written after the release
  EXPECT_EQ(std::filesystem::file_size(path), size);
  const auto mp3 = decodeMp3File(path);
  ASSERT_TRUE(mp3.ok);
  // 50 ticks are half a second, or 8000 samples at 16 kHz; the lower bound leaves room for the
  // encoder.
  EXPECT_GT(mp3.samples.size(), 6000u);
}

} // namespace
