#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "rtp/G711.h"
#include "rtp/RtpPacket.h"
#include "rtp/TelephoneEvent.h"
#include "stream/AudioChannel.h"
#include "stream/AudioReceiveStream.h"
#include "stream/AudioSendStream.h"
#include "stream/Resampler.h"
#include "support/AudioHelpers.h"

namespace ls = libwebrtc::stream;
namespace lr = libwebrtc::rtp;
using namespace orvane::mediatest;

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrame = 480;
constexpr int64_t kTickUs = 10'000;
constexpr uint8_t kEventPt = 101;
constexpr int16_t kAmplitude = 10000;

constexpr uint8_t kOpusPt = 111;
constexpr uint8_t kEvent48Pt = 110;

// G.711; with Opus, both codecs and both event clocks, as an answer listing
// them all gives (the buffer then runs at 48 kHz).
ls::AudioReceiveConfig receiveConfig(bool withOpus = false) {
  ls::AudioReceiveConfig c{
      {{0, ls::PayloadKind::kPcmu}, {8, ls::PayloadKind::kPcma}, {kEventPt, ls::PayloadKind::kTelephoneEvent}}, {}};
  if (withOpus) {
    c.payloadTypes[kOpusPt] = ls::PayloadKind::kOpus;
    c.payloadTypes[kEvent48Pt] = ls::PayloadKind::kTelephoneEvent;
  }
  return c;
}

// A phase-continuous sine cut into mixer frames.
class SineFrames {
 public:
  SineFrames(double hz, int16_t amplitude) : step_(2 * std::numbers::pi * hz / kRate), amplitude_(amplitude) {}
  std::array<int16_t, kFrame> next() {
    std::array<int16_t, kFrame> frame{};
    for (auto& s : frame) {
      s = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase_)));
      phase_ += step_;
    }
    return frame;
  }

 private:
  double step_;
  double phase_ = 0;
  int16_t amplitude_;
};

struct Impairments {
  int lossEvery = 0;     // every n-th packet is lost
  int jitterMs = 0;      // each packet is delayed by up to this much
  int reorderEvery = 0;  // every n-th packet is held back behind the next
};

// A send stream wired to a receive stream through a network that loses,
// delays and reorders, on a clock the test drives.
class Link {
 public:
  // `opus`: the sender sends Opus, and the receiver takes Opus as well as G.711.
  explicit Link(Impairments impairments = {}, uint64_t seed = 7, bool opus = false, bool opusReceiver = false)
      : impairments_(impairments), random_(seed),
        sender([this](std::span<const uint8_t> p) { onPacket(p); }, seed) {
    EXPECT_TRUE(sender.configure(opus ? ls::AudioSendConfig{kOpusPt, kEvent48Pt, true}
                                      : ls::AudioSendConfig{0, kEventPt}));
    sender.setSending(true);
    receiver.configure(receiveConfig(opus || opusReceiver));
  }

  // One mixer tick, in the mix graph's order: the received frame is taken,
  // the send mix handed over, then the network delivers what is due.
  void tick(std::span<const int16_t> in) {
    std::array<int16_t, kFrame> frame{};
    receiver.pull(frame, now);
    out.insert(out.end(), frame.begin(), frame.end());
    sender.onFrame(in);
    deliver();
    now += kTickUs;
  }
  void run(int ticks, SineFrames& sine) {
    for (int i = 0; i < ticks; ++i) tick(sine.next());
  }
  void runSilence(int ticks) {
    const std::array<int16_t, kFrame> silence{};
    for (int i = 0; i < ticks; ++i) tick(silence);
  }

  Impairments impairments_;
  std::mt19937_64 random_;

 public:
  ls::AudioSendStream sender;
  ls::AudioReceiveStream receiver;
  std::vector<int16_t> out;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<ls::AudioReceiveStream::Result> results;
  int lost = 0;
  int64_t now = 0;

 private:
  struct InFlight {
    int64_t at;
    uint64_t order;
    std::vector<uint8_t> bytes;
  };
  void onPacket(std::span<const uint8_t> bytes) {
    sent.emplace_back(bytes.begin(), bytes.end());
    const uint64_t n = ++count_;
    if (impairments_.lossEvery && n % impairments_.lossEvery == 0) {
      ++lost;
      return;
    }
    int64_t delay = 0;
    if (impairments_.jitterMs) delay += std::uniform_int_distribution<int64_t>(0, impairments_.jitterMs * 1000)(random_);
    if (impairments_.reorderEvery && n % impairments_.reorderEvery == 0) delay += 25'000;
    queue_.push_back({now + delay, n, {bytes.begin(), bytes.end()}});
  }
  void deliver() {
    std::sort(queue_.begin(), queue_.end(),
              [](const InFlight& a, const InFlight& b) { return std::tie(a.at, a.order) < std::tie(b.at, b.order); });
    auto it = queue_.begin();
    for (; it != queue_.end() && it->at <= now; ++it) results.push_back(receiver.onRtp(it->bytes, it->at));
    queue_.erase(queue_.begin(), it);
  }

