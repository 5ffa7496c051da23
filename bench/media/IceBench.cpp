// ICE between two engines in one process on loopback, through real peer
// connections: the time from CreateOffer on one side to both sides reporting
// ICE completed (the nominated pair), over many calls; median, 90th
// percentile and worst. The descriptions carry each side's 127.0.0.1
// candidates only, as a system with ICE on writes them.
//   media_ice_bench [calls, default 50]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "IceProgress.h"
#include "PeerConnectionSteps.h"
#include "libwebrtc.h"
#include "rtc_audio_track.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_rtp_transceiver.h"

namespace lw = libwebrtc;
using mediabench::apply;
using mediabench::Clock;
using mediabench::create;
using mediabench::fail;

namespace {

// Passes the engine's callbacks on to the waits in main. Only two states matter, gathering 2 and
// connection 3; a failed connection is not reported as such and shows up as waitCompleted running
// into its time limit.
class Events : public lw::RTCPeerConnectionObserver, public mediabench::IceProgress {
 public:
  void OnSignalingState(int32_t) override {}
  void OnIceGatheringState(int32_t state) override {
    if (state == 2) gathered();
  }
  void OnIceConnectionState(int32_t state) override {
    if (state == 3) completed();
  }
  void OnIceCandidate(lw::scoped_refptr<lw::IceCandidate> c) override {
    std::lock_guard lock(mutex_);
    candidates_.push_back(c->Text().std_string());
  }
  void OnRenegotiationNeeded() override {}
  void OnCandidatePairChanged(const portable::string&, const portable::string&, int32_t) override {}

  // Returns a copy made under the lock, so the caller can walk it while the engine adds more.
  std::vector<std::string> candidates() const {
    std::lock_guard lock(mutex_);
    return candidates_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> candidates_;
};

// The description as a system with ICE on sends it: the gathered candidates
// added, here only the loopback ones.
std::string toWire(const std::string& sdp, const Events& events) {
  std::istringstream in(sdp);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    // Takes off the '\r' that getline leaves, so that each line ends in exactly one CRLF again.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += line + "\r\n";
  }
  // SDP attributes belong to the media section above them, so appending at the end gives the
  // candidates to the last section. Call this after waitGathered, or some may be missing.
  for (const auto& text : events.candidates()) {
    if (text.find(" 127.0.0.1 ") != std::string::npos) out += "a=" + text.substr(0, text.find(" generation")) + "\r\n";
  }
  return out;
}

// Events holds a mutex and so can't be moved or copied. That suits the connection, which is given
// its address.
struct Leg {
  lw::scoped_refptr<lw::RTCPeerConnection> pc;
  Events events;
};

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
  lw::scoped_refptr<lw::RTCPeerConnectionFactory> factories[2];
  for (auto& f : factories) {
    // One Initialize per factory, paired with the Terminate in the last loop.
    if (!lw::LibWebRTC::Initialize(nullptr)) fail("Initialize");
    f = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    if (!f) fail("CreateRTCPeerConnectionFactory");
  }
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    Leg a;
    Leg b;
    for (int side = 0; side < 2; ++side) {
      Leg& leg = side == 0 ? a : b;
      lw::PeerConnectionConfig config;
      // Unique over the whole run and never 0: call 0 gets 1 and 2, call 1 gets 3 and 4.
      config.participantHandle = static_cast<uint32_t>(2 * i + side + 1);
      leg.pc = factories[side]->CreatePeerConnection(config, lw::RTCMediaConstraints::Create());
      if (!leg.pc || !leg.pc->IsInitialized()) fail("CreatePeerConnection");
      leg.pc->RegisterObserver(&leg.events);
    }
    auto trackA = factories[0]->CreateAudioTrack(factories[0]->CreateAudioSource(true, true), "orvaneAudio");
    auto trackB = factories[1]->CreateAudioTrack(factories[1]->CreateAudioSource(true, true), "orvaneAudio");
    if (!a.pc->AddTransceiver(trackA, lw::RTCRtpTransceiverInit::Create(0, {}, {}))) fail("AddTransceiver");
    if (!b.pc->AddTrack(trackB, {})) fail("AddTrack");

    // Connections and tracks exist by now, so the time covers the descriptions, gathering and the
    // checks alone.
    const auto start = Clock::now();
    const std::string offer = create(a.pc.get(), true);
    apply(a.pc.get(), true, offer, "offer");
    if (!a.events.waitGathered()) fail("A gathered nothing");
    apply(b.pc.get(), false, toWire(offer, a.events), "offer");
    const std::string answer = create(b.pc.get(), false);
    apply(b.pc.get(), true, answer, "answer");
    if (!b.events.waitGathered()) fail("B gathered nothing");
    apply(a.pc.get(), false, toWire(answer, b.events), "answer");
    // Waiting for A before B doesn't distort the result, as each moment was noted in its callback.
    // If A completed after 12 ms and B after 15 ms, the call counts as 15 ms.
    const auto doneA = a.events.waitCompleted();
    const auto doneB = b.events.waitCompleted();
    if (!doneA || !doneB) fail("ICE did not complete");
    ms.push_back(std::chrono::duration<double, std::milli>(std::max(*doneA, *doneB) - start).count());
    for (Leg* leg : {&a, &b}) {
      // Events dies with this pass of the loop, so the connection must let go of it first.
      leg->pc->RegisterObserver(nullptr);
      leg->pc->Close();
      leg->pc = nullptr;
    }
  }
  for (auto& f : factories) {
    f->Terminate();
    f = nullptr;
    lw::LibWebRTC::Terminate();
  }
  std::printf("ICE from CreateOffer to both sides completed on loopback, %d calls: %s\n", calls,
              mediabench::spread(ms).c_str());
  return 0;
}
