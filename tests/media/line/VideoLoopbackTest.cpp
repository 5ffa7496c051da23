// Two engines in one process in a video call on 127.0.0.1: each side's
// test-pattern camera is encoded to VP8, sent as RTP and decoded into the
// other side's remote track; key-frame requests get key frames.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "orvane_media_testing_video.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_sender.h"
#include "rtc_video_device.h"
#include "support/LoopbackCall.h"

namespace lw = libwebrtc;
using namespace orvane::mediatest;
using namespace std::chrono_literals;

namespace {

class SizeRecorder : public lw::RTCVideoTrack::Renderer {
 public:
  void OnFrame(lw::scoped_refptr<lw::RTCVideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    width_ = frame->Width();
    height_ = frame->Height();
  }
  // Waits for `count` more frames than now; false at the watchdog.
  bool waitMore(int count, std::chrono::milliseconds limit = 10s) {
    int target;
    {
      std::lock_guard lock(mutex_);
      target = frames_ + count;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (frames_ >= target) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::pair<int, int> size() {
    std::lock_guard lock(mutex_);
    return {width_, height_};
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  int width_ = 0, height_ = 0;
};

struct VideoCallSide {
  CallSide call;
  lw::scoped_refptr<lw::RTCVideoCapturer> capturer;
  lw::scoped_refptr<lw::RTCVideoTrack> camera;
  lw::scoped_refptr<lw::RTCRtpTransceiver> transceiver;
  lw::scoped_refptr<lw::RTCVideoTrack> remote;
  SizeRecorder shown;
};

// The system's rewrite for a peer without ICE, on a single video line.
std::string videoWire(const std::string& sdp, const CallSide& side) {
  std::istringstream in(sdp);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("a=ice-") || line.starts_with("a=candidate") || line == "a=rtcp-mux") continue;
    if (line.starts_with("m=video ")) {
      line = std::regex_replace(line, std::regex("^m=video \\d+"), "m=video " + std::to_string(side.loopbackPort(1)));
    } else if (line.starts_with("c=")) {
      line = "c=IN IP4 127.0.0.1";
    } else if (line.starts_with("a=rtcp:")) {
      line = "a=rtcp:" + std::to_string(side.loopbackPort(2)) + " IN IP4 127.0.0.1";
    }
    out += line + "\r\n";
  }
  return out;
}

// Offers and answers with no line beyond the video one.
SdpResult createVideoSdp(lw::RTCPeerConnection* pc, bool offer) {
  auto promise = std::make_shared<std::promise<SdpResult>>();
  auto future = promise->get_future();
  auto c = lw::RTCMediaConstraints::Create();
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveAudio, "false");
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveVideo, "false");
  auto ok = [promise](const portable::string& sdp, const portable::string&) { promise->set_value({true, sdp}); };
  auto fail = [promise](const portable::string& e) { promise->set_value({false, e}); };
  if (offer) {
    pc->CreateOffer(ok, fail, c);
  } else {
    pc->CreateAnswer(ok, fail, c);
  }
  if (future.wait_for(10s) != std::future_status::ready) return {false, "no callable ran"};
  return future.get();
}

// The port of the newest loopback candidate of `component`: a line that
// takes over a removed one gathers on new sockets.
int newestLoopbackPort(const CallSide& side, int component) {
  const std::regex pattern("candidate:\\S+ " + std::to_string(component) + " udp \\d+ 127\\.0\\.0\\.1 (\\d+) ");
  const auto texts = side.events.candidates();
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    std::smatch m;
    if (std::regex_search(*it, m, pattern)) return std::stoi(m[1]);
  }
  return 0;
}

