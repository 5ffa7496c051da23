// Capturers, the local track and the video devices, on a manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing_video.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_video_device.h"
#include "rtc_video_track.h"
#include "support/EngineThreads.h"
#include "support/TempDir.h"

namespace lw = libwebrtc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One frame period at 15 frames a second, rounded up. The division gives 66666 and the true period
// is 66666.67 microseconds, so 66667 is the smallest whole step sure to reach the next frame.
constexpr std::chrono::microseconds kPeriod15{1000000 / 15 + 1};

// A snapshot of one delivered frame, with its pixels copied out so that it can be examined after
// the frame is gone.
struct Seen {
  int width = 0, height = 0, rotation = 0;
  int64_t timestampUs = 0;
  int r = 0, g = 0, b = 0;  // centre pixel
  std::vector<uint8_t> argb;
};

// Keeps what every frame showed, at the frame's own size.
class RecordingRenderer : public lw::RTCVideoTrack::Renderer {
 public:
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame> frame) override {
    Seen s;
    s.width = frame->Width();
    s.height = frame->Height();
    s.rotation = frame->Rotation();
    s.timestampUs = frame->TimestampUs();
    s.argb.resize(static_cast<size_t>(s.width) * s.height * 4);
    // A stride of 0 means tightly packed rows, which matches the buffer sized above at four bytes
    // a pixel. Passing the frame's own size avoids any scaling.
    EXPECT_EQ(frame->ConvertToARGB(0, s.argb.data(), 0, s.width, s.height), 0);
    // Row offset plus column, times four bytes. For 320x240 this is (120 * 320 + 160) * 4 =
    // 154240.
    const uint8_t* p = s.argb.data() + (static_cast<size_t>(s.height / 2) * s.width + s.width / 2) * 4;
    s.b = p[0];
    s.g = p[1];
    s.r = p[2];
    // Conversion is finished before the lock is taken, so a test reading the list holds up
    // delivery only for the append.
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(s));
  }
  // Returns a copy, so the caller can walk it without the lock while more frames arrive.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Files for the no-camera picture, in the shared test folder.
class TempFolder {
 public:
  fs::path file(const std::string& name, const std::string& content) const { return dir_.write(name, content); }
  fs::path path() const { return dir_.path(); }

 private:
  orvane::testsupport::TempDir dir_{"orvane-video"};
};

// Builds a binary PPM. The raster is appended as given and not checked against the size, which
// lets tests make files that contradict their header. A comment must bring its own '#' and
// newline.
std::string ppm(int w, int h, int maxval, const std::vector<uint8_t>& raster, const std::string& comment = "") {
  return "P6\n" + comment + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n" +
         std::string(raster.begin(), raster.end());
}

// Each test gets a started engine, a factory and its device list. Frame time stands still until a
// test advances the manual clock, so frame counts do not depend on the machine's speed.
class VideoCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the engine starts, so no capture can begin on real time.
    lw::testing::SetFrameClock(clock_);
    ASSERT_TRUE(lw::LibWebRTC::Initialize());
    factory_ = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    ASSERT_TRUE(factory_);
    devices_ = factory_->GetVideoDevices();
    ASSERT_TRUE(devices_);
  }
  void TearDown() override {
    // Teardown runs in reverse: devices and factory go before the engine start is given back, and
    // the manual clock is removed last, when no capture should still be using it.
    lw::testing::RemoveAllVideoDevices();
    devices_ = nullptr;
    factory_->Terminate();
    factory_ = nullptr;
    lw::LibWebRTC::Terminate();
    lw::testing::SetFrameClock(nullptr);
  }

  // Lets `duration` of capture time pass and waits until the capture thread
  // has delivered every frame due by then.
  void run(std::chrono::microseconds duration) {
    clock_->Advance(duration);
    // A capture thread asleep again has finished its due frames. The count of 1 assumes a single
    // live capturer, so a test must release one capturer before it runs time for another.
    ASSERT_TRUE(clock_->WaitForSleepers(1));
  }

  std::shared_ptr<lw::testing::ManualFrameClock> clock_ = std::make_shared<lw::testing::ManualFrameClock>();
  lw::scoped_refptr<lw::RTCPeerConnectionFactory> factory_;
  lw::scoped_refptr<lw::VideoDevices> devices_;
};

