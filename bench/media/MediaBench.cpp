// The audio mixer's cost per 10 ms tick with 1, 8 and 32 sources (tones, and
// looping MP3 files that are decoded as they play), as a share of one core;
// and MP3 decoding speed as a multiple of real time.
#include <lame/lame.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "rtc_peerconnection_factory.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Synthesises 440 Hz on the left and 660 Hz on the right and encodes it all in one call, so no
// sample files are needed. With one channel, LAME encodes the left one.
std::vector<uint8_t> makeMp3(int rate, int channels, int kbps, int seconds) {
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 2 ? JOINT_STEREO : MONO);
  lame_set_brate(lame, kbps);
  lame_set_quality(lame, 7);
  // Puts the settings above into effect, so they must all come before it. Equal input and output
  // rates keep LAME from resampling.
  lame_init_params(lame);
  const std::size_t n = static_cast<std::size_t>(rate) * seconds;
  std::vector<int16_t> left(n);
  std::vector<int16_t> right(n);
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / rate));
    right[i] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 660 * i / rate));
  }
  // LAME's worst case for one call, 1.25 bytes a sample plus 7200: 240000 samples give 307200
  // bytes.
  std::vector<uint8_t> out(n * 5 / 4 + 7200);
  int used = lame_encode_buffer(lame, left.data(), right.data(), static_cast<int>(n), out.data(),
                                static_cast<int>(out.size()));
  // The encoder holds back its last samples. Flushing appends them behind the bytes already
  // written; without it the end would be cut off.
  used += lame_encode_flush(lame, out.data() + used, static_cast<int>(out.size()) - used);
  lame_close(lame);
  out.resize(static_cast<std::size_t>(used));
  return out;
}

// Starts the sources, times ticks driven by hand, and stops them again so that the next case
// begins with none. An empty file name selects tones.
double tickCostUs(lw::RTCAudioPlayer* player, lw::RTCPeerConnectionFactory* factory, int sources,
                  const std::string& file) {
  // Odd sources go to calls 2 and 4, since 1 + i % 4 gives 2 for source 1 and 4 for source 3. A
  // single source goes to the local playout.
  for (int i = 0; i < sources; ++i) {
    const auto id = static_cast<uint32_t>(1000 + i);
    if (file.empty()) {
      player->PlayTone(id, lw::RTCAudioPlayer::kToneRingback, 0);
    } else {
      player->PlayFile(id, file, true);
    }
    // Half to the local playout, half into calls.
    player->Route(id, i % 2 == 0 ? 0 : static_cast<uint32_t>(1 + i % 4), false);
  }
  // Lets the play and route requests take effect before the clock moves, so the timed ticks carry
  // the full load.
  lt::FlushSignalling(factory);
  lt::AdvanceAudioClock(100);  // warm up
  // 30 s of audio, so the 5 s file loops about six times within the measurement.
  constexpr uint32_t kTicks = 3000;
  const auto start = Clock::now();
  lt::AdvanceAudioClock(kTicks);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTicks;
  for (int i = 0; i < sources; ++i) player->Stop(static_cast<uint32_t>(1000 + i));
  lt::FlushSignalling(factory);
  return us;
}

} // namespace

int main() {
  // The process id keeps runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-media-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = (dir / "loop.mp3").string();
  {
    const auto bytes = makeMp3(48000, 1, 64, 5);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // player opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }

  lw::LibWebRTC::Initialize(nullptr);
  // Set before the factory exists, so that ticks come from AdvanceAudioClock and not from real
  // time.
  lt::UseManualAudioClock(true);
  lt::FeedMicrophoneSine(1000, 8000);
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  auto player = factory->CreateAudioPlayer();
  player->SelectCall(1);

  std::printf("mixer, per 10 ms tick (share of one core):\n");
  for (const char* kind : {"tones", "mp3 files"}) {
    for (int sources : {1, 8, 32}) {
      const double us = tickCostUs(player.get(), factory.get(), sources, kind[0] == 't' ? "" : file);
      // A tick lasts 10000 us, so dividing by 100 gives percent: 250 us is 2.5 %.
      std::printf("  %2d %-9s %8.1f us  %5.2f %%\n", sources, kind, us, us / 100.0);
    }
  }
  factory->Terminate();
  lt::UseManualAudioClock(false);
  lw::LibWebRTC::Terminate();

  std::printf("MP3 decoding to 48 kHz mono (multiple of real time):\n");
  struct Case {
    const char* what;
    int rate;
    int channels;
    int kbps;
  };
  for (const Case& c : {Case{"48 kHz mono 64 kbit/s", 48000, 1, 64}, Case{"44.1 kHz stereo 128 kbit/s", 44100, 2, 128},
                        Case{"16 kHz mono 32 kbit/s", 16000, 1, 32}}) {
    constexpr int kSeconds = 60;
    const auto bytes = makeMp3(c.rate, c.channels, c.kbps, kSeconds);
    std::vector<int16_t> pcm;
    // Room for 61 s at 48 kHz, a second more than the input, so growing the vector needn't add to
    // the decoding time.
    pcm.reserve(static_cast<std::size_t>(kSeconds + 1) * 48000);
    const auto start = Clock::now();
    lt::DecodeMp3(bytes.data(), bytes.size(), &pcm);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    // 60 s decoded in 0.1 s prints as 600 x.
    std::printf("  %-28s %7.0f x  (%zu samples)\n", c.what, kSeconds / s, pcm.size());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