// As videoWire, for descriptions whose video line may be removed (port 0
// stays) or newly placed (the newest candidates).
std::string renegotiationWire(const std::string& sdp, const CallSide& side) {
  std::istringstream in(sdp);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("a=ice-") || line.starts_with("a=candidate") || line == "a=rtcp-mux") continue;
    if (line.starts_with("m=video ") && !line.starts_with("m=video 0 ")) {
      line = std::regex_replace(line, std::regex("^m=video \\d+"),
                                "m=video " + std::to_string(newestLoopbackPort(side, 1)));
    } else if (line.starts_with("c=")) {
      line = "c=IN IP4 127.0.0.1";
    } else if (line.starts_with("a=rtcp:")) {
      line = "a=rtcp:" + std::to_string(newestLoopbackPort(side, 2)) + " IN IP4 127.0.0.1";
    }
    out += line + "\r\n";
  }
  return out;
}

uint64_t videoStat(lw::RTCPeerConnection* pc, const std::string& type, const std::string& member) {
  return statNumber(getStats(pc), type, member);
}

class VideoLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    lw::testing::AddVideoDevice("pattern", "pattern-loopback");
    int size = 0;
    for (VideoCallSide* s : {&a, &b}) {
      ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
      s->call.factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
      ASSERT_TRUE(s->call.factory);
      lw::PeerConnectionConfig config;
      config.participantHandle = s->call.handle = s == &a ? 31 : 32;
      s->call.pc = s->call.factory->CreatePeerConnection(config, lw::RTCMediaConstraints::Create());
      ASSERT_TRUE(s->call.pc);
      s->call.pc->RegisterObserver(&s->call.events);
      // Different sizes, so each side can tell the other's frames.
      const uint32_t w = size++ == 0 ? 320 : 176;
      const uint32_t h = w == 320 ? 240 : 144;
      s->capturer = s->call.factory->GetVideoDevices()->CreateCapturer("", 0, w, h, 30, 0);
      ASSERT_TRUE(s->capturer);
      s->camera = s->call.factory->CreateVideoTrack(s->capturer, "orvaneVideo");
      ASSERT_TRUE(s->camera);
    }
  }

  void TearDown() override {
    for (VideoCallSide* s : {&a, &b}) {
      if (s->remote) s->remote->RemoveRenderer(&s->shown);
      if (s->call.pc) {
        s->call.pc->RegisterObserver(nullptr);
        s->call.pc->Close();
      }
      s->call.pc = nullptr;
      s->transceiver = nullptr;
      s->remote = nullptr;
      s->camera = nullptr;
      s->capturer = nullptr;
      if (s->call.factory) s->call.factory->Terminate();
      s->call.factory = nullptr;
    }
    lw::testing::RemoveAllVideoDevices();
    for (int i = 0; i < 2; ++i) lw::LibWebRTC::Terminate();
  }

  void connect() {
    a.transceiver = a.call.pc->AddTransceiver(a.camera, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
    ASSERT_TRUE(a.transceiver);
    auto offer = createVideoSdp(a.call.pc.get(), true);
    ASSERT_TRUE(offer.ok) << offer.sdp;
    ASSERT_TRUE(setLocal(a.call.pc.get(), offer.sdp, "offer").ok);
    ASSERT_TRUE(a.call.events.waitGathered());
    ASSERT_TRUE(setRemote(b.call.pc.get(), videoWire(offer.sdp, a.call), "offer").ok);
    auto transceivers = b.call.pc->Transceivers();
    ASSERT_EQ(transceivers.size(), 1u);
    b.transceiver = transceivers[0];
    // The camera goes on the line the offer brought.
    ASSERT_TRUE(b.call.pc->AddTrack(b.camera, {}));
    ASSERT_EQ(b.call.pc->Transceivers().size(), 1u);
    auto answer = createVideoSdp(b.call.pc.get(), false);
    ASSERT_TRUE(answer.ok) << answer.sdp;
    ASSERT_NE(answer.sdp.find("VP8/90000"), std::string::npos) << answer.sdp;
    ASSERT_TRUE(setLocal(b.call.pc.get(), answer.sdp, "answer").ok);
    ASSERT_TRUE(b.call.events.waitGathered());
    ASSERT_TRUE(setRemote(a.call.pc.get(), videoWire(answer.sdp, b.call), "answer").ok);
    for (VideoCallSide* s : {&a, &b}) {
      s->remote = lw::scoped_refptr<lw::RTCVideoTrack>(
          static_cast<lw::RTCVideoTrack*>(s->transceiver->Receiver()->Track().get()));
      ASSERT_TRUE(s->remote);
      s->remote->AddRenderer(&s->shown);
    }
  }

  // One offer and answer, the offerer `from`; `beforeRemote` runs on the
  // answerer before the offer is applied. Waits for gathering where the
  // description places a new line (`gathers`: offerer, answerer).
  void renegotiate(VideoCallSide& from, VideoCallSide& to, std::pair<int, int> gathers,
                   const std::function<void()>& beforeRemote = {}) {
    auto offer = createVideoSdp(from.call.pc.get(), true);
    ASSERT_TRUE(offer.ok) << offer.sdp;
    ASSERT_TRUE(setLocal(from.call.pc.get(), offer.sdp, "offer").ok);
    if (gathers.first) {
      ASSERT_TRUE(from.call.events.waitGathered(gathers.first));
    }
    if (beforeRemote) beforeRemote();
    auto applied = setRemote(to.call.pc.get(), renegotiationWire(offer.sdp, from.call), "offer");
    ASSERT_TRUE(applied.ok) << applied.sdp;
    auto answer = createVideoSdp(to.call.pc.get(), false);
    ASSERT_TRUE(answer.ok) << answer.sdp;
    ASSERT_TRUE(setLocal(to.call.pc.get(), answer.sdp, "answer").ok);
    if (gathers.second) {
      ASSERT_TRUE(to.call.events.waitGathered(gathers.second));
    }
    applied = setRemote(from.call.pc.get(), renegotiationWire(answer.sdp, to.call), "answer");
    ASSERT_TRUE(applied.ok) << applied.sdp;
    lastOffer = offer.sdp;
    lastAnswer = answer.sdp;
  }

  // Whether `side`'s renderer got no frame for a while once media settled.
  static bool framesStopped(VideoCallSide& side) {
    std::this_thread::sleep_for(300ms);
    return !side.shown.waitMore(1, 600ms);
  }

  VideoCallSide a, b;
  std::string lastOffer, lastAnswer;
};

} // namespace

