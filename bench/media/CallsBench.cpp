// Whole calls between two engines in one process on loopback: peer
// connections, sockets, SDES-SRTP and G.711 streams on the real clocks.
//  - the delay the engines add between a sample going into one side's
//    microphone and coming out of the other side's call, with no network jitter;
//  - the process CPU and memory of N concurrent calls (2N legs) in real time.
// Usage: media_calls_bench [calls=200] [seconds=10] [plain]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "rtc_audio_player.h"
#include "rtc_media_constraints.h"
#include "rtc_media_stats.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_rtp_transceiver.h"

namespace lw = libwebrtc;

namespace {

// User plus system time of the whole process, so work on the engines' own threads counts along
// with the caller's. The value only means something as a difference between two readings.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // tv_usec counts microseconds: 2 s and 500000 us give 2.5.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds per thread name, from /proc.
std::map<std::string, double> threadCpu() {
  std::map<std::string, double> out;
  // The kernel reports thread times in clock ticks. At 100 ticks per second, a utime of 200 and an
  // stime of 50 come out as 2.5 s.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name stands in parentheses and may itself hold spaces or parentheses, so the first '('
    // and the last ')' bound it. Splitting the line from its start would shift the later fields
    // for such names.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    // A thread that ends between the listing and the read gives an empty line and is passed over.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skipping ") " makes the first word read field 3, so the loop below can use the field numbers
    // of the stat format: 14 is user time, 15 system time.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    // Threads may share a name, so their times add up: two workers with 1 s each show as one entry
    // of 2 s.
    out[line.substr(open + 1, close - open - 1)] += (utime + stime) / tick;
  }
  return out;
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  // The second number in statm is the resident page count, taken here at 4 KiB a page: 1000 pages
  // give 4000.
  return resident * 4;
}

// Candidates and gathering of one peer connection.
class Observer : public lw::RTCPeerConnectionObserver {
 public:
  void OnSignalingState(int32_t) override {}
  void OnIceGatheringState(int32_t state) override {
    // A promise takes one value, so an Observer serves one gathering and is not reused for another
    // connection.
    if (state == 2) gathered_.set_value();
  }
  void OnIceConnectionState(int32_t) override {}
  void OnIceCandidate(lw::scoped_refptr<lw::IceCandidate> candidate) override {
    std::smatch m;
    const std::string text = candidate->Text().std_string();
    static const std::regex loopback("candidate:\\S+ ([12]) udp \\d+ 127\\.0\\.0\\.1 (\\d+) ");
    if (std::regex_search(text, m, loopback)) ports[std::stoi(m[1]) - 1] = std::stoi(m[2]);
  }
  void OnRenegotiationNeeded() override {}
  void OnCandidatePairChanged(const portable::string&, const portable::string&, int32_t) override {}

