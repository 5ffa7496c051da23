// Two VP8 channels wired back to back in one thread: frames injected into
// the sending track come out of the receiving track decoded, at their size,
// through key-frame requests, loss and garbage.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "orvane_media_testing_video.h"
#include "rtp/RtcpCompound.h"
#include "rtp/RtpPacket.h"
#include "video/KeyFrameFeedback.h"
#include "video/VideoChannel.h"

namespace lw = libwebrtc;
using lw::video::VideoChannel;

namespace {

struct ChannelShown {
  int width = 0, height = 0;
  int r = 0, g = 0, b = 0;  // centre pixel
};

class ChannelRecorder : public lw::RTCVideoTrack::Renderer {
 public:
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame> frame) override {
    ChannelShown s{frame->Width(), frame->Height()};
    std::vector<uint8_t> argb(static_cast<std::size_t>(s.width) * s.height * 4);
    EXPECT_EQ(frame->ConvertToARGB(0, argb.data(), 0, s.width, s.height), 0);
    const uint8_t* p = argb.data() + (static_cast<std::size_t>(s.height / 2) * s.width + s.width / 2) * 4;
    s.b = p[0], s.g = p[1], s.r = p[2];
    std::lock_guard lock(mutex);
    shown.push_back(s);
  }
  std::mutex mutex;
  std::vector<ChannelShown> shown;
};

// The members of one report of a channel, by name.
std::map<std::string, std::string> channelReport(const VideoChannel& c, const std::string& type) {
  std::map<std::string, std::string> out;
  for (const auto& r : c.stats("video-0", 0)) {
    if (r.type != type) continue;
    for (const auto& m : r.members) out[m.name] = m.value.value_or("");
  }
  return out;
}
uint64_t channelNumber(const VideoChannel& c, const std::string& type, const std::string& name) {
  const auto v = channelReport(c, type)[name];
  return v.empty() ? 0 : std::stoull(v);
}

// Decoding runs on the channel's own thread: waits for a condition with a watchdog.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class VideoChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    send = lw::testing::CreateRemoteVideoTrack("camera");
    receive = lw::testing::CreateRemoteVideoTrack("remote");
    receive->AddRenderer(&recorder);
    a = std::make_unique<VideoChannel>(
        901, [this](std::span<const uint8_t> p) { toB(p); }, [](std::span<const uint8_t>) {}, "a");
    b = std::make_unique<VideoChannel>(
        902, [](std::span<const uint8_t>) {},
        [this](std::span<const uint8_t> p) {
          ++rtcpFromB;
          a->onRtcp(p);
        },
        "b");
    lw::video::VideoChannelConfig config{96, true, true, std::nullopt};
    a->apply(config, send, nullptr);
    b->apply(config, nullptr, receive);
  }
  void TearDown() override {
    a->close();
    b->close();
    receive->RemoveRenderer(&recorder);
  }

  void toB(std::span<const uint8_t> p) {
    ++rtpToB;
    if (dropNext > 0) {
      --dropNext;
      return;
    }
    b->onRtp(p);
  }
  void sendSolid(int w, int h, uint8_t r, uint8_t g, uint8_t bl) {
    auto frame = lw::testing::CreateSolidFrame(w, h, r, g, bl);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(lw::testing::InjectVideoFrame(send.get(), frame));
  }
  std::size_t shownCount() {
    std::lock_guard lock(recorder.mutex);
    return recorder.shown.size();
  }

  lw::scoped_refptr<lw::RTCVideoTrack> send, receive;
  ChannelRecorder recorder;
  std::unique_ptr<VideoChannel> a, b;
  int dropNext = 0;
  int rtpToB = 0;
  int rtcpFromB = 0;
};

} // namespace

TEST_F(VideoChannels, FramesOfEverySizeArriveDecodedInTheirColour) {
  struct Case {
    int w, h;
    uint8_t r, g, b;
  };
  const Case cases[] = {{640, 480, 200, 40, 40}, {1, 1, 40, 200, 40}, {3, 5, 40, 40, 200},
                        {4097, 4, 220, 220, 30}, {176, 144, 30, 220, 220}};
  for (const auto& c : cases) {
    const std::size_t before = shownCount();
    for (int i = 0; i < 3; ++i) sendSolid(c.w, c.h, c.r, c.g, c.b);
    ASSERT_TRUE(eventually([&] { return shownCount() == before + 3; })) << c.w << "x" << c.h;
    std::lock_guard lock(recorder.mutex);
    const ChannelShown& s = recorder.shown.back();
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
    EXPECT_NEAR(s.r, c.r, 24) << c.w << "x" << c.h;
    EXPECT_NEAR(s.g, c.g, 24) << c.w << "x" << c.h;
    EXPECT_NEAR(s.b, c.b, 24) << c.w << "x" << c.h;
  }
  // Every size change starts with a key frame.
  EXPECT_EQ(channelNumber(*a, "outbound-rtp", "keyFramesEncoded"), 5u);
  EXPECT_EQ(channelNumber(*b, "inbound-rtp", "framesDecoded"), 15u);
  EXPECT_EQ(channelNumber(*b, "inbound-rtp", "frameWidth"), 176u);
  EXPECT_EQ(channelNumber(*b, "inbound-rtp", "framesDropped"), 0u);
}

