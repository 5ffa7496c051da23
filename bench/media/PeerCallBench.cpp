// Concurrent SDES-SRTP G.711 calls between two engines in one process on
// loopback, through real peer connections, media lines, sockets and SRTP:
//  1. the delay the engines add between a sample entering one side's send
//     mix and the same sample leaving the other side's receive path, with no
//     network jitter (one call on idle engines, audio clock stepped in real
//     time);
//  2. the CPU and resident memory per call while every call carries audio
//     both ways in real time.
// Run it pinned to one core (taskset -c 0) for figures that mean "one core".
// Arguments: calls (200), seconds measured (10), and "rtp" for plain RTP.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerConnectionSteps.h"
#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "rtc_audio_player.h"
#include "rtc_audio_track.h"
#include "rtc_media_constraints.h"
#include "rtc_media_stats.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_transceiver.h"

namespace lw = libwebrtc;
using namespace std::chrono_literals;
using mediabench::apply;
using mediabench::create;
using mediabench::fail;
using mediabench::kWatchdog;

namespace {

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

class Events : public lw::RTCPeerConnectionObserver, public lw::RTCRtpReceiverObserver {
 public:
  void OnSignalingState(int32_t) override {}
  void OnIceGatheringState(int32_t state) override {
    std::lock_guard lock(mutex_);
    if (state == 2) gathered_ = true;
    changed_.notify_all();
  }
  void OnIceConnectionState(int32_t) override {}
  void OnIceCandidate(lw::scoped_refptr<lw::IceCandidate> c) override {
    std::lock_guard lock(mutex_);
    candidates_.push_back(c->Text().std_string());
  }
  void OnRenegotiationNeeded() override {}
  void OnCandidatePairChanged(const portable::string&, const portable::string&, int32_t) override {}
  void OnFirstPacketReceived() override {
    std::lock_guard lock(mutex_);
    ++firstPackets_;
  }
  void OnDtmfReceived(int32_t) override {}

  bool waitGathered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWatchdog, [this] { return gathered_; });
  }
  int firstPackets() const {
    std::lock_guard lock(mutex_);
    return firstPackets_;
  }
  // The loopback candidate's port of a component.
  int loopbackPort(int component) const {
    std::lock_guard lock(mutex_);
    const std::regex pattern("candidate:\\S+ " + std::to_string(component) + " udp \\d+ 127\\.0\\.0\\.1 (\\d+) ");
    for (const auto& text : candidates_) {
      std::smatch m;
      if (std::regex_search(text, m, pattern)) return std::stoi(m[1]);
    }
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gathered_ = false;
  int firstPackets_ = 0;
  std::vector<std::string> candidates_;
};

struct Leg {
  uint32_t handle = 0;
  lw::scoped_refptr<lw::RTCPeerConnection> pc;
  lw::scoped_refptr<lw::RTCRtpTransceiver> transceiver;
  Events events;
};

struct Side {
  lw::scoped_refptr<lw::RTCPeerConnectionFactory> factory;
  lw::scoped_refptr<lw::RTCAudioPlayer> player;
};

// The rewrite a system makes for a peer without ICE: the loopback candidate
// into m=, c= and a=rtcp; no ICE or rtcp-mux lines.
std::string toWire(const std::string& sdp, const Events& events) {
  const int rtp = events.loopbackPort(1);
  const int rtcp = events.loopbackPort(2);
  if (rtp == 0 || rtcp == 0) fail("no loopback candidate");
  std::istringstream in(sdp);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("a=ice-") || line.starts_with("a=candidate") || line == "a=rtcp-mux") continue;
    if (line.starts_with("m=audio ")) {
      line = std::regex_replace(line, std::regex("^m=audio \\d+"), "m=audio " + std::to_string(rtp));
    } else if (line.starts_with("c=")) {
      line = "c=IN IP4 127.0.0.1";
    } else if (line.starts_with("a=rtcp:")) {
      line = "a=rtcp:" + std::to_string(rtcp) + " IN IP4 127.0.0.1";
    }
    out += line + "\r\n";
  }
  return out;
}

bool sdes = true;

lw::scoped_refptr<lw::RTCPeerConnection> makePc(Side& side, Leg& leg) {
  lw::PeerConnectionConfig config;
  config.srtpMode = sdes ? 1 : 0;
  config.participantHandle = leg.handle;
  auto pc = side.factory->CreatePeerConnection(config, lw::RTCMediaConstraints::Create());
  if (!pc || !pc->IsInitialized()) fail("CreatePeerConnection");
  pc->RegisterObserver(&leg.events);
  return pc;
}

