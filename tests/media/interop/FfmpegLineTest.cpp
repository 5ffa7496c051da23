// ffmpeg as the far end of one audio line wired by hand from its parts (the
// line transport on loopback, the SRTP session, the audio channel): our
// packets and keys are what an independent implementation reads, and its
// packets and keys are what we read.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "srtp/CryptoAttribute.h"
#include "srtp/SrtpSession.h"
#include "stream/AudioChannel.h"
#include "support/FfmpegPeer.h"
#include "transport/HostAddresses.h"
#include "transport/LineTransport.h"
#include "transport/NetworkThread.h"

namespace lt = libwebrtc::transport;
namespace ls = libwebrtc::stream;
namespace lsr = libwebrtc::srtp;
using namespace orvane::mediatest;
using namespace std::chrono_literals;
using orvane::testsupport::TempDir;

namespace {

// Each case runs one line through two phases. A clock thread pulls played audio from the channel
// and pushes a sine into it; the channel's packets are protected if keys exist and leave through
// the transport, while arriving packets take the reverse path on the network thread. The test
// first lets ffmpeg record our tone, then has ffmpeg send its own, and judges both by tone power
// and counters. Ports must be gathered before the clock starts, and the clock stopped before the
// results are read.
constexpr double kOurTone = 1000;
// Differs from our tone so that each recording can be checked for the wanted tone and for the
// absence of the other.
constexpr double kTheirTone = 600;

// Transport, SRTP and channel of one line, with the audio clock played by a
// thread of its own that sends a sine and keeps what the channel plays out.
class HandWiredLine : public lt::LineTransportObserver {
 public:
  // Keys as the two a=crypto lines would carry them; none: plain RTP.
  HandWiredLine(lt::NetworkThread& network, const std::optional<std::pair<std::string, std::string>>& keys)
      : channel_([this](std::span<const uint8_t> p) { sendPacket(1, p); },
                 [this](std::span<const uint8_t> p) { sendPacket(2, p); }, "line@test"),
        transport_(network, {"ffmpeg-line", {loopback()}, false}) {
    // The first key is the local one, which protects what we send; the second is the remote one,
    // which opens what arrives. An empty string from update means success.
    if (keys) {
      std::string reason;
      auto local = lsr::CryptoAttribute::parse("1 AES_CM_128_HMAC_SHA1_80 inline:" + keys->first, reason);
      auto remote = lsr::CryptoAttribute::parse("1 AES_CM_128_HMAC_SHA1_80 inline:" + keys->second, reason);
      EXPECT_TRUE(local && remote) << reason;
      srtp_ = std::make_unique<lsr::SrtpSession>("ffmpeg-line");
      EXPECT_EQ(srtp_->update(*local, *remote), "");
    }
    EXPECT_TRUE(channel_.apply({{0, {}}, {{{0, ls::PayloadKind::kPcmu}}, {}}, true, true}));
    // The SRTP session and the channel are ready before the observer is set, and the observer is
    // set before gathering starts, so no callback meets a half-built line and the completion
    // signal isn't missed.
    transport_.setObserver(this);
    transport_.gather({"ufrag", "password-password-pw"});
  }
  // The clock is joined first because its thread calls into the channel, which sends through the
  // transport.
  ~HandWiredLine() override {
    stopClock();
    transport_.close();
  }

  // Our local RTP or RTCP port on 127.0.0.1.
  uint16_t localPort(int component) {
    // Waits up to five seconds for gathering to complete. Without a candidate for the component
    // the result is 0, which the test treats as fatal.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return gathered_; }));
    for (const auto& c : transport_.localCandidates()) {
      if (c.component == component) return c.address.port();
    }
    return 0;
  }
  void sendTo(uint16_t rtpPort) {
    lt::RemoteTransport remote;
    remote.mode = lt::TransportMode::kPlain;
    remote.rtp = lt::SocketAddress::parse("127.0.0.1", rtpPort);
    // RTCP goes to the port after RTP: 5004 for RTP gives 5005 here.
    remote.rtcp = lt::SocketAddress::parse("127.0.0.1", static_cast<uint16_t>(rtpPort + 1));
    transport_.applyRemote(remote);
  }