TEST_F(VideoChannels, KeyFrameRequestsAreAnsweredWithKeyFrames) {
  for (int i = 0; i < 3; ++i) sendSolid(320, 240, 90, 90, 90);
  EXPECT_EQ(channelNumber(*a, "outbound-rtp", "keyFramesEncoded"), 1u);

  // A PLI from the receiver.
  b->sendPictureLoss(true);
  sendSolid(320, 240, 90, 90, 90);
  EXPECT_EQ(channelNumber(*a, "outbound-rtp", "pliCount"), 1u);
  EXPECT_TRUE(eventually([&] { return channelNumber(*b, "inbound-rtp", "keyFramesDecoded") == 2u; }));

  // An FIR counts once per sequence number.
  const auto ssrc = static_cast<uint32_t>(channelNumber(*a, "outbound-rtp", "ssrc"));
  auto fir = [&](uint8_t seq) {
    lw::rtp::RtcpCompound rr;
    rr.reports.push_back({});
    auto bytes = rr.serialize();
    auto f = lw::video::KeyFrameFeedback::fir(7, ssrc, seq);
    bytes.insert(bytes.end(), f.begin(), f.end());
    EXPECT_TRUE(a->onRtcp(bytes));
    sendSolid(320, 240, 90, 90, 90);
  };
  fir(1);
  fir(1);
  EXPECT_EQ(channelNumber(*a, "outbound-rtp", "firCount"), 1u);
  EXPECT_TRUE(eventually([&] { return channelNumber(*b, "inbound-rtp", "keyFramesDecoded") == 3u; }));

  // The engine's own request (the sender's RequestKeyFrame).
  a->requestKeyFrame();
  sendSolid(320, 240, 90, 90, 90);
  EXPECT_TRUE(eventually([&] { return channelNumber(*b, "inbound-rtp", "keyFramesDecoded") == 4u; }));
}

TEST_F(VideoChannels, LossAsksForAKeyFrameAndRecovers) {
  for (int i = 0; i < 2; ++i) sendSolid(640, 480, 10, 120, 200);
  ASSERT_TRUE(eventually([&] { return shownCount() == 2; }));
  const std::size_t before = shownCount();
  const int pli = rtcpFromB;
  dropNext = 1;  // the first packet of the next frame
  sendSolid(640, 480, 10, 120, 200);
  sendSolid(640, 480, 10, 120, 200);  // shows the loss: PLI, and the answer comes with the next frame
  EXPECT_GT(rtcpFromB, pli);
  sendSolid(640, 480, 10, 120, 200);
  EXPECT_TRUE(eventually([&] { return shownCount() == before + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(shownCount(), before + 1) << "only the key frame after the loss is shown";
  EXPECT_EQ(channelNumber(*b, "inbound-rtp", "keyFramesDecoded"), 2u);
  // The lost frame was one packet, so only the inter frame after it counts.
  EXPECT_EQ(channelNumber(*b, "inbound-rtp", "framesDropped"), 1u);
}

TEST_F(VideoChannels, GarbageIsCountedAndTheStreamRecovers) {
  std::mt19937 random(11);
  const std::size_t before = shownCount();
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes(random() % 200);
    for (auto& x : bytes) x = static_cast<uint8_t>(random());
    if (i % 2 == 0) {
      // A well-formed RTP header on the VP8 payload type, random VP8 inside.
      lw::rtp::RtpPacket p;
      p.payloadType = 96;
      p.sequenceNumber = static_cast<uint16_t>(i);
      p.timestamp = static_cast<uint32_t>(i / 3);
      p.marker = random() % 3 == 0;
      p.ssrc = 5;
      p.payload = bytes;
      bytes = p.serialize();
    }
    b->onRtp(bytes);
    b->onRtcp(bytes);
  }
  EXPECT_GT(channelNumber(*b, "inbound-rtp", "packetsDiscarded"), 0u);
  // The real sender comes back (a new SSRC): a key frame first, then frames flow again.
  for (int i = 0; i < 2; ++i) sendSolid(64, 64, 255, 255, 255);
  EXPECT_TRUE(eventually([&] { return shownCount() >= before + 2; }));
}
