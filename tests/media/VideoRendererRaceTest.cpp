// RemoveRenderer returns only when no OnFrame of that renderer is in flight,
// and none follows: the host deletes its renderer right after it. Meant for
// ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing_video.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_video_device.h"
#include "rtc_video_track.h"

namespace lw = libwebrtc;
using namespace std::chrono_literals;

namespace {

class CheckingRenderer : public lw::RTCVideoTrack::Renderer {
 public:
  explicit CheckingRenderer(std::atomic<int>* late) : late_(late) {}
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame> frame) override {
    inside_.store(true);
    if (removed_.load()) ++*late_;
    uint8_t pixel[4];
    frame->ConvertToARGB(0, pixel, 0, 1, 1);
    converted_ += pixel[3] == 255 ? 1 : 0;  // plain member: TSan sees any overlap with the remover
    std::this_thread::yield();
    frames_.fetch_add(1);
    inside_.store(false);
  }
  // Called right after RemoveRenderer returned.
  void markRemoved() {
    removed_.store(true);
    EXPECT_FALSE(inside_.load());
  }
  int frames() const { return frames_.load(); }
  // Only after the removal.
  int converted() const { return converted_; }

 private:
  std::atomic<int>* late_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> removed_{false};
  std::atomic<int> frames_{0};
  int converted_ = 0;
};

// Removes itself from inside its own OnFrame, which must not wait for itself.
class SelfRemovingRenderer : public lw::RTCVideoTrack::Renderer {
 public:
  explicit SelfRemovingRenderer(lw::RTCVideoTrack* track) : track_(track) {}
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame>) override {
    ++calls;
    track_->RemoveRenderer(this);
  }
  std::atomic<int> calls{0};

 private:
  lw::RTCVideoTrack* track_;
};

class VideoRendererRace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lw::LibWebRTC::Initialize()); }
  void TearDown() override { lw::LibWebRTC::Terminate(); }
};

TEST_F(VideoRendererRace, RemoveWhileARemoteTrackGetsFrames) {
  auto track = lw::testing::CreateRemoteVideoTrack("remote");
  auto frame = lw::testing::CreateSolidFrame(8, 8, 1, 2, 3);
  std::atomic<bool> stop{false};
  // One thread delivers a track's frames, as the receiver will.
  std::thread pusher([&] {
    while (!stop.load()) ASSERT_TRUE(lw::testing::InjectVideoFrame(track.get(), frame));
  });

  std::atomic<int> late{0};
  int delivered = 0;
  for (int round = 0; round < 300; ++round) {
    auto renderer = std::make_unique<CheckingRenderer>(&late);
    track->AddRenderer(renderer.get());
    while (renderer->frames() == 0 && round % 3 == 0) std::this_thread::yield();  // sometimes mid-stream
    track->RemoveRenderer(renderer.get());
    renderer->markRemoved();
    delivered += renderer->converted();
    std::this_thread::yield();
  }  // each renderer is deleted at once, as the host does
  stop.store(true);
  pusher.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(delivered, 0);

  SelfRemovingRenderer self(track.get());
  track->AddRenderer(&self);
  ASSERT_TRUE(lw::testing::InjectVideoFrame(track.get(), frame));
  ASSERT_TRUE(lw::testing::InjectVideoFrame(track.get(), frame));
  EXPECT_EQ(self.calls.load(), 1);
}

TEST_F(VideoRendererRace, RemoveWhileTheCaptureThreadDelivers) {
  lw::testing::AddVideoDevice("Test pattern camera", "pattern-1");
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  ASSERT_TRUE(factory);
  // Real time, at the highest rate.
  auto capturer = factory->GetVideoDevices()->CreateCapturer("", 0, 32, 24, 60, 0);
  ASSERT_TRUE(capturer);
  auto track = factory->CreateVideoTrack(capturer, "orvaneVideo");
  std::atomic<int> late{0};
  const auto until = std::chrono::steady_clock::now() + 10s;
  int delivered = 0;
  for (int round = 0; round < 20 && std::chrono::steady_clock::now() < until; ++round) {
    auto renderer = std::make_unique<CheckingRenderer>(&late);
    track->AddRenderer(renderer.get());
    while (renderer->frames() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    track->RemoveRenderer(renderer.get());
    renderer->markRemoved();
    delivered += renderer->converted();
  }
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(delivered, 0);
  // Releasing the track and the capturer joins the capture thread.
  track = nullptr;
  capturer = nullptr;
  lw::testing::RemoveAllVideoDevices();
  factory->Terminate();
}

} // namespace