  void startClock() {
    clock_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        // 480 samples at 48 kHz are the 10 ms of one tick.
        std::array<int16_t, 480> frame{};
        channel_.receive(frame);
        {
          std::lock_guard lock(mutex_);
          // The played audio is kept before the same array is overwritten with the sine, so heard_
          // never holds our own tone unless it came in from the network.
          heard_.insert(heard_.end(), frame.begin(), frame.end());
        }
        for (auto& s : frame) {
          s = static_cast<int16_t>(8000 * std::sin(phase_));
          // The phase carries over between frames, so the sine has no jumps at their edges. At
          // 1000 Hz a period is 48 samples, ten periods to a frame.
          phase_ += 2 * std::numbers::pi * kOurTone / 48000;
        }
        channel_.send(frame);
        // Ticks are counted from the start time, not from the end of the work, so processing time
        // doesn't add up as drift.
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  // May be called twice, by the test and again by the destructor: the second call finds nothing to
  // join.
  void stopClock() {
    stop_ = true;
    if (clock_.joinable()) clock_.join();
  }

  std::vector<int16_t> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  int firstPackets() const { return firstPackets_; }
  ls::AudioChannel& channel() { return channel_; }
  lsr::SrtpCounters srtpCounters() const { return srtp_ ? srtp_->counters() : lsr::SrtpCounters{}; }

  // The observer's side, on the network thread.
  void onCandidate(const lt::Candidate&) override {}
  void onGatheringComplete() override {
    std::lock_guard lock(mutex_);
    gathered_ = true;
    changed_.notify_all();
  }
  void onPairChanged(const lt::SocketAddress&, const lt::SocketAddress&, int) override {}
  void onStateChanged(int) override {}
  bool onPacket(const lt::ReceivedPacket& p) override {
    std::array<uint8_t, 2048> buffer{};
    if (p.data.size() > buffer.size()) return false;
    // The packet is copied because unprotecting works in place, and length then gives the size of
    // the plain packet.
    std::copy(p.data.begin(), p.data.end(), buffer.begin());
    std::size_t length = p.data.size();
    const bool rtp = p.kind == libwebrtc::rtp::PacketKind::kRtp;
    if (srtp_) {
      const auto status = rtp ? srtp_->unprotectRtp(buffer, length) : srtp_->unprotectRtcp(buffer, length);
      // A packet that fails SRTP stops here, so the channel neither counts it nor plays it.
      if (status != lsr::SrtpStatus::kOk) return false;
    }
    const std::span<const uint8_t> packet(buffer.data(), length);
    if (!rtp) return channel_.onRtcp(packet);
    const auto result = channel_.onRtp(packet);
    // Adds one for each packet the channel reports as its first, so a repeated report would show
    // as 2.
    firstPackets_ += result.firstPacket;
    return result.accepted;
  }

 private:
  static lt::HostAddress loopback() {
    const auto address = *lt::SocketAddress::parse("127.0.0.1");
    return {address, "lo", lt::HostAddresses::networkIdFor("lo", address.family())};
  }
  void sendPacket(int component, std::span<const uint8_t> packet) {
    // The room after the 1500 bytes is for what SRTP appends. The RTCP overhead covers RTP too,
    // since SRTCP adds an index word besides the tag. Larger packets are dropped silently.
    std::array<uint8_t, 1500 + lsr::SrtpSession::kMaxRtcpOverhead> buffer{};
    if (packet.size() > 1500) return;
    std::copy(packet.begin(), packet.end(), buffer.begin());
    std::size_t length = packet.size();
    if (srtp_) {
      const auto status = component == 1 ? srtp_->protectRtp(buffer, length) : srtp_->protectRtcp(buffer, length);
      if (status != lsr::SrtpStatus::kOk) return;
    }
    transport_.send(component, std::span<const uint8_t>(buffer.data(), length));
  }

  std::unique_ptr<lsr::SrtpSession> srtp_;
  ls::AudioChannel channel_;
  lt::LineTransport transport_;
  std::thread clock_;
  // Atomic because the test thread sets it while the clock thread polls it.
  std::atomic<bool> stop_{false};
  double phase_ = 0;
  std::atomic<int> firstPackets_{0};
  // Guards gathered_ and heard_, which the network and clock threads write and the test thread
  // reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gathered_ = false;
  std::vector<int16_t> heard_;
};

struct Case {
  const char* name;
  bool srtp;
  bool wrongKey;  // ffmpeg sends with a key we were never told
};

class FfmpegLine : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, so stop is also
    // called on a network that was not started.
    if (!FfmpegPeer::binary()) GTEST_SKIP() << FfmpegPeer::kMissing;
    ASSERT_TRUE(network.start());
  }
  void TearDown() override { network.stop(); }