// A offers, B answers, both on SDES-SRTP; each call its own handle per side.
void connect(Side& sa, Leg& a, Side& sb, Leg& b) {
  a.pc = makePc(sa, a);
  b.pc = makePc(sb, b);
  auto trackA = sa.factory->CreateAudioTrack(sa.factory->CreateAudioSource(true, true), "orvaneAudio");
  auto trackB = sb.factory->CreateAudioTrack(sb.factory->CreateAudioSource(true, true), "orvaneAudio");
  a.transceiver = a.pc->AddTransceiver(trackA, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  if (!a.transceiver) fail("AddTransceiver");
  a.transceiver->Receiver()->SetObserver(&a.events);
  if (!b.pc->AddTrack(trackB, {})) fail("AddTrack");

  const std::string offer = create(a.pc.get(), true);
  if ((offer.find("a=crypto:") != std::string::npos) != sdes) fail("the offer's keys do not match the mode");
  apply(a.pc.get(), true, offer, "offer");
  if (!a.events.waitGathered()) fail("A gathered nothing");
  apply(b.pc.get(), false, toWire(offer, a.events), "offer");
  auto transceivers = b.pc->Transceivers();
  if (transceivers.size() != 1) fail("B has no transceiver");
  b.transceiver = transceivers[0];
  b.transceiver->Receiver()->SetObserver(&b.events);
  const std::string answer = create(b.pc.get(), false);
  apply(b.pc.get(), true, answer, "answer");
  if (!b.events.waitGathered()) fail("B gathered nothing");
  apply(a.pc.get(), false, toWire(answer, b.events), "answer");
}

void hangUp(Leg& leg) {
  if (leg.transceiver) leg.transceiver->Receiver()->SetObserver(nullptr);
  if (leg.pc) {
    leg.pc->RegisterObserver(nullptr);
    leg.pc->Close();
  }
  leg.transceiver = nullptr;
  leg.pc = nullptr;
}

// packetsReceived of the call's inbound report, 0 when there is none.
double packetsReceived(lw::RTCPeerConnection* pc) {
  auto promise = std::make_shared<std::promise<double>>();
  auto future = promise->get_future();
  pc->GetStats(
      [promise](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
        double value = 0;
        for (std::size_t r = 0; r < reports.size(); ++r) {
          if (reports[r]->Type().std_string() != "inbound-rtp") continue;
          const auto members = reports[r]->Members();
          for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m]->Name().std_string() == "packetsReceived" && members[m]->IsDefined()) {
              value = std::atof(members[m]->ValueText().c_str());
            }
          }
        }
        promise->set_value(value);
      },
      [promise](const portable::string&) { promise->set_value(0); });
  return future.wait_for(kWatchdog) == std::future_status::ready ? future.get() : 0;
}