  uint64_t count_ = 0;
  std::vector<InFlight> queue_;
};

std::vector<int16_t> tail(const std::vector<int16_t>& pcm, std::size_t samples) {
  return {pcm.end() - static_cast<std::ptrdiff_t>(std::min(samples, pcm.size())), pcm.end()};
}

TEST(ResamplerTest, ToneSurvivesTheRoundTripThroughTheCodecRate) {
  ls::Resampler down(48000, 8000);
  ls::Resampler up(8000, 48000);
  SineFrames sine(1000, kAmplitude);
  std::vector<int16_t> out;
  for (int i = 0; i < 100; ++i) {
    const auto frame = sine.next();
    std::array<int16_t, 80> narrow{};
    std::array<int16_t, kFrame> wide{};
    ASSERT_EQ(down.process(frame, narrow), narrow.size());
    ASSERT_EQ(up.process(narrow, wide), wide.size());
    out.insert(out.end(), wide.begin(), wide.end());
  }
  const auto body = tail(out, kRate / 2);
  EXPECT_GT(tonePower(body, kRate, 1000), 0.07);
  // Nothing of the 8 kHz images above the narrow band.
  EXPECT_LT(tonePower(body, kRate, 7000), 0.0005);
  EXPECT_LT(tonePower(body, kRate, 9000), 0.0005);
}

TEST(AudioStreamTest, ToneCrossesTheLinkWithTheFirstPacketReportedOnce) {
  Link link;
  SineFrames sine(1000, kAmplitude);
  link.run(200, sine);

  const auto body = tail(link.out, kRate);
  const double at1k = tonePower(body, kRate, 1000);
  EXPECT_GT(at1k, 0.07);
  for (double other : {500.0, 1500.0, 3000.0}) EXPECT_LT(tonePower(body, kRate, other), at1k / 100) << other;

  EXPECT_EQ(std::count_if(link.results.begin(), link.results.end(), [](const auto& r) { return r.firstPacket; }), 1);
  EXPECT_TRUE(link.results.front().firstPacket);
  const auto in = link.receiver.stats();
  const auto outStats = link.sender.stats();
  EXPECT_EQ(outStats.packetsSent, 100u);
  EXPECT_EQ(outStats.bytesSent, 100u * 160);
  EXPECT_EQ(outStats.headerBytesSent, 100u * 12);
  EXPECT_EQ(in.packetsReceived, 100u);
  EXPECT_EQ(in.packetsLost, 0);
  EXPECT_EQ(in.packetsDiscarded, 0u);
  EXPECT_EQ(in.ssrc, link.sender.ssrc());
  ASSERT_TRUE(in.jitter);
  EXPECT_LT(*in.jitter, 0.001);
  EXPECT_GT(in.jitterBufferEmittedCount, 0u);
  EXPECT_NEAR(in.totalSamplesDuration, static_cast<double>(in.totalSamplesReceived) / kRate, 1e-9);
  EXPECT_EQ(in.concealedSamples, 0u);

  // The packets: 20 ms of PCMU each, a marker on the first only, sequence
  // and timestamp stepping from their random origin.
  lr::RtpPacket first;
  lr::RtpPacket last;
  ASSERT_EQ(lr::RtpPacket::parse(link.sent.front(), first), lr::PacketError::kNone);
  ASSERT_EQ(lr::RtpPacket::parse(link.sent.back(), last), lr::PacketError::kNone);
  EXPECT_TRUE(first.marker);
  EXPECT_FALSE(last.marker);
  EXPECT_EQ(first.payloadType, 0);
  EXPECT_EQ(first.payload.size(), 160u);
  EXPECT_EQ(static_cast<uint16_t>(last.sequenceNumber - first.sequenceNumber), 99);
  EXPECT_EQ(last.timestamp - first.timestamp, 99u * 160);
}

TEST(AudioStreamTest, OriginsAreRandomPerStream) {
  std::vector<lr::RtpPacket> firsts;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> bytes;
    ls::AudioSendStream stream([&](std::span<const uint8_t> p) { bytes.assign(p.begin(), p.end()); });
    stream.configure({8, {}});
    stream.setSending(true);
    const std::array<int16_t, kFrame> silence{};
    stream.onFrame(silence);
    stream.onFrame(silence);
    lr::RtpPacket packet;
    ASSERT_EQ(lr::RtpPacket::parse(bytes, packet), lr::PacketError::kNone);
    EXPECT_EQ(packet.payloadType, 8);
    firsts.push_back(packet);
  }
  EXPECT_NE(firsts[0].ssrc, firsts[1].ssrc);
  EXPECT_FALSE(firsts[0].sequenceNumber == firsts[1].sequenceNumber && firsts[0].timestamp == firsts[1].timestamp);
}