TEST_F(VideoCapture, NoCamerasUnlessTheTestHookAddsThem) {
  EXPECT_EQ(devices_->DeviceCount(), 0u);
  EXPECT_EQ(devices_->CurrentDeviceIndex(), 0);
  // Deliberately small buffers: 8 bytes hold seven characters and the NUL, 4 bytes hold three and
  // the NUL.
  char name[8], id[4];
  EXPECT_EQ(devices_->GetDeviceName(0, name, sizeof name, id, sizeof id), -1);
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 640, 480, 15, 0));

  lw::testing::AddVideoDevice("Test pattern camera", "pattern-1");
  EXPECT_EQ(devices_->DeviceCount(), 1u);
  // Filled with non-zero bytes, so a terminator found later must have been written by the call.
  std::memset(name, 'x', sizeof name);
  std::memset(id, 'x', sizeof id);
  ASSERT_EQ(devices_->GetDeviceName(0, name, sizeof name, id, sizeof id), 0);
  EXPECT_STREQ(name, "Test pa");  // cut to fit, NUL-terminated
  EXPECT_STREQ(id, "pat");
  EXPECT_EQ(devices_->GetDeviceName(1, name, sizeof name, id, sizeof id), -1);
  // A null buffer with a non-zero size is refused, while null with size 0 is accepted as "not
  // wanted".
  EXPECT_EQ(devices_->GetDeviceName(0, nullptr, 8, id, sizeof id), -1);
  EXPECT_EQ(devices_->GetDeviceName(0, nullptr, 0, nullptr, 0), 0);

  // Settings outside what a camera can give.
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 0, 480, 15, 0));
  // The camera is still registered here, so each refusal comes from the one setting out of range
  // and not from a missing device.
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 640, 5000, 15, 0));
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 640, 480, 0, 0));
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 640, 480, 61, 0));
  EXPECT_TRUE(lw::testing::RemoveVideoDevice("pattern-1"));
  EXPECT_EQ(devices_->DeviceCount(), 0u);
}

TEST_F(VideoCapture, RendererGetsTestPatternFramesAtTheCaptureRate) {
  lw::testing::AddVideoDevice("Test pattern camera", "pattern-1");
  // An empty picture path selects the camera at the given index. The remaining numbers are width,
  // height, frame rate and rotation.
  auto capturer = devices_->CreateCapturer("", 0, 320, 240, 15, 90);
  ASSERT_TRUE(capturer);
  auto track = factory_->CreateVideoTrack(capturer, "orvaneVideo");
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->SetEnabled(true));
  RecordingRenderer renderer;
  track->AddRenderer(&renderer);
  // Let the capture thread settle first; otherwise an early frame could land after `before` is
  // read and make the count below 16.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  const size_t before = renderer.count();  // frame 0 may have come before the renderer

  run(1s);
  auto seen = renderer.seen();
  // Frames fall due at multiples of 1/15 second, so one second brings frames 1 to 15, the last
  // exactly at the end.
  ASSERT_EQ(seen.size() - before, 15u);
  // Starts one past the first new frame so that both frames of each compared pair belong to this
  // run. Steps are 66666 or 66667 microseconds, hence the tolerance of 1.
  for (size_t i = before + 1; i < seen.size(); ++i) {
    EXPECT_NEAR(seen[i].timestampUs - seen[i - 1].timestampUs, 1000000 / 15, 1);
    EXPECT_EQ(seen[i].width, 320);
    EXPECT_EQ(seen[i].height, 240);
    EXPECT_EQ(seen[i].rotation, 90);
  }
  // The bars move: consecutive pictures differ.
  EXPECT_NE(seen[seen.size() - 2].argb, seen.back().argb);
  EXPECT_GE(lw::testing::CapturedFrames(capturer.get()), 15u);

  ASSERT_TRUE(lw::testing::SetTestPatternSolid(capturer.get(), 0, 0, 255));
  // One period is enough because the new picture takes effect with the next frame.
  run(kPeriod15);
  Seen last = renderer.seen().back();
  EXPECT_NEAR(last.r, 0, 2);
  EXPECT_NEAR(last.g, 0, 2);
  EXPECT_NEAR(last.b, 255, 2);

  // The running capture changes size; a disabled track shows black.
  capturer->ChangeResolution(777, 160, 120);
  // Disabling the track does not stop delivery: frames keep coming with the new size and the old
  // rotation, but black.
  EXPECT_TRUE(track->SetEnabled(false));
  EXPECT_FALSE(track->Enabled());
  run(kPeriod15);
  last = renderer.seen().back();
  EXPECT_EQ(last.width, 160);
  EXPECT_EQ(last.height, 120);
  EXPECT_EQ(last.rotation, 90);
  EXPECT_EQ(last.r + last.g + last.b, 0);

  track->SetEnabled(true);
  track->RemoveRenderer(&renderer);
  // Read after the removal has returned, when this renderer can get no further frame.
  const size_t removedAt = renderer.count();
  run(1s);
  EXPECT_EQ(renderer.count(), removedAt);
}