  // False after ten seconds without the report. What the callbacks wrote to ports before the
  // promise was set is visible once this returns true, so ports must not be read earlier.
  bool waitGathered() { return future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  // Indexed by ICE component minus one: RTP first, then RTCP. Zero until a loopback candidate
  // arrives.
  int ports[2] = {0, 0};

 private:
  std::promise<void> gathered_;
  // Must stay below gathered_, since members are initialised in declaration order and the future
  // comes from a promise that already exists.
  std::future<void> future_ = gathered_.get_future();
};

// The connection is given a plain pointer to the Observer. Holding that on the heap keeps its
// address the same even if the Leg is moved.
struct Leg {
  lw::scoped_refptr<lw::RTCPeerConnection> pc;
  std::unique_ptr<Observer> observer = std::make_unique<Observer>();
};

// In connect, a makes the offer and b the answer.
struct Call {
  Leg a;
  Leg b;
};

// Turns a callback call into a blocking one: start receives a function to call once with the
// result. A leading '!' marks failure, including the ten second timeout. It must not run on the
// thread that delivers the callbacks, which would then wait for itself.
template <typename Start>
std::string await(Start start) {
  // Shared with the callback, because one that arrives after the timeout still needs a live
  // promise to set.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  start([promise](std::string text) { promise->set_value(std::move(text)); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "!timeout";
  return future.get();
}

// Returns the SDP, or '!' and the error. The two can't be confused, as an SDP starts with "v=".
std::string create(lw::RTCPeerConnection* pc, bool offer) {
  auto constraints = lw::RTCMediaConstraints::Create();
  constraints->Add(lw::RTCMediaConstraints::kOfferToReceiveVideo, "false");
  return await([&](auto done) {
    // Both callbacks copy done, since they may run after this function has given up and returned.
    auto ok = [done](const portable::string& sdp, const portable::string&) { done(sdp.std_string()); };
    auto failed = [done](const portable::string& e) { done("!" + e.std_string()); };
    if (offer) pc->CreateOffer(ok, failed, constraints);
    else pc->CreateAnswer(ok, failed, constraints);
  });
}

// Success is the empty string here, so any text that comes back, "!timeout" among it, is printed
// and means false.
bool apply(lw::RTCPeerConnection* pc, bool local, const std::string& sdp, const char* type) {
  const auto result = await([&](auto done) {
    auto ok = [done] { done(""); };
    auto failed = [done](const portable::string& e) { done("!" + e.std_string()); };
    if (local) pc->SetLocalDescription(sdp, type, ok, failed);
    else pc->SetRemoteDescription(sdp, type, ok, failed);
  });
  if (!result.empty()) std::fprintf(stderr, "%s description: %s\n", local ? "local" : "remote", result.c_str());
  return result.empty();
}

// What the system sends to a peer without ICE: loopback addresses, no ICE lines.
std::string toWire(const std::string& sdp, const Observer& o) {
  std::istringstream in(sdp);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of each CRLF. It is taken off so that whole-line comparisons match,
    // and put back when the line is written out.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without rtcp-mux, RTCP keeps a port of its own, which is why the a=rtcp line below gets the
    // port of component 2.
    if (line.starts_with("a=ice-") || line.starts_with("a=candidate") || line == "a=rtcp-mux") continue;
    // Only the port changes: with 40000 in ports[0], "m=audio 9 RTP/AVP 0" becomes "m=audio 40000
    // RTP/AVP 0", and the profile and payload types stay.
    if (line.starts_with("m=audio ")) line = std::regex_replace(line, std::regex("^m=audio \\d+"), "m=audio " + std::to_string(o.ports[0]));
    else if (line.starts_with("c=")) line = "c=IN IP4 127.0.0.1";
    else if (line.starts_with("a=rtcp:")) line = "a=rtcp:" + std::to_string(o.ports[1]) + " IN IP4 127.0.0.1";
    out += line + "\r\n";
  }
  return out;
}

// Set once by main before the first connect, which reads it for each leg.
bool gSecure = true;

