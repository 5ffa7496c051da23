// Opus cost of calls: encode then decode of 20 ms frames of 48 kHz mono
// (a voice-band mix of tones and noise) with the engine's encoder settings,
// frames per second on one core (the calling thread; pin it with taskset), and
// the concurrent calls that makes per core: a call encodes and decodes 50
// frames per second in each of its two directions.
//   media_opus_bench [seconds, default 3]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "stream/OpusFrameDecoder.h"
#include "stream/OpusFrameEncoder.h"

namespace ls = libwebrtc::stream;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 3.0;
  constexpr int kFrame = ls::OpusFrameEncoder::kFrameSamples;
  // Two seconds of signal, looped.
  std::vector<int16_t> signal(kFrame * 100);
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 600);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / 48000;
    const double v = 5000 * std::sin(2 * std::numbers::pi * 220 * t) + 3000 * std::sin(2 * std::numbers::pi * 1300 * t) +
                     noise(random);
    signal[i] = static_cast<int16_t>(std::lround(v));
  }
  ls::OpusFrameEncoder encoder;
  ls::OpusFrameDecoder decoder;
  if (!encoder.valid() || !decoder.valid()) std::abort();
  std::vector<uint8_t> packet(ls::OpusFrameEncoder::kMaxPacket);
  std::vector<int16_t> out(ls::OpusFrameDecoder::kMaxFrameSamples);
  std::size_t at = 0;
  uint64_t bytes = 0;
  auto one = [&] {
    const std::size_t n = encoder.encode(std::span<const int16_t>(signal.data() + at, kFrame), packet);
    if (n == 0 || decoder.decode(std::span<const uint8_t>(packet.data(), n), out) != kFrame) std::abort();
    bytes += n;
    at = (at + kFrame) % signal.size();
  };
  for (int i = 0; i < 100; ++i) one();  // warm up

  using Clock = std::chrono::steady_clock;
  long frames = 0;
  bytes = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 50; ++i) one();
    frames += 50;
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  const double perSecond = static_cast<double>(frames) / elapsed;
  std::printf("opus encode+decode, 20 ms frames at 48 kHz mono, %d bit/s: %.0f frames/s on one core, "
              "%.1f us per frame, %.0f bytes per packet on average\n",
              ls::OpusFrameEncoder::kBitrate, perSecond, 1e6 / perSecond,
              static_cast<double>(bytes) / static_cast<double>(frames));
  std::printf("concurrent opus calls per core (2 directions x 50 frames/s each): %.0f\n", perSecond / 100);
  return 0;
}
