#include "support/LoopbackCall.h"

#include <algorithm>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "orvane_media_testing.h"
#include "rtc_media_constraints.h"
#include "rtc_media_stats.h"
#include "support/AudioHelpers.h"

namespace lw = libwebrtc;

namespace orvane::mediatest {

namespace {
// Bounds each single wait, not a test as a whole.
constexpr auto kWatchdog = std::chrono::seconds(10);

// Turns a pair of callbacks into one blocking call. The callback shares ownership of the promise,
// so one that runs after the timeout still finds it alive. The result's text is the SDP on success
// and the error otherwise, which is why the assertions further down print sdp when ok is false.
template <typename Start>
SdpResult await(Start start) {
  auto promise = std::make_shared<std::promise<SdpResult>>();
  auto future = promise->get_future();
  start([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  if (future.wait_for(kWatchdog) != std::future_status::ready) return {false, "no callable ran"};
  return future.get();
}

lw::scoped_refptr<lw::RTCMediaConstraints> audioOnly() {
  auto c = lw::RTCMediaConstraints::Create();
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveAudio, "true");
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveVideo, "false");
  return c;
}
} // namespace

// ---- events ------------------------------------------------------------------

void CallEvents::OnIceGatheringState(int32_t state) {
  std::lock_guard lock(mutex_);
  // Completed gatherings are counted rather than flagged, so that a restart can wait for the
  // second one.
  if (state == 2) ++gathered_;
  changed_.notify_all();
}

void CallEvents::OnIceConnectionState(int32_t state) {
  std::lock_guard lock(mutex_);
  connection_ = state;
  // The whole history is kept, so a state that lasted a moment is still found by a later wait.
  connectionStates_.push_back(state);
  changed_.notify_all();
}

void CallEvents::OnIceCandidate(lw::scoped_refptr<lw::IceCandidate> candidate) {
  std::lock_guard lock(mutex_);
  candidates_.push_back(candidate->Text().std_string());
}

void CallEvents::OnFirstPacketReceived() {
  std::lock_guard lock(mutex_);
  ++firstPackets_;
  changed_.notify_all();
}

void CallEvents::OnDtmfReceived(int32_t tone) {
  std::lock_guard lock(mutex_);
  dtmf_.push_back(tone);
  changed_.notify_all();
}

bool CallEvents::wait(const std::function<bool()>& done) {
  // The condition runs with mutex_ held, so it has to read the fields directly; a getter such as
  // dtmf() would lock the mutex again and deadlock. Returns false when the time runs out first.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWatchdog, done);
}

bool CallEvents::waitGathered(int times) {
  return wait([this, times] { return gathered_ >= times; });
}
bool CallEvents::waitConnectionState(int state, int times) {
  return wait([this, state, times] {
    // Counts from the start of the log, so a state reached before this call counts too; times = 2
    // waits for its second appearance.
    return std::count(connectionStates_.begin(), connectionStates_.end(), state) >= times;
  });
}
std::vector<int> CallEvents::connectionStates() const {
  std::lock_guard lock(mutex_);
  return connectionStates_;
}
bool CallEvents::waitDtmf(std::size_t count) {
  return wait([this, count] { return dtmf_.size() >= count; });
}
bool CallEvents::waitFirstPacket() {
  return wait([this] { return firstPackets_ > 0; });
}

int CallEvents::firstPackets() const {
  std::lock_guard lock(mutex_);
  return firstPackets_;
}
std::vector<int> CallEvents::dtmf() const {
  std::lock_guard lock(mutex_);
  return dtmf_;
}
std::vector<std::string> CallEvents::candidates() const {
  std::lock_guard lock(mutex_);
  return candidates_;
}
int CallEvents::connectionState() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

int CallSide::loopbackPort(int component) const {
  // "candidate:<f> <component> udp <priority> 127.0.0.1 <port> typ host ..."
  const std::regex pattern("candidate:\\S+ " + std::to_string(component) + " udp \\d+ 127\\.0\\.0\\.1 (\\d+) ");
  for (const auto& text : events.candidates()) {
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return std::stoi(m[1]);
  }
  return 0;
}

std::string CallSide::loopbackNetworkId() const {
  // Reads the id from the RTP candidate; the pattern also accepts an empty id, so an empty result
  // does not prove that no candidate matched.
  const std::regex pattern("candidate:\\S+ 1 udp \\d+ 127\\.0\\.0\\.1 \\d+ .* network-id (\\S*)");
  for (const auto& text : events.candidates()) {
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return m[1];
  }
  return {};
}

// ---- operations ----------------------------------------------------------------

SdpResult createOffer(lw::RTCPeerConnection* pc, bool iceRestart) {
  auto constraints = audioOnly();
  if (iceRestart) constraints->Add(lw::RTCMediaConstraints::kIceRestart, "true");
  // Capturing by reference is fine for this outer lambda, which await() runs before it returns;
  // the callbacks inside outlive that and so copy finish.
  return await([&](auto finish) {
    pc->CreateOffer([finish](const portable::string& sdp, const portable::string&) { finish(true, sdp); },
                    [finish](const portable::string& e) { finish(false, e); }, constraints);
  });
}

SdpResult createAnswer(lw::RTCPeerConnection* pc) {
  return await([&](auto finish) {
    pc->CreateAnswer([finish](const portable::string& sdp, const portable::string&) { finish(true, sdp); },
                     [finish](const portable::string& e) { finish(false, e); }, audioOnly());
  });
}

SdpResult setLocal(lw::RTCPeerConnection* pc, const std::string& sdp, const char* type) {
  return await([&](auto finish) {
    pc->SetLocalDescription(sdp, type, [finish] { finish(true, ""); },
                            [finish](const portable::string& e) { finish(false, e); });
  });
}

SdpResult setRemote(lw::RTCPeerConnection* pc, const std::string& sdp, const char* type) {
  return await([&](auto finish) {
    pc->SetRemoteDescription(sdp, type, [finish] { finish(true, ""); },
                             [finish](const portable::string& e) { finish(false, e); });
  });
}

// Groups the members by report type. Two reports of one type share a map, where the later value
// replaces the earlier. A failed request and a timeout both give an empty result.
Stats getStats(lw::RTCPeerConnection* pc) {
  auto promise = std::make_shared<std::promise<Stats>>();
  auto future = promise->get_future();
  pc->GetStats(
      [promise](const portable::vector<lw::scoped_refptr<lw::MediaRTCStats>>& reports) {
        Stats out;
        for (std::size_t i = 0; i < reports.size(); ++i) {
          auto& members = out[reports[i]->Type().std_string()];
          const auto list = reports[i]->Members();
          for (std::size_t m = 0; m < list.size(); ++m) {
            // An undefined member is kept with empty text, which statNumber() reads as 0.
            members[list[m]->Name().std_string()] = list[m]->IsDefined() ? list[m]->ValueText().std_string() : "";
          }
        }
        promise->set_value(std::move(out));
      },
      [promise](const portable::string&) { promise->set_value({}); });
  if (future.wait_for(kWatchdog) != std::future_status::ready) return {};
  return future.get();
}

// A missing type, a missing member and an empty value all give 0, so 0 alone does not show that
// the statistic exists. Other text has to begin with a number, or std::stoull throws.
uint64_t statNumber(const Stats& stats, const std::string& type, const std::string& member) {
  auto t = stats.find(type);
  if (t == stats.end()) return 0;
  auto m = t->second.find(member);
  if (m == t->second.end() || m->second.empty()) return 0;
  return std::stoull(m->second);
}

// ---- the call ------------------------------------------------------------------

void LoopbackCall::SetUp() {
  for (CallSide* side : {&a, &b}) {
    // Initialized once per side, which the two Terminate() calls in TearDown() balance.
    ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
    side->factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    ASSERT_TRUE(side->factory);
    side->player = side->factory->CreateAudioPlayer();
  }
  a.handle = 11;
  b.handle = 22;
  // A's call hears the microphone; B's is not connected to it and sends silence.
  a.player->SelectCall(a.handle);
  // waitTone() measures at 1000 Hz, so this frequency and that one have to change together.
  lw::testing::FeedMicrophoneSine(1000, 10000);
}

void LoopbackCall::TearDown() {
  for (CallSide* side : {&a, &b}) {
    // Both observers are the side's own events object, so they are detached before the connection
    // is closed and the references dropped. The checks allow for a test that failed before
    // everything was created.
    if (side->transceiver) side->transceiver->Receiver()->SetObserver(nullptr);
    if (side->pc) {
      side->pc->RegisterObserver(nullptr);
      side->pc->Close();
    }
    side->pc = nullptr;
    side->transceiver = nullptr;
    side->player = nullptr;
    if (side->factory) side->factory->Terminate();
    side->factory = nullptr;
  }
  lw::testing::ClearMicrophoneFeed();
  for (int i = 0; i < 2; ++i) lw::LibWebRTC::Terminate();
}

void LoopbackCall::makeCall(int32_t srtpMode, bool aes32) {
  for (CallSide* side : {&a, &b}) {
    lw::PeerConnectionConfig config;
    config.srtpMode = srtpMode;
    config.aes128Sha1_32Allowed = aes32;
    config.participantHandle = side->handle;
    // The test's hook runs last and can override any field set above; it is called once for each
    // side.
    if (configure) configure(config);
    side->pc = side->factory->CreatePeerConnection(config, lw::RTCMediaConstraints::Create());
    ASSERT_TRUE(side->pc && side->pc->IsInitialized());
    side->pc->RegisterObserver(&side->events);
    side->track = side->factory->CreateAudioTrack(side->factory->CreateAudioSource(true, true), "orvaneAudio");
  }
}

// Rewrites a local description into what the other side is given: ports and addresses become the
// loopback ones, and ICE attributes stay or go by the test's mode. The side must have gathered
// first, because the ports come from its candidates.
std::string LoopbackCall::toWire(const std::string& sdp, const CallSide& side) const {
  const int rtp = side.loopbackPort(1);
  const int rtcp = side.loopbackPort(2);
  EXPECT_NE(rtp, 0) << "no loopback candidate";
  std::istringstream in(sdp);
  std::string line;
  std::string out;
  std::string ufrag;
  bool listed = false;  // later descriptions list their candidates themselves
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A forced pair keeps just the ufrag line; full ICE keeps every ICE attribute and rtcp-mux.
    // Without either, the checks below drop them all.
    const bool keep = (forcedPair && line.starts_with("a=ice-ufrag")) ||
                      (ice && (line.starts_with("a=ice-") || line == "a=rtcp-mux"));
    // Skips the 12 characters of "a=ice-ufrag:". The value is needed below to pick the candidates
    // of this gathering.
    if (line.starts_with("a=ice-ufrag:")) ufrag = line.substr(12);
    if (ice && line.starts_with("a=candidate")) {
      // Set even when the candidate is filtered out, so that the fallback at the end does not add
      // to a description that has its own list.
      listed = true;
      if (line.find(" 127.0.0.1 ") != std::string::npos && line.find(" typ " + wireCandidateType) != std::string::npos) {
        out += line + "\r\n";
      }
      continue;
    }
    if (!keep && (line.starts_with("a=ice-") || line.starts_with("a=candidate") || line == "a=rtcp-mux")) continue;
    if (line.starts_with("m=audio ")) {
      // Replaces just the port, so "m=audio 9 RTP/AVP 0" with RTP port 40000 becomes "m=audio
      // 40000 RTP/AVP 0".
      line = std::regex_replace(line, std::regex("^m=audio \\d+"), "m=audio " + std::to_string(rtp));
    } else if (line.starts_with("c=")) {
      line = "c=IN IP4 127.0.0.1";
    } else if (line.starts_with("a=rtcp:")) {
      line = "a=rtcp:" + std::to_string(rtcp) + " IN IP4 127.0.0.1";
    }
    out += line + "\r\n";
  }
  // The description held no candidates, so they are taken from the events. Those are never cleared
  // and may span several gatherings; matching the ufrag leaves out the ones from before a restart.
  if (ice && !listed) {
    for (const auto& text : side.events.candidates()) {
      if (text.find(" 127.0.0.1 ") == std::string::npos || text.find(" ufrag " + ufrag + " ") == std::string::npos ||
          text.find(" typ " + wireCandidateType) == std::string::npos) {
        continue;
      }
      // Cuts the text from " generation" on, which also removes the ufrag and network id; text
      // without that word is kept whole.
      out += "a=" + text.substr(0, text.find(" generation")) + "\r\n";
    }
  }
  return out;
}