// The time a sample takes from the send mix to the receive stream's output
// with no network delay or jitter: the onset of a tone after silence.
TEST(AudioStreamTest, DelayFromSendMixToOutputStaysSmall) {
  Link link;
  link.runSilence(50);
  const std::size_t onset = link.out.size() + kFrame;  // the next tick's input shows up one tick later here
  SineFrames sine(1000, kAmplitude);
  link.run(20, sine);
  std::size_t heard = link.out.size();
  for (std::size_t i = onset - kFrame; i < link.out.size(); ++i) {
    if (std::abs(int{link.out[i]}) > kAmplitude / 4) {
      heard = i;
      break;
    }
  }
  ASSERT_LT(heard, link.out.size());
  // The output of a tick is taken before that tick's input, so the input of
  // the tick at `onset - kFrame` counts from there.
  const double delayMs = static_cast<double>(heard - (onset - kFrame)) * 1000.0 / kRate;
  std::printf("send mix to receive output: %.1f ms\n", delayMs);
  RecordProperty("delay_ms", std::to_string(delayMs));
  EXPECT_LE(delayMs, 60.0);
}

// A pause in the far end's sending (hold, a disabled track) must not leave
// the delay it waited through behind once audio comes back.
TEST(AudioStreamTest, AudioAfterAPauseComesBackWithoutTheWaitedDelay) {
  for (int pauseTicks : {5, 12, 100}) {
    SCOPED_TRACE(pauseTicks);
    Link link;
    SineFrames sine(1000, kAmplitude);
    link.run(100, sine);
    link.sender.setEnabled(false);
    link.runSilence(pauseTicks);
    link.sender.setEnabled(true);
    link.out.clear();
    const std::array<int16_t, kFrame> silence{};
    link.tick(silence);
    link.tick(silence);
    const std::size_t onset = link.out.size();
    link.run(30, sine);
    std::size_t heard = link.out.size();
    for (std::size_t i = onset - kFrame; i < link.out.size(); ++i) {
      if (std::abs(int{link.out[i]}) > kAmplitude / 4) {
        heard = i;
        break;
      }
    }
    ASSERT_LT(heard, link.out.size());
    // As in the delay test, the input of a tick shows up from that tick on.
    EXPECT_LE(static_cast<double>(heard - (onset - kFrame)) * 1000.0 / kRate, 60.0);
  }
}

TEST(AudioStreamTest, ImpairedLinksAreConcealedWithinBounds) {
  struct Case {
    const char* name;
    Impairments impairments;
    double maxConcealedPercent;  // late packets still play; lost ones cannot
  };
  for (const Case& c : {Case{"10% loss", {10, 0, 0}, 15}, Case{"reordering", {0, 0, 7}, 5},
                        Case{"30 ms jitter", {0, 30, 0}, 5}, Case{"all at once", {13, 30, 9}, 15}}) {
    SCOPED_TRACE(c.name);
    Link link(c.impairments);
    SineFrames sine(1000, kAmplitude);
    link.run(502, sine);
    // Lets what is still in flight land.
    link.sender.setSending(false);
    link.runSilence(10);
    link.out.resize(link.out.size() - 10 * kFrame);

    const auto body = tail(link.out, 3 * kRate);
    EXPECT_GT(tonePower(body, kRate, 1000), 0.04);
    // Concealment never makes more than the signal: no click beyond the tone.
    EXPECT_LE(peak(body.data(), body.size()), kAmplitude * 1.15);
    // No long hole anywhere once playing.
    for (std::size_t at = 0; at + kRate / 10 <= body.size(); at += kRate / 10) {
      ASSERT_GT(tonePower(body.data() + at, kRate / 10, kRate, 1000), 0.01) << "block at " << at;
    }
    const auto in = link.receiver.stats();
    EXPECT_EQ(in.packetsReceived + static_cast<uint64_t>(link.lost), 251u);
    EXPECT_EQ(in.packetsLost, link.lost);
    if (c.impairments.lossEvery) {
      EXPECT_GT(in.concealedSamples, 0u);
    }
    if (c.impairments.jitterMs) {
      EXPECT_GT(*in.jitter, 0.003);
      EXPECT_GT(*in.jitterBufferTargetDelay, 0.02);
    }
    // The buffer's delay follows the jitter and stays bounded.
    ASSERT_GT(in.jitterBufferEmittedCount, 0u);
    EXPECT_LE(100.0 * static_cast<double>(in.concealedSamples) / static_cast<double>(in.totalSamplesReceived),
              c.maxConcealedPercent);
    std::printf("%s: jitter buffer delay %.1f ms on average, target %.1f ms, %.1f%% concealed\n", c.name,
                1000 * in.jitterBufferDelay / static_cast<double>(in.jitterBufferEmittedCount),
                1000 * *in.jitterBufferTargetDelay,
                100.0 * static_cast<double>(in.concealedSamples) / static_cast<double>(in.totalSamplesReceived));
    EXPECT_LT(in.jitterBufferDelay / static_cast<double>(in.jitterBufferEmittedCount), 0.2);
  }
}