  lt::NetworkThread network{"ffmpeg-test-network"};
  TempDir dir{"ffmpeg-line"};
};

TEST_P(FfmpegLine, AudioCrossesBothWays) {
  const Case& c = GetParam();
  std::optional<FfmpegPeer::Srtp> ourKey, theirKey;
  std::optional<std::pair<std::string, std::string>> keys;
  if (c.srtp) {
    ourKey = FfmpegPeer::Srtp{"AES_CM_128_HMAC_SHA1_80", FfmpegPeer::randomKey()};
    theirKey = FfmpegPeer::Srtp{"AES_CM_128_HMAC_SHA1_80", FfmpegPeer::randomKey()};
    keys = {ourKey->key, theirKey->key};
  }
  // Local to the test body, so it is destroyed, and its transport closed, before TearDown stops
  // the network thread.
  HandWiredLine line(network, keys);
  const uint16_t ourRtp = line.localPort(1);
  const uint16_t ourRtcp = line.localPort(2);
  ASSERT_NE(ourRtp, 0);
  ASSERT_NE(ourRtcp, 0);
  line.startClock();

  // Our tone into ffmpeg's recording. First, before anything reaches us:
  // the first valid packet from ffmpeg's sender would move our destination.
  if (!c.wrongKey) {
    auto receiver = FfmpegPeer::receive({1000ms, ourKey}, dir);
    ASSERT_TRUE(receiver->waitListening()) << receiver->log();
    // Only once ffmpeg listens do we get a destination, so the start of the tone isn't sent to a
    // closed port.
    line.sendTo(receiver->rtpPort());
    ASSERT_TRUE(receiver->finish(8s)) << receiver->log();
    const auto recorded = receiver->recording();
    // At 8 kHz, 4000 samples are half of the second asked for, which leaves room for a late start.
    ASSERT_GE(recorded.size(), 4000u) << receiver->log();
    EXPECT_GT(peakTonePower(recorded, 8000, kOurTone), 0.02) << receiver->sdp();
    EXPECT_LT(peakTonePower(recorded, 8000, kTheirTone), 0.001);
  }

  // ffmpeg's sine to us, RTCP to our own RTCP port.
  FfmpegPeer::SendOptions send;
  send.rtpPort = ourRtp;
  send.rtcpPort = ourRtcp;
  send.toneHz = kTheirTone;
  send.duration = 1000ms;
  // With the wrong key ffmpeg gets a third random key, while the line still expects theirKey. In
  // the plain case theirKey is empty and ffmpeg sends plain RTP.
  send.srtp = c.wrongKey ? FfmpegPeer::Srtp{"AES_CM_128_HMAC_SHA1_80", FfmpegPeer::randomKey()} : theirKey;
  auto sender = FfmpegPeer::send(send, dir);
  ASSERT_TRUE(sender->finish(8s)) << sender->log();
  std::this_thread::sleep_for(200ms);  // the jitter buffer plays out the last packets
  line.stopClock();

  const auto heard = line.heard();
  const auto in = line.channel().inboundStats();
  if (c.wrongKey) {
    // Authentication fails ahead of the channel, so its counters stay at zero and only the SRTP
    // session's counter grows.
    EXPECT_EQ(line.firstPackets(), 0);
    EXPECT_EQ(in.packetsReceived, 0u);
    EXPECT_GT(line.srtpCounters().authFailures, 20u);
    EXPECT_LT(peakTonePower(heard, 48000, kTheirTone), 0.001);
    return;
  }
  EXPECT_EQ(line.firstPackets(), 1);
  EXPECT_GT(in.packetsReceived, 30u);
  EXPECT_GT(peakTonePower(heard, 48000, kTheirTone), 0.005);
  // Our tone in the played audio would mean that our own packets had come back to us.
  EXPECT_LT(peakTonePower(heard, 48000, kOurTone), 0.001);
  if (c.srtp) {
    EXPECT_EQ(line.srtpCounters().discarded(), 0u);
  }
}

// The names become test name suffixes, so they must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Roads, FfmpegLine,
                         ::testing::Values(Case{"Plain", false, false}, Case{"Srtp", true, false},
                                           Case{"SrtpWithAnUnknownKey", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