// Gives one side a candidate for each component that carries the other side's port but its own
// network id. Does nothing unless the test forces the pair.
void LoopbackCall::addSyntheticCandidates(CallSide& to, const CallSide& from) {
  if (!forcedPair) return;
  for (int component = 1; component <= 2; ++component) {
    const std::string text = "candidate:orvane_no_ice " + std::to_string(component) + " UDP 555 127.0.0.1 " +
                             std::to_string(from.loopbackPort(component)) + " typ host ufrag x network-id " +
                             to.loopbackNetworkId();
    to.pc->AddCandidate("0", 0, text);
  }
}

void LoopbackCall::connect() {
  // A creates its transceiver itself and can observe the receiver before any offer. B's is fetched
  // once the offer is applied.
  a.transceiver = a.pc->AddTransceiver(a.track, lw::RTCRtpTransceiverInit::Create(0, {}, {}));
  ASSERT_TRUE(a.transceiver);
  a.transceiver->Receiver()->SetObserver(&a.events);
  if (!codecLetters.empty()) a.transceiver->ApplyCodecLetters(a.factory, codecLetters.c_str(), 1);
  ASSERT_TRUE(b.pc->AddTrack(b.track, {}));

  auto offer = createOffer(a.pc.get());
  ASSERT_TRUE(offer.ok) << offer.sdp;
  if (rewriteOffer) offer.sdp = rewriteOffer(offer.sdp);
  auto done = setLocal(a.pc.get(), offer.sdp, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  // toWire() reads the ports from the candidates, so gathering has to finish first.
  ASSERT_TRUE(a.events.waitGathered());
  a.wire = toWire(offer.sdp, a);

  done = setRemote(b.pc.get(), a.wire, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  auto transceivers = b.pc->Transceivers();
  // B's own track and the offered line have to share one transceiver; a second would mean they
  // were not matched.
  ASSERT_EQ(transceivers.size(), 1u);
  b.transceiver = transceivers[0];
  b.transceiver->Receiver()->SetObserver(&b.events);
  if (!codecLetters.empty()) b.transceiver->ApplyCodecLetters(b.factory, codecLetters.c_str(), 1);
  auto answer = createAnswer(b.pc.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  done = setLocal(b.pc.get(), answer.sdp, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
  ASSERT_TRUE(b.events.waitGathered());
  b.wire = toWire(answer.sdp, b);
  // Changes just what A receives; B has already applied its untouched answer.
  if (tamperAnswer) b.wire = tamperAnswer(b.wire);

  done = setRemote(a.pc.get(), b.wire, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
  // Added last, when both sides hold a local and a remote description.
  addSyntheticCandidates(a, b);
  addSyntheticCandidates(b, a);
}

// Renegotiates an existing call with every direction attribute in the offer replaced by the given
// one. There is no wait for gathering: toWire() takes its ports from the candidates that connect()
// waited for.
void LoopbackCall::reoffer(const std::string& direction) {
  auto offer = createOffer(a.pc.get());
  ASSERT_TRUE(offer.ok) << offer.sdp;
  if (rewriteOffer) offer.sdp = rewriteOffer(offer.sdp);
  offer.sdp = std::regex_replace(offer.sdp, std::regex("a=(sendrecv|sendonly|recvonly|inactive)"), "a=" + direction);
  auto done = setLocal(a.pc.get(), offer.sdp, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  a.wire = toWire(offer.sdp, a);
  done = setRemote(b.pc.get(), a.wire, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  auto answer = createAnswer(b.pc.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  done = setLocal(b.pc.get(), answer.sdp, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
  b.wire = toWire(answer.sdp, b);
  done = setRemote(a.pc.get(), b.wire, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
}

void LoopbackCall::restartIce() {
  auto offer = createOffer(a.pc.get(), true);
  ASSERT_TRUE(offer.ok) << offer.sdp;
  auto done = setLocal(a.pc.get(), offer.sdp, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  // The count includes the gathering from connect(), so 2 means that the restart's own has
  // finished. Otherwise toWire() could miss candidates with the new ufrag.
  ASSERT_TRUE(a.events.waitGathered(2));
  a.wire = toWire(offer.sdp, a);
  done = setRemote(b.pc.get(), a.wire, "offer");
  ASSERT_TRUE(done.ok) << done.sdp;
  auto answer = createAnswer(b.pc.get());
  ASSERT_TRUE(answer.ok) << answer.sdp;
  done = setLocal(b.pc.get(), answer.sdp, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
  b.wire = toWire(answer.sdp, b);
  done = setRemote(a.pc.get(), b.wire, "answer");
  ASSERT_TRUE(done.ok) << done.sdp;
}

// Polls the received audio until the tone is there, or until it is gone, and returns false if that
// does not happen in time.
bool LoopbackCall::waitTone(CallSide& side, bool present) {
  constexpr std::size_t kWindow = 48000 / 5;  // 200 ms
  std::vector<int16_t> pcm;
  lw::testing::CaptureCallReceived(side.player.get(), side.handle, true);
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto more = lw::testing::TakeCallReceivedPcm(side.player.get(), side.handle);
    pcm.insert(pcm.end(), more.begin(), more.end());
    // Nothing is judged before a full 200 ms has arrived, so an empty capture does not pass for
    // silence.
    if (pcm.size() < kWindow) continue;
    // Looks at the latest 9600 samples, so older audio stops counting once the tone starts or
    // ends.
    const int16_t* last = pcm.data() + pcm.size() - kWindow;
    const double power = tonePower(last, kWindow, 48000, 1000);
    // The two limits lie far apart on purpose: a power of 0.001 counts as neither present nor
    // absent, and polling goes on.
    found = present ? power > 0.01 : power < 1e-4;
  }
  lw::testing::CaptureCallReceived(side.player.get(), side.handle, false);
  return found;
}

} // namespace orvane::mediatest