TEST_F(VideoCapture, TracksHaveTheirOwnIdsAndShareTheCapturer) {
  lw::testing::AddVideoDevice("Test pattern camera", "pattern-1");
  auto capturer = devices_->CreateCapturer("", 0, 64, 48, 30, 0);
  ASSERT_TRUE(capturer);
  auto first = factory_->CreateVideoTrack(capturer, "orvaneVideo");
  auto second = factory_->CreateVideoTrack(capturer, "orvaneVideo");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Id().std_string(), second->Id().std_string());
  EXPECT_FALSE(factory_->CreateVideoTrack(nullptr, "orvaneVideo"));

  RecordingRenderer a, b;
  first->AddRenderer(&a);
  // A second registration of the same renderer would double its count to 60 in the check below.
  first->AddRenderer(&a);  // once only
  second->AddRenderer(&b);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  const size_t a0 = a.count(), b0 = b.count();
  run(1s);
  EXPECT_EQ(a.count() - a0, 30u);
  EXPECT_EQ(b.count() - b0, 30u);

  // Releasing one track stops only its frames.
  first->RemoveRenderer(&a);
  // The capturer is still held by the other track and by the test, so `b` goes on from 30 to 60
  // frames.
  first = nullptr;
  run(1s);
  EXPECT_EQ(b.count() - b0, 60u);
  second->RemoveRenderer(&b);
}

TEST_F(VideoCapture, NoCameraPictureIsAPpmFileShownAtTheCaptureSize) {
  TempFolder dir;
  // 4x2: left half red, right half green.
  std::vector<uint8_t> raster;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Each row is red, red, green, green, so the colour edge lies in the middle of the picture.
      const std::vector<uint8_t> px = x < 2 ? std::vector<uint8_t>{255, 0, 0} : std::vector<uint8_t>{0, 255, 0};
      raster.insert(raster.end(), px.begin(), px.end());
    }
  const auto path = dir.file("nocam.ppm", ppm(4, 2, 255, raster, "# made by the test\n"));
  // No camera has been added, so the file alone supplies the picture. Scaling 4x2 to 16x8 turns
  // each source pixel into a 4x4 block.
  auto capturer = devices_->CreateCapturer(path.string(), 0, 16, 8, 10, 180);
  ASSERT_TRUE(capturer);
  EXPECT_FALSE(lw::testing::SetTestPatternSolid(capturer.get(), 1, 2, 3));  // not a pattern
  auto track = factory_->CreateVideoTrack(capturer, "orvaneVideo");
  RecordingRenderer renderer;
  track->AddRenderer(&renderer);
  run(1s);
  ASSERT_GE(renderer.count(), 10u);
  const Seen s = renderer.seen().back();
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 8);
  EXPECT_EQ(s.rotation, 180);
  // Channel c is 0 for blue, 1 for green and 2 for red. For example at(1, 4, 2) reads byte (4 * 16
  // + 1) * 4 + 2 = 262.
  auto at = [&](int x, int y, int c) { return s.argb[(static_cast<size_t>(y) * 16 + x) * 4 + c]; };
  // Sampled near the outer edges, away from the middle where scaling blends the colours. Red is
  // still on the left although the rotation is 180: rotation travels with the frame and is not
  // applied to the pixels.
  EXPECT_NEAR(at(1, 4, 2), 255, 3);  // red on the left
  EXPECT_NEAR(at(1, 4, 1), 0, 3);
  EXPECT_NEAR(at(14, 4, 1), 255, 3);  // green on the right
  EXPECT_NEAR(at(14, 4, 2), 0, 3);
  track->RemoveRenderer(&renderer);
  // The first capturer must be gone before the next one starts, because run() waits for just one
  // sleeping thread.
  track = nullptr;
  capturer = nullptr;

  // 16-bit samples are scaled to 8 bits.
  const auto deep = dir.file("deep.ppm", ppm(1, 1, 65535, {0xff, 0xff, 0x80, 0x00, 0x00, 0x00}));
  auto deepCapturer = devices_->CreateCapturer(deep.string(), 0, 2, 2, 10, 0);
  ASSERT_TRUE(deepCapturer);
  auto deepTrack = factory_->CreateVideoTrack(deepCapturer, "orvaneVideo");
  RecordingRenderer deepRenderer;
  deepTrack->AddRenderer(&deepRenderer);
  run(1s);
  ASSERT_GE(deepRenderer.count(), 1u);
  const Seen d = deepRenderer.seen().back();
  EXPECT_NEAR(d.r, 255, 3);
  EXPECT_NEAR(d.g, 128, 3);
  EXPECT_NEAR(d.b, 0, 3);
  deepTrack->RemoveRenderer(&deepRenderer);
}

