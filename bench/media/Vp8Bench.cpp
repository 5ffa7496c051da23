// VP8 at 640x480 and 30 frames per second through the engine's video
// channels (encode and packetise on the sending thread, reassemble, decode
// on the receiving channel's render thread): CPU milliseconds per frame on
// each side and the share of one core a 30 fps stream needs. Frames go one
// at a time, each decoded before the next, so no frame is dropped.
//   media_vp8_bench [frames, default 600]
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "orvane_media_testing_video.h"
#include "video/VideoChannel.h"

namespace lw = libwebrtc;

namespace {

// Only the difference between two readings of the same clock is used, so the clock's starting
// point does not matter.
double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Link between the render thread, which delivers frames, and the main thread, which waits for
// them; the mutex guards the count they share.
class Counter : public lw::RTCVideoTrack::Renderer {
 public:
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame>) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    changed_.notify_all();
  }
  // Waits for a running total, not for the next frame, so a frame that arrived before the call
  // still counts. Returns false if the total is not reached within five seconds.
  bool waitFor(long n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long frames_ = 0;
};

// Moving diagonal stripes over a gradient: real motion for the encoder.
lw::scoped_refptr<lw::RTCVideoFrame> movingFrame(int w, int h, int step) {
  // Chroma planes are half size, rounded up so an odd width or height keeps its last column or
  // row.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Bands 16 pixels wide along r + c that move 4 pixels per step, so the luma repeats every 8
      // steps.
      const int stripe = ((r + c + step * 4) / 16) % 2;
      // Dark bands stay at 16; bright ones run from 36 at the left to 235 at c = 639 of 640 (16 +
      // 199 + 20), which fits a byte.
      y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(16 + (c * 200) / w * (stripe ? 1 : 0) + stripe * 20);
    }
  }
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(64 + (r + step) % 128);
      v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(192 - (c + step) % 128);
    }
  }
  return lw::testing::CreateI420Frame(w, h, y.data(), w, u.data(), cw, v.data(), cw);
}

} // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::atol(argv[1]) : 600;
  constexpr int kWidth = 640, kHeight = 480;
  std::vector<lw::scoped_refptr<lw::RTCVideoFrame>> source;
  // Drawn before the clocks start, so the cost of making the pictures is in neither figure.
  for (int i = 0; i < 60; ++i) source.push_back(movingFrame(kWidth, kHeight, i));

  auto sendTrack = lw::testing::CreateRemoteVideoTrack("camera");
  auto receiveTrack = lw::testing::CreateRemoteVideoTrack("remote");
  Counter shown;
  receiveTrack->AddRenderer(&shown);
  lw::video::VideoChannel* receiver = nullptr;
  lw::video::VideoChannel b(
      2, [](std::span<const uint8_t>) {}, [](std::span<const uint8_t>) {}, "b");
  receiver = &b;
  uint64_t bytes = 0;
  lw::video::VideoChannel a(
      1,
      [&](std::span<const uint8_t> p) {
        bytes += p.size();
        receiver->onRtp(p);
      },
      [](std::span<const uint8_t>) {}, "a");
  const lw::video::VideoChannelConfig config{96, true, true, std::nullopt};
  a.apply(config, sendTrack, nullptr);
  b.apply(config, nullptr, receiveTrack);

  // The process clock is read first here and last at the end, so the thread's interval lies inside
  // it and the subtraction below leaves only other threads' time.
  const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double send0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto wall0 = std::chrono::steady_clock::now();
  for (long i = 0; i < frames; ++i) {
    lw::testing::InjectVideoFrame(sendTrack.get(), source[static_cast<size_t>(i) % source.size()]);
    // The count must reach i + 1 before the next frame goes in; one lost frame ends the run with
    // an error.
    if (!shown.waitFor(i + 1)) {
      std::fprintf(stderr, "frame %ld never arrived\n", i);
      return 1;
    }
  }
  const double sendCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - send0;
  const double totalCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  a.close();
  b.close();
  // The track was given a plain pointer to the counter, which is destroyed before the track.
  receiveTrack->RemoveRenderer(&shown);

  const double encodeMs = 1000.0 * sendCpu / static_cast<double>(frames);
  // All CPU time outside the main thread is charged to the receiving side.
  const double decodeMs = 1000.0 * (totalCpu - sendCpu) / static_cast<double>(frames);
  std::printf("VP8 %dx%d, %ld frames, %.0f kbit/s at 30 fps, %.1f s wall\n", kWidth, kHeight, frames,
              static_cast<double>(bytes) * 8 * 30 / static_cast<double>(frames) / 1000.0, wall);
  // Milliseconds times 30 frames, over 1000 ms, as a percentage: 2 ms per frame gives 6 %.
  std::printf("encode+packetise  %7.3f ms CPU/frame  %5.1f %% of a core per 30 fps stream\n", encodeMs,
              encodeMs * 30 / 10);
  std::printf("reassemble+decode %7.3f ms CPU/frame  %5.1f %% of a core per 30 fps stream\n", decodeMs,
              decodeMs * 30 / 10);
  return 0;
}