// Runs offer and answer in full and returns false at the first step that fails. The order is
// fixed: each side applies its own description and finishes gathering before toWire can fill in
// its ports for the other side.
bool connect(lw::RTCPeerConnectionFactory* fa, lw::RTCPeerConnectionFactory* fb, uint32_t handleA, uint32_t handleB,
             Call& call) {
  for (auto [leg, factory, handle] : {std::tuple{&call.a, fa, handleA}, std::tuple{&call.b, fb, handleB}}) {
    lw::PeerConnectionConfig config;
    config.srtpMode = gSecure ? 1 : 0;
    // The same number later names this leg to the audio player and to the capture helpers.
    config.participantHandle = handle;
    leg->pc = factory->CreatePeerConnection(config, lw::RTCMediaConstraints::Create());
    // Registered before any description is applied, so no candidate or gathering report is missed.
    leg->pc->RegisterObserver(leg->observer.get());
  }
  const auto track = [](lw::RTCPeerConnectionFactory* f) {
    return f->CreateAudioTrack(f->CreateAudioSource(true, true), "orvaneAudio");
  };
  // A opens the audio section with a transceiver. B uses AddTrack, because JSEP lets a transceiver
  // made that way pair with the offered section, while one from AddTransceiver would stay apart
  // from it.
  call.a.pc->AddTransceiver(track(fa), lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  call.b.pc->AddTrack(track(fb), {});
  const std::string offer = create(call.a.pc.get(), true);
  if (offer.starts_with("!") || !apply(call.a.pc.get(), true, offer, "offer") || !call.a.observer->waitGathered()) {
    return false;
  }
  if (!apply(call.b.pc.get(), false, toWire(offer, *call.a.observer), "offer")) return false;
  const std::string answer = create(call.b.pc.get(), false);
  if (answer.starts_with("!") || !apply(call.b.pc.get(), true, answer, "answer") ||
      !call.b.observer->waitGathered()) {
    return false;
  }
  return apply(call.a.pc.get(), false, toWire(answer, *call.b.observer), "answer");
}

// Reads the counter from the first inbound-rtp report that has one. No such report, an error or a
// timeout counts as 0.
uint64_t packetsReceived(lw::RTCPeerConnection* pc) {
  const auto text = await([&](auto done) {
    pc->GetStats(
        [done](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
          for (std::size_t i = 0; i < reports.size(); ++i) {
            if (reports[i]->Type().std_string() != "inbound-rtp") continue;
            const auto members = reports[i]->Members();
            for (std::size_t m = 0; m < members.size(); ++m) {
              // Leaves the callback at once, since a second call of done would set the promise
              // twice and throw.
              if (members[m]->Name().std_string() == "packetsReceived") return done(members[m]->ValueText().std_string());
            }
          }
          done("0");
        },
        [done](const portable::string&) { done("0"); });
  });
  return text.starts_with("!") ? 0 : std::stoull(text);
}

// First sample at or after `from` whose magnitude passes `level`.
std::size_t onset(const std::vector<int16_t>& pcm, std::size_t from, int level) {
  for (std::size_t i = from; i < pcm.size(); ++i) {
    if (std::abs(int{pcm[i]}) > level) return i;
  }
  // The size stands for "not found", also when from lies past the end, so callers compare the
  // result with the size.
  return pcm.size();
}

void close(Call& call) {
  for (Leg* leg : {&call.a, &call.b}) {
    if (!leg->pc) continue;
    // The observer is detached before Close, so closing reports nothing to it. Clearing pc
    // afterwards makes a second close of the same call do nothing.
    leg->pc->RegisterObserver(nullptr);
    leg->pc->Close();
    leg->pc = nullptr;
  }
}

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  gSecure = !(argc > 3 && std::string(argv[3]) == "plain");

  // Called once for each of the two factories, and matched by the two Terminate calls at the end.
  lw::LibWebRTC::Initialize(nullptr);
  lw::LibWebRTC::Initialize(nullptr);
  auto fa = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  auto fb = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  auto pa = fa->CreateAudioPlayer();
  auto pb = fb->CreateAudioPlayer();
  int status = 0;

  // Delay: one call, silence, then a tone; both captures start on one tick.
  {
    Call call;
    if (!connect(fa.get(), fb.get(), 1, 2, call)) {
      std::fprintf(stderr, "the delay call did not connect\n");
      return 1;
    }
    pa->SelectCall(1);
    lw::testing::FeedMicrophoneSilence();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int16_t> burst(48000);
    for (std::size_t i = 0; i < burst.size(); ++i) {
      burst[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000));
    }
    // 9600 zero samples, or 200 ms, lead in the tone, so both captures begin below the onset
    // level.
    std::vector<int16_t> feed(48000 / 5, 0);
    feed.insert(feed.end(), burst.begin(), burst.end());
    // Holding the clock while both captures are switched on gives index i the same moment in both.
    // Otherwise the gap between the two starts would be counted as delay.
    lw::testing::UseManualAudioClock(true);
    lw::testing::CaptureCallSend(pa.get(), 1, true);
    lw::testing::CaptureCallReceived(pb.get(), 2, true);
    lw::testing::FeedMicrophonePcm(feed, false);
    lw::testing::UseManualAudioClock(false);
    // Covers the 200 ms lead and leaves about 600 ms for the tone to reach the far side.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto sent = lw::testing::TakeCallSendPcm(pa.get(), 1);
    const auto received = lw::testing::TakeCallReceivedPcm(pb.get(), 2);
    // 3000 is a quarter of the tone's peak, which the clean tone passes at its sample 2 (about
    // 3105).
    const std::size_t in = onset(sent, 0, 3000);
    // Searching from in means out can't be smaller, so the unsigned subtraction below can't wrap.
    const std::size_t out = onset(received, in, 3000);
    if (in >= sent.size() || out >= received.size()) {
      std::fprintf(stderr, "the tone did not come through\n");
      status = 1;
    } else {
      // 48 samples make a millisecond: a distance of 1920 is 40 ms.
      const double ms = static_cast<double>(out - in) / 48.0;
      std::printf("engine delay, microphone to far call: %.1f ms (%s 60 ms)\n", ms, ms <= 60 ? "within" : "over");
    }
    lw::testing::CaptureCallSend(pa.get(), 1, false);
    lw::testing::CaptureCallReceived(pb.get(), 2, false);
    close(call);
    pa->ReleaseCall(1);
    pb->ReleaseCall(2);
  }

  // Load: every A leg hears the microphone's tone (conference), every B leg
  // sends silence; both are encoded and protected all the same.
  lw::testing::FeedMicrophoneSine(1000, 8000);
  pa->Conference();
  const long rssBefore = residentKb();
  std::vector<Call> all(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    // Both legs share a handle, each in its own factory. Counting from 100 keeps clear of 1 and 2
    // above.
    if (!connect(fa.get(), fb.get(), 100 + i, 100 + i, all[static_cast<std::size_t>(i)])) {
      std::fprintf(stderr, "call %d did not connect\n", i);
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rssAfter = residentKb();
  uint64_t receivedBefore = 0;
  // Asking every leg for statistics costs CPU itself, so it is done before the CPU reading here
  // and after it at the end.
  for (auto& call : all) receivedBefore += packetsReceived(call.a.pc.get()) + packetsReceived(call.b.pc.get());
  const auto threadsStart = threadCpu();
  const double cpuStart = processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = processCpuSeconds() - cpuStart;
  // The measured time is used because a sleep may run over the seconds asked for.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  uint64_t received = 0;
  for (auto& call : all) received += packetsReceived(call.a.pc.get()) + packetsReceived(call.b.pc.get());
  const auto threadsEnd = threadCpu();
  const double cores = cpu / wall;
  std::printf("%d %s G.711 calls (%d legs), %.1f s: %.2f s CPU\n", calls, gSecure ? "SDES-SRTP" : "plain RTP", 2 * calls,
              wall, cpu);
  for (const auto& [name, end] : threadsEnd) {
    // A thread that began during the interval has no earlier entry and counts from zero.
    auto start = threadsStart.find(name);
    const double used = end - (start == threadsStart.end() ? 0 : start->second);
    // Threads below a hundredth of a core, 0.1 s in 10 s, are left out.
    if (used / wall >= 0.01) std::printf("  thread %-16s %.3f cores\n", name.c_str(), used / wall);
  }
  std::printf("  per call: %.3f%% of a core, %.1f KiB resident\n", 100.0 * cores / calls,
              static_cast<double>(rssAfter - rssBefore) / calls);
  std::printf("  all calls: %.3f cores (%s one core)\n", cores, cores < 1 ? "under" : "over");
  // Short of 50 per leg and second means the clock fell behind.
  std::printf("  packets received per leg and second: %.1f (50 expected)\n",
              static_cast<double>(received - receivedBefore) / (2.0 * calls * wall));
  // The figures are still printed, but a run without a single packet ends with a failure status.
  if (received == 0) status = 1;

  // Connections go first, then the factories, and the library last, once nothing refers to it.
  for (auto& call : all) close(call);
  fa->Terminate();
  fb->Terminate();
  pa = nullptr;
  pb = nullptr;
  fa = nullptr;
  fb = nullptr;
  lw::LibWebRTC::Terminate();
  lw::LibWebRTC::Terminate();
  return status;
}