TEST_F(VideoCapture, HostileOrForeignPicturesGiveNoCapturer) {
  TempFolder dir;
  const std::vector<uint8_t> px(2 * 2 * 3, 0x80);
  // Most cases break one property of an otherwise plausible file. The raster is the 12 bytes a 2x2
  // picture needs, so the truncated one has 11, while the huge header asks for 30,000,000,000
  // bytes and must be refused on its numbers alone.
  const struct {
    const char* name;
    std::string content;
  } files[] = {
      {"empty", ""},
      {"ascii P3", "P3\n1 1\n255\n1 2 3\n"},
      {"PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0')},
      {"truncated raster", ppm(2, 2, 255, std::vector<uint8_t>(px.begin(), px.end() - 1))},
      {"huge size", ppm(100000, 100000, 255, px)},
      {"size beyond the limit", ppm(4097, 1, 255, std::vector<uint8_t>(4097 * 3, 1))},
      {"zero width", ppm(0, 2, 255, px)},
      {"maxval 0", ppm(2, 2, 0, px)},
      {"maxval above 16 bits", ppm(2, 2, 70000, px)},
      {"negative size", "P6\n-2 2\n255\n" + std::string(12, 'a')},
      {"number overflow", "P6\n99999999999999999999 2\n255\n"},
      {"header cut after width", "P6\n2"},
      {"no blank before the raster", "P6\n1 1\n255x\x01\x02"},
      {"comment runs to the end", "P6\n# 1 1 255"},
  };
  for (const auto& f : files) {
    // Every case writes the same file name, so the trace is what tells a failure apart.
    SCOPED_TRACE(f.name);
    const auto path = dir.file("bad.ppm", f.content);
    EXPECT_FALSE(devices_->CreateCapturer(path.string(), 0, 64, 48, 15, 0));
  }
  EXPECT_FALSE(devices_->CreateCapturer((dir.path() / "missing.ppm").string(), 0, 64, 48, 15, 0));
  EXPECT_FALSE(devices_->CreateCapturer(dir.path().string(), 0, 64, 48, 15, 0));  // a folder
  const auto fifo = dir.path() / "fifo.ppm";
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so
  // such an open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(devices_->CreateCapturer(fifo.string(), 0, 64, 48, 15, 0));  // must not block
}

TEST_F(VideoCapture, NoCapturerBeforeInitializeAndNoThreadAfterTerminate) {
  lw::testing::AddVideoDevice("Test pattern camera", "pattern-1");
  auto capturer = devices_->CreateCapturer("", 0, 32, 32, 30, 0);
  ASSERT_TRUE(capturer);
  auto track = factory_->CreateVideoTrack(capturer, "orvaneVideo");
  RecordingRenderer renderer;
  track->AddRenderer(&renderer);
  run(1s);
  // A second Initialize/Terminate pair keeps the engine running.
  ASSERT_TRUE(lw::LibWebRTC::Initialize());
  // The fixture already holds one start, so this pair takes the count from 2 back to 1.
  lw::LibWebRTC::Terminate();
  const size_t running = renderer.count();
  run(1s);
  EXPECT_GT(renderer.count(), running);

  // The last Terminate stops the capture thread even while the capturer lives.
  factory_->Terminate();
  // Gives back the fixture's own start, which brings the count to zero.
  lw::LibWebRTC::Terminate();
  const size_t stopped = renderer.count();
  // Advances the clock directly because run() would fail: it expects a sleeping capture thread,
  // and there should be none.
  clock_->Advance(1s);
  EXPECT_TRUE(orvane::mediatest::engineThreadsAfterJoin().empty());
  // A short real-time limit, since the expected outcome is that nobody ever sleeps on the clock.
  EXPECT_FALSE(clock_->WaitForSleepers(1, 100ms));
  EXPECT_EQ(renderer.count(), stopped);
  // The device list outlives the engine but must refuse to start a new capture.
  EXPECT_FALSE(devices_->CreateCapturer("", 0, 32, 32, 30, 0));
  track->RemoveRenderer(&renderer);
  track = nullptr;
  capturer = nullptr;
  ASSERT_TRUE(lw::LibWebRTC::Initialize());  // for TearDown
  // TearDown calls Terminate on the factory and then on the engine, so both need a fresh
  // counterpart here.
  factory_ = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
}

} // namespace