TEST(AudioStreamTest, DigitsGoOutAsTelephoneEventsAndArriveOnce) {
  Link link;
  link.runSilence(10);
  ASSERT_TRUE(link.sender.insertDtmf("12#", 100, 70));
  link.runSilence(100);

  std::vector<uint8_t> events;
  for (const auto& r : link.results) {
    if (r.telephoneEvent) events.push_back(*r.telephoneEvent);
  }
  EXPECT_EQ(events, (std::vector<uint8_t>{1, 2, 11}));
  EXPECT_EQ(link.receiver.stats().telephoneEventsReceived, 3u);
  EXPECT_EQ(link.sender.stats().telephoneEventsSent, 3u);

  // On the wire: per digit a marked start, continuations and three end
  // packets on one timestamp; audio stops for the digit and never carries a
  // timestamp inside one.
  struct Digit {
    uint32_t timestamp;
    uint32_t duration = 0;
    int ends = 0;
    bool marked = false;
  };
  std::vector<Digit> digits;
  std::vector<uint32_t> audio;
  uint16_t expectedSeq = 0;
  bool firstPacket = true;
  for (const auto& bytes : link.sent) {
    lr::RtpPacket p;
    ASSERT_EQ(lr::RtpPacket::parse(bytes, p), lr::PacketError::kNone);
    if (!firstPacket) {
      EXPECT_EQ(p.sequenceNumber, expectedSeq);
    }
    firstPacket = false;
    expectedSeq = static_cast<uint16_t>(p.sequenceNumber + 1);
    if (p.payloadType != kEventPt) {
      if (!audio.empty()) {
        EXPECT_GT(static_cast<int32_t>(p.timestamp - audio.back()), 0);
      }
      audio.push_back(p.timestamp);
      continue;
    }
    const auto e = lr::TelephoneEvent::parse(p.payload);
    ASSERT_TRUE(e);
    if (digits.empty() || digits.back().timestamp != p.timestamp) {
      digits.push_back({p.timestamp});
      digits.back().marked = p.marker;
    } else {
      EXPECT_FALSE(p.marker);
    }
    digits.back().duration = std::max<uint32_t>(digits.back().duration, e->duration);
    if (e->end) ++digits.back().ends;
  }
  ASSERT_EQ(digits.size(), 3u);
  for (const auto& d : digits) {
    EXPECT_TRUE(d.marked);
    EXPECT_EQ(d.ends, 3);
    EXPECT_EQ(d.duration, 800u);
    for (uint32_t ts : audio) {
      const auto rel = static_cast<int32_t>(ts - d.timestamp);
      EXPECT_FALSE(rel > -160 && rel < static_cast<int32_t>(d.duration)) << "audio at " << rel;
    }
  }
  EXPECT_EQ(digits[1].timestamp - digits[0].timestamp, 170u * 8);

  // Without telephone-event, or with a character that is no digit: refused.
  EXPECT_FALSE(link.sender.insertDtmf("1x", 100, 70));
  ASSERT_TRUE(link.sender.configure({0, {}}));
  EXPECT_FALSE(link.sender.canInsertDtmf());
  EXPECT_FALSE(link.sender.insertDtmf("1", 100, 70));
}

// Two channels wired back to back on one fake clock, each fed its own tone.
struct ChannelPair {
  int64_t now = 0;
  std::unique_ptr<ls::AudioChannel> a;
  std::unique_ptr<ls::AudioChannel> b;
  std::vector<int16_t> heardByA;
  std::vector<int16_t> heardByB;
  std::vector<std::vector<uint8_t>> fromA;
  int firstAtA = 0;
  int firstAtB = 0;