// Sample indexes where a burst starts: loud after at least 100 ms of quiet.
std::vector<std::size_t> onsets(const std::vector<int16_t>& pcm, int threshold) {
  std::vector<std::size_t> out;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    if (std::abs(int{pcm[i]}) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= 4800) out.push_back(i);
    quiet = 0;
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  // "rtp" as the third argument: plain RTP, to see what SRTP costs.
  sdes = !(argc > 3 && std::string(argv[3]) == "rtp");

  // Two engines in one process: the start count is shared.
  Side sa;
  Side sb;
  for (Side* side : {&sa, &sb}) {
    if (!lw::LibWebRTC::Initialize(nullptr)) fail("Initialize");
    side->factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    if (!side->factory) fail("CreateRTCPeerConnectionFactory");
    side->player = side->factory->CreateAudioPlayer();
  }
  std::this_thread::sleep_for(500ms);

  // ---- 1. Delay from A's send mix to B's receive path ---------------------
  // A 20 ms burst of 1 kHz every second into A's call only. Both captures
  // start on the same tick of the one audio clock, so the distance between
  // a burst's start in one and in the other is the delay in samples.
  Leg a;
  Leg b;
  a.handle = 7;
  b.handle = 8;
  std::vector<int16_t> pattern(48000, 0);
  for (std::size_t i = 0; i < 960; ++i) {
    pattern[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000));
  }
  connect(sa, a, sb, b);
  sa.player->SelectCall(a.handle);
  sb.player->SelectCall(0);
  std::this_thread::sleep_for(1s);
  lw::testing::UseManualAudioClock(true);
  lw::testing::FeedMicrophonePcm(pattern, true);
  lw::testing::CaptureCallSend(sa.player.get(), a.handle, true);
  lw::testing::CaptureCallReceived(sb.player.get(), b.handle, true);
  const int delaySeconds = 6;
  auto next = std::chrono::steady_clock::now();
  for (int tick = 0; tick < delaySeconds * 100; ++tick) {
    if (!lw::testing::AdvanceAudioClock(1)) fail("AdvanceAudioClock");
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  const auto sent = lw::testing::TakeCallSendPcm(sa.player.get(), a.handle);
  const auto heard = lw::testing::TakeCallReceivedPcm(sb.player.get(), b.handle);
  lw::testing::CaptureCallSend(sa.player.get(), a.handle, false);
  lw::testing::CaptureCallReceived(sb.player.get(), b.handle, false);
  lw::testing::UseManualAudioClock(false);

  std::vector<double> delays;
  const auto in = onsets(sent, 3000);
  const auto out = onsets(heard, 3000);
  for (const std::size_t s : in) {
    // The first burst heard after it, within half the pattern's period.
    auto r = std::lower_bound(out.begin(), out.end(), s);
    if (r != out.end() && *r - s < 24000) delays.push_back(static_cast<double>(*r - s) / 48.0);
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    int peakSent = 0;
    int peakHeard = 0;
    for (const int16_t v : sent) peakSent = std::max(peakSent, std::abs(int{v}));
    for (const int16_t v : heard) peakHeard = std::max(peakHeard, std::abs(int{v}));
    std::printf("delay: no burst came through (%zu bursts sent, %zu heard; %zu and %zu samples, peaks %d and %d)\n",
                in.size(), out.size(), sent.size(), heard.size(), peakSent, peakHeard);
  } else {
    std::printf("delay from A's send mix to B's receive path, one call, no network jitter: median %.1f ms, "
                "min %.1f ms, max %.1f ms over %zu bursts (aim: at most 60 ms)\n",
                delays[delays.size() / 2], delays.front(), delays.back(), delays.size());
  }

  hangUp(a);
  hangUp(b);
  sa.player->ReleaseCall(a.handle);
  sb.player->ReleaseCall(b.handle);

  lw::testing::FeedMicrophoneSine(1000, 10000);

  // ---- 2. CPU and memory of many calls -----------------------------------
  const long rssBefore = residentKb();
  std::vector<std::unique_ptr<Leg>> as;
  std::vector<std::unique_ptr<Leg>> bs;
  const auto setupStart = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    as.push_back(std::make_unique<Leg>());
    bs.push_back(std::make_unique<Leg>());
    as.back()->handle = static_cast<uint32_t>(1000 + i);
    bs.back()->handle = static_cast<uint32_t>(100000 + i);
    connect(sa, *as.back(), sb, *bs.back());
  }
  // Both sides in conference: the microphone's tone and the other calls go
  // into every call, so every leg carries audio both ways and none rests as
  // silence. (The mix saturates; only its cost counts here.)
  sa.player->Conference();
  sb.player->Conference();
  const double setupSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - setupStart).count();
  std::this_thread::sleep_for(2s);  // jitter buffers and RTCP settle
  const long rssCalls = residentKb();

  const double cpuStart = processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = processCpuSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  int flowing = 0;
  double received = 0;
  for (int i = 0; i < calls; ++i) {
    const double a = packetsReceived(as[static_cast<std::size_t>(i)]->pc.get());
    const double b = packetsReceived(bs[static_cast<std::size_t>(i)]->pc.get());
    received += a + b;
    flowing += as[static_cast<std::size_t>(i)]->events.firstPackets() == 1 &&
               bs[static_cast<std::size_t>(i)]->events.firstPackets() == 1 && a > 0 && b > 0;
  }
  const double cores = cpu / wall;
  const double expected = 2.0 * calls * 50 * (seconds + 2);
  const bool behind = received < 0.9 * expected;
  std::printf("%d %s G.711 calls (%d legs) between two engines on loopback, set up in %.1f s\n", calls,
              sdes ? "SDES-SRTP" : "plain RTP", 2 * calls, setupSeconds);
  std::printf("  calls with audio both ways: %d of %d; packets received %.0f (about %.0f expected by now)%s\n",
              flowing, calls, received, expected,
              behind ? ": the engine fell behind, the CPU figures below are capped" : "");
  std::printf("  CPU: %.3f cores in all (%s), %.3f%% of a core per call\n", cores,
              behind ? "saturated" : cores < 1 ? "under one core" : "over one core", 100.0 * cores / calls);
  std::printf("  memory: %.0f KiB resident per call (%.1f MiB in all)\n",
              static_cast<double>(rssCalls - rssBefore) / calls, static_cast<double>(rssCalls - rssBefore) / 1024);

  for (int i = 0; i < calls; ++i) {
    sa.player->ReleaseCall(as[static_cast<std::size_t>(i)]->handle);
    sb.player->ReleaseCall(bs[static_cast<std::size_t>(i)]->handle);
    hangUp(*as[static_cast<std::size_t>(i)]);
    hangUp(*bs[static_cast<std::size_t>(i)]);
  }
  as.clear();
  bs.clear();

  lw::testing::ClearMicrophoneFeed();
  for (Side* side : {&sa, &sb}) {
    side->player = nullptr;
    side->factory->Terminate();
    side->factory = nullptr;
  }
  lw::LibWebRTC::Terminate();
  lw::LibWebRTC::Terminate();
  return flowing == calls && !delays.empty() ? 0 : 1;
}