TEST_F(VideoLoopback, EachSideSeesTheOthersCameraAndKeyFramesComeOnRequest) {
  connect();
  ASSERT_TRUE(a.shown.waitMore(10));
  ASSERT_TRUE(b.shown.waitMore(10));
  EXPECT_EQ(a.shown.size(), std::make_pair(176, 144));
  EXPECT_EQ(b.shown.size(), std::make_pair(320, 240));

  // B asks A for a key frame with a PLI: it crosses to A's line (RTCP on
  // its own component, no rtcp-mux) and a key frame comes back to B.
  const uint64_t keys = videoStat(b.call.pc.get(), "inbound-rtp", "keyFramesDecoded");
  EXPECT_GE(keys, 1u);
  const uint64_t pliBefore = videoStat(a.call.pc.get(), "outbound-rtp", "pliCount");
  const uint64_t keysSentBefore = videoStat(a.call.pc.get(), "outbound-rtp", "keyFramesEncoded");
  ASSERT_TRUE(lw::testing::SendPictureLossIndication(b.call.handle));
  EXPECT_FALSE(lw::testing::SendPictureLossIndication(99));
  EXPECT_GE(videoStat(b.call.pc.get(), "inbound-rtp", "pliCount"), 1u);
  auto waitStat = [](lw::RTCPeerConnection* pc, const char* type, const char* member, uint64_t above) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      if (videoStat(pc, type, member) > above) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  EXPECT_TRUE(waitStat(a.call.pc.get(), "outbound-rtp", "pliCount", pliBefore)) << "the PLI never reached A";
  EXPECT_TRUE(waitStat(a.call.pc.get(), "outbound-rtp", "keyFramesEncoded", keysSentBefore));
  EXPECT_TRUE(waitStat(b.call.pc.get(), "inbound-rtp", "keyFramesDecoded", keys)) << "no key frame followed";
  const uint64_t afterPli = videoStat(b.call.pc.get(), "inbound-rtp", "keyFramesDecoded");

  // The system's own request through the sender.
  a.transceiver->Sender()->RequestKeyFrame();
  ASSERT_TRUE(b.shown.waitMore(5));
  EXPECT_TRUE(waitStat(b.call.pc.get(), "inbound-rtp", "keyFramesDecoded", afterPli));

  // A disabled camera sends nothing: B's count stands still.
  a.camera->SetEnabled(false);
  std::this_thread::sleep_for(200ms);
  const uint64_t decoded = videoStat(b.call.pc.get(), "inbound-rtp", "framesDecoded");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(videoStat(b.call.pc.get(), "inbound-rtp", "framesDecoded"), decoded);
  a.camera->SetEnabled(true);
  EXPECT_TRUE(b.shown.waitMore(5));
}