  ChannelPair() {
    const auto clock = [this] { return now; };
    a = std::make_unique<ls::AudioChannel>(
        [this](std::span<const uint8_t> p) {
          fromA.emplace_back(p.begin(), p.end());
          firstAtB += b->onRtp(p).firstPacket;
        },
        [this](std::span<const uint8_t> p) { b->onRtcp(p); }, "a@test", clock, 11);
    b = std::make_unique<ls::AudioChannel>([this](std::span<const uint8_t> p) { firstAtA += a->onRtp(p).firstPacket; },
                                           [this](std::span<const uint8_t> p) { a->onRtcp(p); }, "b@test", clock, 12);
  }
  void apply(bool aSends, bool aReceives) {
    ASSERT_TRUE(a->apply({{0, kEventPt}, receiveConfig(), aSends, aReceives}));
    // The answer mirrors the offer's direction.
    ASSERT_TRUE(b->apply({{0, kEventPt}, receiveConfig(), aReceives, aSends}));
  }
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      std::array<int16_t, kFrame> frame{};
      a->receive(frame);
      heardByA.insert(heardByA.end(), frame.begin(), frame.end());
      b->receive(frame);
      heardByB.insert(heardByB.end(), frame.begin(), frame.end());
      a->send(toneA.next());
      b->send(toneB.next());
      now += kTickUs;
    }
  }
  SineFrames toneA{1000, kAmplitude};
  SineFrames toneB{1500, kAmplitude};
};

TEST(AudioChannelTest, DirectionsStopTheRightSide) {
  struct Case {
    const char* direction;  // of A; B answers with the mirror
    bool aSends;
    bool aReceives;
  };
  for (const Case& c : {Case{"sendrecv", true, true}, Case{"sendonly", true, false}, Case{"recvonly", false, true},
                        Case{"inactive", false, false}}) {
    SCOPED_TRACE(c.direction);
    ChannelPair pair;
    pair.apply(c.aSends, c.aReceives);
    pair.run(100);
    const auto atA = tail(pair.heardByA, kRate / 2);
    const auto atB = tail(pair.heardByB, kRate / 2);
    EXPECT_EQ(tonePower(atB, kRate, 1000) > 0.05, c.aSends);
    EXPECT_EQ(tonePower(atA, kRate, 1500) > 0.05, c.aReceives);
    EXPECT_EQ(pair.a->outboundStats().packetsSent > 0, c.aSends);
    EXPECT_EQ(pair.b->outboundStats().packetsSent > 0, c.aReceives);
    EXPECT_EQ(pair.firstAtB, c.aSends ? 1 : 0);
    EXPECT_EQ(pair.firstAtA, c.aReceives ? 1 : 0);
  }
}

TEST(AudioChannelTest, HoldAndResumeDisabledAndMutedTracks) {
  ChannelPair pair;
  pair.apply(true, true);
  pair.run(50);
  EXPECT_EQ(pair.fromA.size(), 25u);

  // A disabled track sends nothing; on resume a new talkspurt is marked and
  // the timestamp shows the time that passed.
  pair.a->setTrackEnabled(false);
  pair.run(50);
  EXPECT_EQ(pair.fromA.size(), 25u);
  pair.a->setTrackEnabled(true);
  pair.run(50);
  ASSERT_EQ(pair.fromA.size(), 50u);
  lr::RtpPacket before;
  lr::RtpPacket resumed;
  ASSERT_EQ(lr::RtpPacket::parse(pair.fromA[24], before), lr::PacketError::kNone);
  ASSERT_EQ(lr::RtpPacket::parse(pair.fromA[25], resumed), lr::PacketError::kNone);
  EXPECT_TRUE(resumed.marker);
  EXPECT_EQ(static_cast<uint16_t>(resumed.sequenceNumber - before.sequenceNumber), 1);
  EXPECT_EQ(resumed.timestamp - before.timestamp, 160u + 50 * 80);
  EXPECT_GT(tonePower(tail(pair.heardByB, kRate / 4), kRate, 1000), 0.05);

  // Muted: packets keep coming, carrying silence.
  pair.a->setMuted(true);
  pair.run(20);
  ASSERT_EQ(pair.fromA.size(), 60u);
  lr::RtpPacket muted;
  ASSERT_EQ(lr::RtpPacket::parse(pair.fromA.back(), muted), lr::PacketError::kNone);
  EXPECT_TRUE(std::all_of(muted.payload.begin(), muted.payload.end(),
                          [](uint8_t code) { return code == lr::G711::encodeMuLaw(0); }));
  EXPECT_EQ(pair.firstAtB, 1);
}

