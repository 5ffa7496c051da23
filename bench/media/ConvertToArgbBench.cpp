// ConvertToARGB of a 1280x720 frame into a 640x360 window, frames per second
// on one core (the calling thread; pin it with taskset). Also prints the
// same-size and an odd-ratio conversion for comparison.
//   media_video_bench [seconds per case, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orvane_media_testing_video.h"

namespace lw = libwebrtc;

namespace {

// A frame with detail in every plane, so no case is a flat fill.
lw::scoped_refptr<lw::RTCVideoFrame> texturedFrame(int w, int h) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(16 + (r * 3 + c * 7) % 220);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(64 + i % 128);
    v[i] = static_cast<uint8_t>(192 - i % 128);
  }
  return lw::testing::CreateI420Frame(w, h, y.data(), w, u.data(), cw, v.data(), cw);
}

void runCase(const char* name, int srcW, int srcH, int dstW, int dstH, double seconds) {
  auto frame = texturedFrame(srcW, srcH);
  std::vector<uint8_t> dst(static_cast<size_t>(dstW) * dstH * 4);
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 20; ++i) frame->ConvertToARGB(0, dst.data(), 0, dstW, dstH);  // warm up
  long frames = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 10; ++i) {
      if (frame->ConvertToARGB(0, dst.data(), 0, dstW, dstH) != 0) std::abort();
    }
    frames += 10;
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  std::printf("%-28s %4dx%-4d -> %4dx%-4d %9.1f frames/s  %7.3f ms/frame\n", name, srcW, srcH, dstW, dstH,
              frames / elapsed, 1000.0 * elapsed / static_cast<double>(frames));
}

} // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  runCase("halving (the target case)", 1280, 720, 640, 360, seconds);
  runCase("same size", 640, 360, 640, 360, seconds);
  runCase("odd ratio", 1280, 720, 517, 301, seconds);
  runCase("upscale", 640, 480, 1280, 960, seconds);
  return 0;
}