// Video removed from a call keeps its line with port 0 (RFC 3264 8.2) and
// stops both ways; a transceiver added later takes that same line, and the
// peer's own transceiver goes there too; then the peer removes it again.
TEST_F(VideoLoopback, RemovedVideoStopsAndALaterTransceiverTakesTheSameLine) {
  connect();
  ASSERT_TRUE(a.shown.waitMore(5));
  ASSERT_TRUE(b.shown.waitMore(5));

  a.transceiver->Stop();
  EXPECT_TRUE(a.transceiver->Stopped());
  renegotiate(a, b, {0, 0});
  EXPECT_NE(lastOffer.find("m=video 0 "), std::string::npos) << lastOffer;
  EXPECT_NE(lastAnswer.find("m=video 0 "), std::string::npos) << lastAnswer;
  EXPECT_TRUE(a.call.pc->Transceivers().empty());
  EXPECT_TRUE(b.call.pc->Transceivers().empty());
  EXPECT_TRUE(b.transceiver->Stopped());
  EXPECT_TRUE(framesStopped(a));
  EXPECT_TRUE(framesStopped(b));

  // Back again: still one line, in the removed one's place.
  a.remote->RemoveRenderer(&a.shown);
  b.remote->RemoveRenderer(&b.shown);
  a.transceiver = a.call.pc->AddTransceiver(a.camera, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  ASSERT_TRUE(a.transceiver);
  renegotiate(a, b, {2, 2}, [&] { ASSERT_TRUE(b.call.pc->AddTrack(b.camera, {})); });
  EXPECT_EQ(lastOffer.find("m=video", lastOffer.find("m=video") + 1), std::string::npos) << lastOffer;
  EXPECT_EQ(lastOffer.find("m=video 0 "), std::string::npos) << lastOffer;
  EXPECT_EQ(lastAnswer.find("m=video 0 "), std::string::npos) << lastAnswer;
  auto onB = b.call.pc->Transceivers();
  ASSERT_EQ(onB.size(), 1u);
  EXPECT_EQ(onB[0]->Sender()->TrackId().std_string(), b.camera->Id().std_string());
  EXPECT_EQ(onB[0]->Mid().std_string(), a.transceiver->Mid().std_string());
  b.transceiver = onB[0];
  for (VideoCallSide* s : {&a, &b}) {
    s->remote = lw::scoped_refptr<lw::RTCVideoTrack>(
        static_cast<lw::RTCVideoTrack*>(s->transceiver->Receiver()->Track().get()));
    s->remote->AddRenderer(&s->shown);
  }
  EXPECT_TRUE(a.shown.waitMore(10));
  EXPECT_TRUE(b.shown.waitMore(10));
  EXPECT_EQ(a.shown.size(), std::make_pair(176, 144));

  // The peer removes it this time; the answer refuses the line as well.
  b.transceiver->Stop();
  renegotiate(b, a, {0, 0});
  EXPECT_NE(lastAnswer.find("m=video 0 "), std::string::npos) << lastAnswer;
  EXPECT_TRUE(a.call.pc->Transceivers().empty());
  EXPECT_TRUE(framesStopped(a));
  EXPECT_TRUE(framesStopped(b));
}