// The engine's threads at once: the audio clock ticking the channel, the
// network thread delivering the far end's packets, the signalling thread
// applying descriptions and reading statistics.
TEST(AudioChannelTest, ClockNetworkAndSignallingThreadsShareAChannel) {
  std::mutex wireMutex;
  std::vector<std::vector<uint8_t>> wire;
  std::atomic<int64_t> now{0};
  const auto clock = [&now] { return now.load(); };
  ls::AudioChannel far([&](std::span<const uint8_t> p) {
    std::lock_guard lock(wireMutex);
    wire.emplace_back(p.begin(), p.end());
  }, {}, "far@test", clock, 21);
  ls::AudioChannel near([](std::span<const uint8_t>) {}, [](std::span<const uint8_t>) {}, "near@test", clock, 22);
  ASSERT_TRUE(far.apply({{0, kEventPt}, receiveConfig(), true, true}));
  ASSERT_TRUE(near.apply({{0, kEventPt}, receiveConfig(), true, true}));

  std::atomic<bool> stop{false};
  std::atomic<int> firsts{0};
  std::thread network([&] {
    // Runs until told to stop, then drains what is left on the wire.
    for (;;) {
      const bool stopping = stop;
      std::vector<std::vector<uint8_t>> batch;
      {
        std::lock_guard lock(wireMutex);
        batch.swap(wire);
      }
      for (const auto& p : batch) firsts += near.onRtp(p).firstPacket;
      if (stopping && batch.empty()) break;
      std::this_thread::yield();
    }
  });
  std::thread audioClock([&] {
    SineFrames sine(1000, kAmplitude);
    for (int i = 0; i < 300; ++i) {
      std::array<int16_t, kFrame> frame{};
      near.receive(frame);
      near.send(frame);
      far.send(sine.next());
      now += kTickUs;
    }
  });
  for (int i = 0; i < 50; ++i) {
    near.apply({{static_cast<uint8_t>(i % 2 ? 8 : 0), kEventPt}, receiveConfig(), true, true});
    near.setMuted(i % 3 == 0);
    near.insertDtmf("1", 40, 50);
    (void)near.inboundStats();
    (void)near.outboundStats();
  }
  audioClock.join();
  stop = true;
  network.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_GT(near.inboundStats().packetsReceived, 0u);
}

// Hostile packets: each is dropped and counted under its reason, and the
// stream goes on with the good ones.
TEST(AudioReceiveStreamTest, HostilePacketsAreDroppedAndCounted) {
  ls::AudioReceiveStream stream;
  stream.configure(receiveConfig());
  lr::RtpPacket good;
  good.payloadType = 0;
  good.sequenceNumber = 100;
  good.timestamp = 5000;
  good.ssrc = 0x1234;
  good.payload.assign(160, 0xff);
  ASSERT_TRUE(stream.onRtp(good.serialize(), 0).accepted);

  const auto withPt = [&](uint8_t pt, std::size_t payload) {
    lr::RtpPacket p = good;
    p.payloadType = pt;
    p.payload.assign(payload, 0);
    return p.serialize();
  };
  auto csrcPastEnd = good.serialize();
  csrcPastEnd.resize(12);
  csrcPastEnd[0] = 0x8f;  // 15 CSRCs announced, none there
  auto paddingPastEnd = good.serialize();
  paddingPastEnd[0] |= 0x20;
  paddingPastEnd.back() = 250;
  auto extensionPastEnd = good.serialize();
  extensionPastEnd[0] |= 0x10;
  extensionPastEnd[12] = 0xbe;
  extensionPastEnd[13] = 0xde;
  extensionPastEnd[14] = 0xff;
  extensionPastEnd[15] = 0xff;
  auto badVersion = good.serialize();
  badVersion[0] = 0x40;
  lr::RtpPacket stranger = good;
  stranger.ssrc = 0x9999;
  stranger.sequenceNumber = 101;

  enum Reason { kMalformed, kUnknownPt, kWrongSsrc };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Reason reason;
  };
  const std::vector<Case> cases = {
      {"empty", {}, kMalformed},
      {"truncated header", {0x80, 0x00, 0x01}, kMalformed},
      {"version 1", badVersion, kMalformed},
      {"CSRC count past the end", csrcPastEnd, kMalformed},
      {"padding past the end", paddingPastEnd, kMalformed},
      {"extension past the end", extensionPastEnd, kMalformed},
      {"audio without payload", withPt(0, 0), kMalformed},
      {"telephone-event too short", withPt(kEventPt, 3), kMalformed},
      {"oversized audio", withPt(0, 4000), kMalformed},
      {"unknown payload type", withPt(96, 160), kUnknownPt},
      {"wrong SSRC", stranger.serialize(), kWrongSsrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stream.stats();
    const auto result = stream.onRtp(c.bytes, 1000);
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.firstPacket);
    const auto after = stream.stats();
    EXPECT_EQ(after.drops.malformed - before.drops.malformed, c.reason == kMalformed ? 1u : 0u);
    EXPECT_EQ(after.drops.unknownPayloadType - before.drops.unknownPayloadType, c.reason == kUnknownPt ? 1u : 0u);
    EXPECT_EQ(after.drops.wrongSsrc - before.drops.wrongSsrc, c.reason == kWrongSsrc ? 1u : 0u);
    EXPECT_EQ(after.packetsReceived, before.packetsReceived);
  }

  // Random bytes and random mutations of a good packet: never a crash, and
  // every packet ends up counted somewhere.
  std::mt19937 random(3);
  const auto base = good.serialize();
  constexpr int kRounds = 20000;
  const auto before = stream.stats();
  for (int i = 0; i < kRounds; ++i) {
    std::vector<uint8_t> bytes;
    if (i % 2 == 0) {
      bytes.resize(random() % 200);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
    } else {
      bytes = base;
      bytes.resize(random() % (base.size() + 8));
      for (int flips = 0; flips < 3 && !bytes.empty(); ++flips) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(random());
    }
    stream.onRtp(bytes, 2000 + i);
    if (i % 7 == 0) {
      std::array<int16_t, kFrame> frame{};
      stream.pull(frame, 2000 + i);
    }
  }
  const auto after = stream.stats();
  const auto counted = [](const ls::InboundRtpStats& s) {
    return s.packetsReceived + s.drops.malformed + s.drops.unknownPayloadType + s.drops.wrongSsrc + s.drops.badSequence;
  };
  EXPECT_EQ(counted(after) - counted(before), static_cast<uint64_t>(kRounds));
  EXPECT_EQ(after.ssrc, 0x1234u);
}

