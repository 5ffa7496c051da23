// The CPU and memory of G.711 call legs without sockets: per leg a send
// stream (resampling 48 -> 8 kHz, encoding, packetising), a receive stream
// (parsing, jitter buffer, decoding, resampling 8 -> 48 kHz) and RTCP, with
// each leg's packets going straight to its partner. Prints the share of one
// core that the legs take in real time.
#include <time.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "stream/AudioChannel.h"

namespace ls = libwebrtc::stream;

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

} // namespace

int main(int argc, char** argv) {
  const int legs = argc > 1 ? std::atoi(argv[1]) & ~1 : 400;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  int64_t now = 0;
  const auto clock = [&now] { return now; };
  const ls::AudioReceiveConfig receive{{{0, ls::PayloadKind::kPcmu}, {101, ls::PayloadKind::kTelephoneEvent}}, {}};

  const long rssBefore = residentKb();
  std::vector<std::unique_ptr<ls::AudioChannel>> channels(static_cast<std::size_t>(legs));
  for (int i = 0; i < legs; ++i) {
    const auto peer = static_cast<std::size_t>(i ^ 1);
    channels[static_cast<std::size_t>(i)] = std::make_unique<ls::AudioChannel>(
        [&channels, peer](std::span<const uint8_t> p) { channels[peer]->onRtp(p); },
        [&channels, peer](std::span<const uint8_t> p) { channels[peer]->onRtcp(p); }, "bench@local", clock,
        static_cast<uint64_t>(i + 1));
    channels[static_cast<std::size_t>(i)]->apply({{0, 101}, receive, true, true});
  }

  // Every leg sends a tone, so nothing is skipped as silence.
  std::array<int16_t, 480> frame{};
  std::array<int16_t, 480> out{};
  double phase = 0;
  const int ticks = seconds * 100;
  const double start = threadCpuSeconds();
  for (int t = 0; t < ticks; ++t) {
    for (auto& s : frame) {
      s = static_cast<int16_t>(8000 * std::sin(phase));
      phase += 2 * std::numbers::pi * 1000 / 48000;
    }
    for (auto& channel : channels) {
      channel->receive(out);
      channel->send(frame);
    }
    now += 10'000;
  }
  const double cpu = threadCpuSeconds() - start;
  const long rssAfter = residentKb();

  uint64_t received = 0;
  for (const auto& channel : channels) received += channel->inboundStats().packetsReceived;
  const double cores = cpu / seconds;
  std::printf("%d G.711 legs, %d s of audio: %.3f s CPU\n", legs, seconds, cpu);
  std::printf("  per leg: %.3f%% of a core, %.1f KiB resident\n", 100.0 * cores / legs,
              static_cast<double>(rssAfter - rssBefore) / legs);
  std::printf("  all legs: %.3f cores (%s one core)\n", cores, cores < 1 ? "under" : "over");
  std::printf("  packets received: %llu (expected about %d)\n", static_cast<unsigned long long>(received),
              legs * seconds * 50);
  return received > 0 ? 0 : 1;
}