TEST(AudioReceiveStreamTest, ANewSourceIsTakenOnlyAfterTheOldOneWentQuiet) {
  ls::AudioReceiveStream stream;
  stream.configure(receiveConfig());
  lr::RtpPacket p;
  p.ssrc = 1;
  p.payload.assign(160, 0xff);
  int64_t now = 0;
  const auto send = [&](uint32_t ssrc, uint16_t seq) {
    p.ssrc = ssrc;
    p.sequenceNumber = seq;
    p.timestamp = seq * 160u;
    return stream.onRtp(p.serialize(), now);
  };
  EXPECT_TRUE(send(1, 10).firstPacket);
  now += 500'000;
  EXPECT_FALSE(send(2, 500).accepted);
  EXPECT_TRUE(send(1, 11).accepted);
  now += ls::AudioReceiveStream::kSsrcTimeoutUs;
  const auto switched = send(2, 501);
  EXPECT_TRUE(switched.accepted);
  EXPECT_FALSE(switched.firstPacket);
  EXPECT_EQ(stream.stats().ssrc, 2u);
  EXPECT_EQ(stream.stats().drops.wrongSsrc, 1u);
  // Now the old one is the stranger.
  EXPECT_FALSE(send(1, 12).accepted);

  // An SSRC announced by the far end is the only one taken.
  ls::AudioReceiveStream announced;
  auto config = receiveConfig();
  config.remoteSsrc = 7;
  announced.configure(config);
  p.ssrc = 8;
  EXPECT_FALSE(announced.onRtp(p.serialize(), 0).accepted);
  p.ssrc = 7;
  EXPECT_TRUE(announced.onRtp(p.serialize(), 0).firstPacket);
}

} // namespace

// Opus at the mixer's rate: the tone crosses clean and impaired links, with
// losses rebuilt by the decoder before the jitter buffer has to conceal.
TEST(OpusStreamTest, ToneCrossesAndLossesAreRebuiltByTheDecoder) {
  struct Case {
    const char* name;
    Impairments impairments;
    bool opus;  // false: G.711 into a receiver that also takes Opus
  };
  for (const Case& c : {Case{"clean", {}, true}, Case{"10% loss", {10, 0, 0}, true},
                        Case{"reordering", {0, 0, 7}, true}, Case{"all at once", {13, 30, 9}, true},
                        Case{"G.711 at 48 kHz", {}, false}}) {
    SCOPED_TRACE(c.name);
    Link link(c.impairments, 7, c.opus, true);
    SineFrames sine(1000, kAmplitude);
    link.run(502, sine);
    link.sender.setSending(false);
    link.runSilence(10);
    link.out.resize(link.out.size() - 10 * kFrame);

    const auto body = tail(link.out, 3 * kRate);
    EXPECT_GT(tonePower(body, kRate, 1000), 0.04);
    for (double other : {500.0, 1500.0, 3000.0}) EXPECT_LT(tonePower(body, kRate, other), 0.004) << other;
    for (std::size_t at = 0; at + kRate / 10 <= body.size(); at += kRate / 10) {
      ASSERT_GT(tonePower(body.data() + at, kRate / 10, kRate, 1000), 0.01) << "block at " << at;
    }
    const auto in = link.receiver.stats();
    EXPECT_EQ(in.packetsReceived + static_cast<uint64_t>(link.lost), 251u);
    EXPECT_EQ(in.drops.undecodable, 0u);
    if (!c.opus) continue;

    lr::RtpPacket first;
    lr::RtpPacket second;
    ASSERT_EQ(lr::RtpPacket::parse(link.sent[0], first), lr::PacketError::kNone);
    ASSERT_EQ(lr::RtpPacket::parse(link.sent[1], second), lr::PacketError::kNone);
    EXPECT_EQ(first.payloadType, kOpusPt);
    EXPECT_EQ(second.timestamp - first.timestamp, 960u);
    EXPECT_LT(second.payload.size(), 160u);  // 32 kbit/s, not G.711's 64
    EXPECT_EQ(link.sender.stats().targetBitrate, 32000);
    // Every lost packet was rebuilt by the decoder, 20 ms each; so is one
    // that comes too late for the decoder, which runs forwards only.
    EXPECT_GE(in.decoderConcealedSamples, static_cast<uint64_t>(link.lost) * 960);
    if (std::string_view(c.name) == "clean") {
      EXPECT_EQ(in.decoderConcealedSamples, 0u);
      EXPECT_LT(*in.jitter, 0.001);
    }
  }
}

TEST(OpusStreamTest, RandomBytesOnTheOpusPayloadTypeAreDroppedAndCounted) {
  Link link({}, 7, true);
  SineFrames sine(1000, kAmplitude);
  link.run(50, sine);
  lr::RtpPacket p;
  ASSERT_EQ(lr::RtpPacket::parse(link.sent.back(), p), lr::PacketError::kNone);
  std::mt19937 random(3);
  uint64_t refused = 0;
  for (int i = 0; i < 2000; ++i) {
    lr::RtpPacket junk = p;
    junk.sequenceNumber = static_cast<uint16_t>(p.sequenceNumber + 1 + i % 3);
    junk.timestamp = p.timestamp + 960u * static_cast<uint32_t>(1 + i % 3);
    junk.payload.resize(1 + random() % 1400);
    for (auto& b : junk.payload) b = static_cast<uint8_t>(random());
    // A TOC that claims 120 ms of 2.5 ms frames in a few bytes, among the random ones.
    if (i % 5 == 0) junk.payload[0] = 0xf3;
    if (i % 5 == 0 && junk.payload.size() > 1) junk.payload[1] = 0xff;
    const auto r = link.receiver.onRtp(junk.serialize(), link.now);
    refused += !r.accepted;
  }
  const auto in = link.receiver.stats();
  EXPECT_GT(in.drops.undecodable, 0u);
  // Every refused packet is counted under a reason.
  EXPECT_LE(refused, in.drops.undecodable + in.drops.badSequence + in.drops.malformed);
  // The stream goes on with the real audio that follows.
  link.run(100, sine);
  EXPECT_GT(tonePower(tail(link.out, kRate / 2), kRate, 1000), 0.04);
}

TEST(OpusStreamTest, DigitsRunOnTheOpusClock) {
  Link link({}, 7, true);
  link.runSilence(10);
  ASSERT_TRUE(link.sender.insertDtmf("1", 100, 70));
  link.runSilence(60);
  std::vector<uint8_t> events;
  for (const auto& r : link.results) {
    if (r.telephoneEvent) events.push_back(*r.telephoneEvent);
  }
  EXPECT_EQ(events, (std::vector<uint8_t>{1}));
  uint32_t duration = 0;
  std::optional<uint32_t> eventTs;
  std::vector<uint32_t> audio;
  for (const auto& bytes : link.sent) {
    lr::RtpPacket p;
    ASSERT_EQ(lr::RtpPacket::parse(bytes, p), lr::PacketError::kNone);
    if (p.payloadType == kOpusPt) {
      audio.push_back(p.timestamp);
      continue;
    }
    ASSERT_EQ(p.payloadType, kEvent48Pt);
    eventTs = p.timestamp;
    duration = std::max<uint32_t>(duration, lr::TelephoneEvent::parse(p.payload)->duration);
  }
  ASSERT_TRUE(eventTs);
  EXPECT_EQ(duration, 100u * 48);
  // The event sits in the audio's timeline: after the audio before it, and
  // the audio after it resumes past its end.
  ASSERT_GE(audio.size(), 2u);
  EXPECT_GE(static_cast<int32_t>(*eventTs - audio.front()), 0);
  EXPECT_GE(static_cast<int32_t>(audio.back() - (*eventTs + duration)), 0);
}
