/*
 * Runs the offer/answer state machine of a peer connection. Descriptions are built from, and
 * checked against, a list of entries that tie transceivers to media lines; an offer stays pending
 * until its answer lets applyPairs configure the lines and commitStable make the pair current. One
 * mutex guards the entries, the state and the descriptions, while results and observer calls are
 * posted to the signalling queue. Line events come in through the same queue. Sections are matched
 * by position, so a line both sides have agreed on keeps its place, and a rollback takes off only
 * the others.
 */
#include "pc/PeerConnectionCore.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "dtls/DtlsFingerprint.h"
#include "dtls/DtlsIdentity.h"
#include "pc/CodecTable.h"
#include "pc/LocalIceCandidate.h"
#include "pc/StatsReportObject.h"
#include "runtime/Log.h"
#include "../sdp/CryptoAttribute.h"
#include "../sdp/RtcpAttribute.h"
#include "../sdp/Rtpmap.h"
#include "../sdp/SdpReader.h"
#include "../sdp/SdpWriter.h"

namespace libwebrtc::pc {
namespace {

constexpr const char* kClosed = "peer connection closed";
constexpr const char* kNoCertificate = "DTLS-SRTP certificate could not be made";

// getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
// filled.
std::vector<uint8_t> randomBytes(std::size_t count) {
  std::vector<uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(out.data() + done, count - done, 0);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return out;
}

// One random byte makes one character: the mask keeps its low 6 bits, 0 to 63, and the table has
// 64 characters, so all are equally likely. A byte of 200 gives 200 & 63 = 8, the letter I.
std::string randomText(std::size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (uint8_t b : randomBytes(length)) out += kChars[b & 63];
  return out;
}

// At 6 random bits a character, the ufrag has 48 bits and the password 144, above the 24 and 128
// that ICE demands.
IceCredentials freshCredentials() { return {randomText(8), randomText(24)}; }

std::string newKey() { return sdp::CryptoAttribute::inlineKey(randomBytes(sdp::CryptoAttribute::kKeySaltSize)); }

// Only the exact text "true" counts; null constraints, a missing key and any other value read as
// false.
bool isTrue(const scoped_refptr<RTCMediaConstraints>& constraints, const char* key) {
  portable::string value;
  return constraints && constraints->Find(key, value) && value.view() == "true";
}

// The protocols an offered section may name and still be accepted. The answer repeats the offered
// name, so the RTP/AVPF forms pass although our own offers do not use them.
bool knownProtocol(const std::string& p) {
  return p == "RTP/AVP" || p == "RTP/SAVP" || p == "RTP/AVPF" || p == "RTP/SAVPF" || p == "UDP/TLS/RTP/SAVP" ||
         p == "UDP/TLS/RTP/SAVPF";
}

// SAVP is also the beginning of SAVPF, so this one search finds all four secure names of
// knownProtocol, while RTP/AVP and RTP/AVPF do not contain it.
bool secureProtocol(const std::string& p) { return p.find("SAVP") != std::string::npos; }

const char* stateName(int32_t state) {
  switch (state) {
    case kSignalingStable: return "stable";
    case kSignalingHaveLocalOffer: return "have-local-offer";
    case kSignalingHaveRemoteOffer: return "have-remote-offer";
    case kSignalingClosed: return "closed";
    default: return "unknown";
  }
}

bool sends(sdp::Direction d) { return d == sdp::Direction::kSendRecv || d == sdp::Direction::kSendOnly; }
bool receives(sdp::Direction d) { return d == sdp::Direction::kSendRecv || d == sdp::Direction::kRecvOnly; }
// Counterpart of sends and receives: directions are taken apart, combined flag by flag and put
// together here. No track to send with and a peer that sends gives false and true, so recvonly.
sdp::Direction makeDirection(bool send, bool receive) {
  if (send && receive) return sdp::Direction::kSendRecv;
  if (send) return sdp::Direction::kSendOnly;
  if (receive) return sdp::Direction::kRecvOnly;
  return sdp::Direction::kInactive;
}

// Attribute of the media section, else of the session.
std::optional<std::string> iceValue(const sdp::SessionDescription& d, const sdp::MediaSection& m, const char* name) {
  if (auto v = m.value(name)) return v;
  return d.value(name);
}

// Tells that a fingerprint line is present, even one that cannot be read. Callers set this against
// fingerprintOf to find a section that has fingerprints but none that is usable.
bool hasFingerprint(const sdp::SessionDescription& d, const sdp::MediaSection& m) {
  return m.has("fingerprint") || d.has("fingerprint");
}

// The first fingerprint we can check the peer's certificate against.
std::optional<dtls::DtlsFingerprint> fingerprintOf(const sdp::SessionDescription& d, const sdp::MediaSection& m) {
  auto values = m.values("fingerprint");
  // The session's lines count only when the section has none at all: a section whose own
  // fingerprints are unreadable does not fall back to them.
  if (values.empty()) values = d.values("fingerprint");
  for (const auto& v : values) {
    if (auto f = dtls::DtlsFingerprint::parse(v)) return f;
  }
  return std::nullopt;
}

// a=setup of the section or the session; RFC 4145 makes a missing one "active".
std::string setupOf(const sdp::SessionDescription& d, const sdp::MediaSection& m) {
  return iceValue(d, m, "setup").value_or("active");
}

// The codecs of a section: its formats with their rtpmaps (static 0 and 8 may go without).
std::vector<Codec> sectionCodecs(const sdp::MediaSection& m) {
  std::vector<Codec> out;
  std::vector<sdp::Rtpmap> maps;
  for (const auto& v : m.values("rtpmap")) {
    if (auto map = sdp::Rtpmap::parse(v)) maps.push_back(*map);
  }
  // The order of the formats is kept, because it is the writer's order of preference.
  for (const auto& f : m.formats) {
    int pt = -1;
    try {
      // stoi stops at the first character that is no digit: "96x" gives 96 with used = 2 against a
      // size of 3, and is skipped. Text without a number, or with one too large for an int, throws
      // and is skipped as well.
      std::size_t used = 0;
      pt = std::stoi(f, &used);
      if (used != f.size() || pt < 0 || pt > 127) continue;
    } catch (...) {
      continue;
    }
    auto map = std::find_if(maps.begin(), maps.end(), [&](const sdp::Rtpmap& r) { return r.payloadType == pt; });
    // A map in the section goes before the static meaning of 0 and 8. Any other format without a
    // readable map is left out, since nothing says which codec it is.
    if (map != maps.end()) out.push_back({pt, map->name, map->clockRate, map->channels});
    else if (pt == 0) out.push_back({0, "PCMU", 8000});
    else if (pt == 8) out.push_back({8, "PCMA", 8000});
  }
  return out;
}

// Lines that do not parse are left out, so that one unknown line does not spoil the usable ones
// beside it; cryptoProblem is the strict counterpart.
std::vector<sdp::CryptoAttribute> cryptoLines(const sdp::MediaSection& m) {
  std::vector<sdp::CryptoAttribute> out;
  for (const auto& v : m.values("crypto")) {
    if (auto c = sdp::CryptoAttribute::parse(v)) out.push_back(*c);
  }
  return out;
}

// A problem of any crypto line of the section, for descriptions whose every line must work.
std::string cryptoProblem(const sdp::MediaSection& m, std::size_t index) {
  for (const auto& v : m.values("crypto")) {
    auto c = sdp::CryptoAttribute::parse(v);
    if (!c) return "media line " + std::to_string(index) + ": malformed crypto line";
    if (auto problem = c->keyProblem(); !problem.empty()) return "media line " + std::to_string(index) + ": " + problem;
  }
  return {};
}

// Telephone events only interrupt other audio, so a selection made of nothing else cannot carry a
// line.
bool hasMediaCodec(const std::vector<CodecSpec>& specs) {
  return std::any_of(specs.begin(), specs.end(), [](const CodecSpec& s) { return !CodecTable::isTelephoneEvent(s.codec); });
}

uint64_t nowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

} // namespace

// The callables of one operation; the failure runs when the success never got
// to run, also when the signalling thread dropped the task.
struct PeerConnectionCore::Pending {
  explicit Pending(Failure f) : failure(std::move(f)) {}
  ~Pending() { failOnce(kClosed); }
  // exchange returns the value from before, so the first caller sees false and goes ahead, and
  // later ones are turned away, even when success and failure race on two threads.
  bool claim() { return !done.exchange(true); }
  void failOnce(const std::string& reason) {
    if (claim() && failure) failure(reason);
  }
  Failure failure;
  std::atomic<bool> done{false};
};

// One transceiver and, once placed, its media line. An empty mline means that the entry still
// waits for a place in an offer of either side. Entries are not kept in line order, so a position
// has to be looked up with entryAt.
struct PeerConnectionCore::Entry {
  // Line events carry this id rather than a pointer, because the entry may be erased before the
  // event's task runs.
  uint64_t id = 0;
  std::string kind;
  scoped_refptr<RtpTransceiver> transceiver;  // null for a line the engine cannot use
  std::optional<std::size_t> mline;
  std::string mid;
  // Set for entries made by addTrack; a remote offer prefers them to those of addTransceiver when
  // it looks for a waiting entry.
  bool fromAddTrack = false;
  std::unique_ptr<MediaLine> line;
  // True once a local description has carried the line. Until then it is described with
  // placeholder addresses, and a changed remote ufrag does not count as an ICE restart.
  bool localApplied = false;
  bool rejected = false;
  bool retired = false;  // its line went to another transceiver; erased soon
  // Set when gathering was asked for and kept until the line is closed, so later descriptions do
  // not ask again except on an ICE restart. The flag gathering, by contrast, is on only while
  // completion is outstanding.
  bool gathered = false;
  bool gathering = false;
  std::optional<IceCredentials> ice;  // what the next description writes
  std::string remoteUfrag;            // of the last applied remote description
  // Made at first use and repeated in later descriptions, so that a re-offer does not change the
  // keys by itself. The two offered suites have a key each.
  std::string offerKey80, offerKey32, answerKey;
  std::string lastProtocol;  // for lines of kinds the engine has no codec for
  std::vector<std::string> lastFormats;
  int connectionState = kIceConnectionNew;
  // Our DTLS role in the applied pair; a re-offer keeps it (RFC 8842 5.5).
  std::optional<bool> dtlsClient;
};

// Turns what a media line reports into tasks on the signalling queue, so that a line may report
// even from inside a call made under the core's lock. The pointer to the core is weak: the core
// owns the line, and a strong one would keep both alive. Events that arrive after the core is gone
// are dropped.
class PeerConnectionCore::LineEvents : public MediaLineEvents {
 public:
  LineEvents(std::weak_ptr<PeerConnectionCore> core, std::shared_ptr<runtime::TaskQueue> queue, uint64_t id)
      : core_(std::move(core)), queue_(std::move(queue)), id_(id) {}

  void onLocalCandidate(const std::string& text) override {
    post([id = id_, text](PeerConnectionCore& c) { c.onCandidate(id, text); });
  }
  void onGatheringComplete() override {
    post([id = id_](PeerConnectionCore& c) { c.onGatheringComplete(id); });
  }
  // Carries no entry id: the observer gets the pair as reported, and onPairChanged checks only
  // that the connection is still open.
  void onCandidatePairChanged(const std::string& local, const std::string& remote, int component) override {
    post([local, remote, component](PeerConnectionCore& c) { c.onPairChanged(local, remote, component); });
  }
  void onConnectionState(int state) override {
    post([id = id_, state](PeerConnectionCore& c) { c.onConnectionState(id, state); });
  }
  void onFirstPacket() override {
    post([id = id_](PeerConnectionCore& c) { c.onFirstPacket(id); });
  }
  void onDtmf(int event) override {
    post([id = id_, event](PeerConnectionCore& c) { c.onDtmf(id, event); });
  }
  void onMediaFailed(const std::string& reason) override {
    post([id = id_, reason](PeerConnectionCore& c) { c.onMediaFailed(id, reason); });
  }

 private:
  template <typename Fn>
  void post(Fn fn) {
    // The task captures the weak pointer and not this object, which may be deleted together with
    // its line before the task runs.
    queue_->post([weak = core_, fn = std::move(fn)] {
      if (auto core = weak.lock()) fn(*core);
    });
  }

  const std::weak_ptr<PeerConnectionCore> core_;
  const std::shared_ptr<runtime::TaskQueue> queue_;
  const uint64_t id_;
};

// Holds the lock; log lines made under it go out once it is released, so
// that no engine lock is held while the handler runs.
class PeerConnectionCore::Locked {
 public:
  explicit Locked(const PeerConnectionCore& core) : core_(core) { core_.mutex_.lock(); }
  ~Locked() {
    // Taken out while the lock is still held, since logs_ is guarded by it; the loop below then
    // works on a local list.
    auto lines = std::exchange(core_.logs_, {});
    core_.mutex_.unlock();
    for (const auto& [severity, text] : lines) runtime::log(severity, text);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  const PeerConnectionCore& core_;
};

// Call it only while a Locked is alive: logs_ needs the lock, and the destructor of Locked is what
// sends the lines out.
void PeerConnectionCore::logLater(LogSeverityType severity, std::string text) {
  logs_.emplace_back(severity, std::move(text));
}

PeerConnectionCore::PeerConnectionCore(const PeerConnectionConfig& config,
                                       std::shared_ptr<runtime::TaskQueue> signalling,
                                       std::shared_ptr<MediaLineFactory> lines)
    : config_(config), signalling_(std::move(signalling)), lineFactory_(std::move(lines)) {
  // A positive 62-bit number, as RFC 3264 suggests for the session id.
  uint64_t id = 0;
  for (uint8_t b : randomBytes(8)) id = (id << 8) | b;
  // Dropping 2 of the 64 bits leaves a number that fits a signed 64-bit integer, and setting the
  // lowest bit rules out zero: eight zero bytes give "1".
  sessionId_ = std::to_string((id >> 2) | 1);

}

// The lines are closed before the callback runs. The callback is swapped out under the lock and
// called without it, so it may take its time or take locks of its own.
PeerConnectionCore::~PeerConnectionCore() {
  close();
  std::function<void()> destroyed;
  {
    std::lock_guard lock(mutex_);
    destroyed.swap(destroyed_);
  }
  if (destroyed) destroyed();
}

// There is one slot, so a later function replaces an earlier one.
void PeerConnectionCore::onDestroyed(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  destroyed_ = std::move(fn);
}

void PeerConnectionCore::registerObserver(RTCPeerConnectionObserver* observer) { observer_.set(observer); }

bool PeerConnectionCore::initialized() const {
  Locked lock(*this);
  return !closed_ && signalling_->running();
}

// Posts the result of an operation that went well. The task holds the core alive and looks at
// closed_ only when it runs, so a close that came in between turns the success into a failure. The
// lock is released before the callable runs, because the callable may call back into this
// connection.
void PeerConnectionCore::settle(const std::shared_ptr<Pending>& pending, std::function<void()> success) {
  auto task = [self = shared_from_this(), pending, success = std::move(success)] {
    bool closed;
    {
      std::lock_guard lock(self->mutex_);
      closed = self->closed_;
    }
    if (closed) pending->failOnce(kClosed);
    else if (pending->claim()) success();
  };
  // A stopped engine cannot run it later: the pending failure then runs as the task goes.
  signalling_->post(std::move(task));
}

// Reports through a task with a Pending of its own, so that the reason is not delivered in the
// middle of the failing call. If the queue drops the task, the destructor of that Pending still
// runs the failure, with the closed text.
void PeerConnectionCore::fail(Failure failure, const std::string& reason) {
  auto pending = std::make_shared<Pending>(std::move(failure));
  signalling_->post([pending, reason] { pending->failOnce(reason); });
}

// Posts instead of calling, so it may be used with the lock held, as setState does. closed_ is
// checked when the task runs, which drops events still queued at the time of a close. The lock is
// let go before the observer is called, since it may call back in.
void PeerConnectionCore::notify(std::function<void(RTCPeerConnectionObserver*)> fn) {
  signalling_->post([weak = weak_from_this(), fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->closed_) return;
    }
    self->observer_.call([&](RTCPeerConnectionObserver* o) { fn(o); });
  });
}

// Needs the lock. Only a real change is posted: a second remote offer in have-remote-offer tells
// the observer nothing new. A renegotiation request that was held back during an exchange follows
// the change to stable, and clearing the flag makes it go out once.
void PeerConnectionCore::setState(int32_t state) {
  if (state == state_) return;
  state_ = state;
  notify([state](RTCPeerConnectionObserver* o) { o->OnSignalingState(state); });
  if (state == kSignalingStable && renegotiationWanted_) {
    renegotiationWanted_ = false;
    notify([](RTCPeerConnectionObserver* o) { o->OnRenegotiationNeeded(); });
  }
}

// ---- offers and answers ----------------------------------------------------

std::string PeerConnectionCore::protocol() const {
  // Mode 1 is keyed by crypto lines and mode 2 by a DTLS fingerprint; any other value offers plain
  // RTP.
  return config_.srtpMode == 1 ? "RTP/SAVP" : config_.srtpMode == 2 ? "UDP/TLS/RTP/SAVP" : "RTP/AVP";
}

// The certificate is made at first need and then kept, so every description gives the same
// fingerprint, which applyLocal insists on. After a failure identity_ is still empty and the next
// call tries again.
std::string PeerConnectionCore::ensureIdentity() {
  if (!identity_) identity_ = dtls::DtlsIdentity::create();
  return identity_ ? std::string() : kNoCertificate;
}

uint64_t PeerConnectionCore::nextVersion() {
  // Above every earlier version and above what the system writes into its
  // own re-offers, which count up from ours.
  version_ = std::max(version_ + 1, nowMicros());
  return version_;
}

void PeerConnectionCore::writeTransport(sdp::MediaSection& m, Entry& e, bool placeholder) {
  LineAddresses a;
  if (!placeholder && e.line) a = e.line->defaultAddresses();
  if (placeholder || !a.known()) {
    m.port = 9;
    m.connection = sdp::Connection{"IN", "IP4", "0.0.0.0"};
    m.add("rtcp", "9 IN IP4 0.0.0.0");
    return;
  }
  m.port = a.rtpPort;
  m.connection = sdp::Connection{"IN", a.addrType, a.rtpAddress};
  // A line without an RTCP port of its own uses the port above RTP, as RTP does by custom: 40000
  // gives 40001. A missing RTCP address likewise falls back to the RTP one.
  const uint16_t rtcpPort = a.rtcpPort != 0 ? a.rtcpPort : static_cast<uint16_t>(a.rtpPort + 1);
  m.add("rtcp", sdp::RtcpAttribute{rtcpPort, sdp::Connection{"IN", a.addrType,
                                                               a.rtcpAddress.empty() ? a.rtpAddress : a.rtcpAddress}}
                    .text());
  // The attribute name is written by add already, so the 10 characters of "candidate:" are cut off
  // where a line supplies them.
  for (const auto& c : e.line->localCandidates()) m.add("candidate", c.starts_with("candidate:") ? c.substr(10) : c);
}

// Writes the section of one placed entry. Credentials and keys created on the way are stored in
// the entry, so that the next offer repeats them and an answer can be matched to them.
sdp::MediaSection PeerConnectionCore::offerSection(Entry& e, bool restart) {
  sdp::MediaSection m;
  m.media = e.kind;
  // A dead line must stay in the offer, or the sections behind it would move up. It is written
  // with port 0 and, where known, the protocol and formats of the peer's last offer, since a
  // section cannot go without formats.
  if (e.rejected || !e.transceiver || e.transceiver->Stopped()) {
    m.protocol = e.lastProtocol.empty() ? protocol() : e.lastProtocol;
    m.port = 0;
    m.formats = e.lastFormats;
    if (m.formats.empty()) {
      for (const auto& row : CodecTable::forKind(e.kind)) m.formats.push_back(std::to_string(row.codec.payloadType));
    }
    m.connection = sdp::Connection{"IN", "IP4", "0.0.0.0"};
    m.add("mid", e.mid);
    m.add("inactive");
    return m;
  }
  const auto codecs = CodecTable::select(e.kind, e.transceiver->codecLetters());
  m.protocol = protocol();
  for (const auto& row : codecs) m.formats.push_back(std::to_string(row.codec.payloadType));
  // On a restart the old addresses and candidates no longer count, so the section falls back to
  // the placeholder even if the line has an address.
  const bool placeholder = restart || !e.localApplied;
  // New credentials are what tells the peer of an ICE restart; in every other re-offer the known
  // ones have to be repeated.
  if (restart || !e.ice) e.ice = freshCredentials();
  writeTransport(m, e, placeholder);
  if (e.kind == "video" && e.transceiver->maxBitrateBps() > 0) {
    // AS counts kilobits: 1500000 bit/s become 1500, and a remainder below 1000 is dropped.
    m.bandwidths.push_back({"AS", static_cast<uint32_t>(e.transceiver->maxBitrateBps() / 1000)});
  }
  m.add("ice-ufrag", e.ice->ufrag);
  m.add("ice-pwd", e.ice->pwd);
  m.add("ice-options", "trickle");
  m.add("mid", e.mid);
  // The cast requires the transceiver's direction constants and sdp::Direction to have the same
  // values; change them together.
  sdp::Direction d = static_cast<sdp::Direction>(e.transceiver->Direction());
  // Without a track there is nothing to send: sendrecv becomes recvonly and sendonly becomes
  // inactive.
  if (!e.transceiver->sender()->Track()) d = makeDirection(false, receives(d));
  m.setDirection(d);
  m.add("rtcp-mux");
  for (const auto& row : codecs) {
    m.add("rtpmap", sdp::Rtpmap{row.codec.payloadType, row.codec.name, row.codec.clockRate, row.codec.channels}.text());
    if (row.fmtp) m.add("fmtp", std::to_string(row.codec.payloadType) + " " + row.fmtp);
  }
  if (config_.srtpMode == 1) {
    if (e.offerKey80.empty()) e.offerKey80 = newKey();
    // The tag is fixed for each suite, 1 here and 2 below, so an answer that repeats tag and suite
    // leads back to one key.
    m.add("crypto", "1 " + std::string(sdp::CryptoAttribute::kSuite80) + " " + e.offerKey80);
    if (config_.aes128Sha1_32Allowed) {
      if (e.offerKey32.empty()) e.offerKey32 = newKey();
      m.add("crypto", "2 " + std::string(sdp::CryptoAttribute::kSuite32) + " " + e.offerKey32);
    }
  }
  if (config_.srtpMode == 2 && identity_) {
    m.add("fingerprint", identity_->fingerprint().text());
    // Leaves the DTLS role to the answerer; applyPairs reads ours off the answer.
    m.add("setup", "actpass");
  }
  return m;
}

// Returns a problem, or an empty text with sdpOut filled. It changes the entries although nothing
// is applied yet: receiving transceivers may be added and waiting ones get their line, and
// applyLocal later expects as many sections as lines are placed here.
std::string PeerConnectionCore::buildOffer(const scoped_refptr<RTCMediaConstraints>& constraints,
                                           std::string& sdpOut) {
  if (closed_) return kClosed;
  if (config_.srtpMode == 2) {
    if (auto problem = ensureIdentity(); !problem.empty()) return problem;
  }
  const bool restart = isTrue(constraints, RTCMediaConstraints::kIceRestart);
  for (const char* kind : {"audio", "video"}) {
    const char* key = std::string_view(kind) == "audio" ? RTCMediaConstraints::kOfferToReceiveAudio
                                                         : RTCMediaConstraints::kOfferToReceiveVideo;
    if (!isTrue(constraints, key)) continue;
    // A refused line counts too: asking again must not add a line per offer.
    const bool have = std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) {
      return e->kind == kind && e->transceiver;
    });
    if (!have) newEntry(kind, make_ref_counted<RtpTransceiver>(kind, kRecvOnly, nullptr, 0));
  }
  // Transceivers not yet on a line take a line of their kind that both sides
  // have removed (RFC 3264 8.1), else a new line at the end.
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    Entry& e = *entries_[k];
    if (e.mline || !e.transceiver) continue;
    if (Entry* removed = removedLine(e.kind)) {
      takeOverLine(e, *removed);
      continue;
    }
    e.mline = placedCount();
    e.mid = nextMid();
    e.transceiver->setMid(e.mid);
  }
  // Erased only after the loop, which walks entries_ by index and holds references into it.
  std::erase_if(entries_, [](const auto& e) { return e->retired; });
  sdp::SessionDescription d;
  for (std::size_t i = 0; i < placedCount(); ++i) {
    Entry* e = entryAt(i);
    // Dead lines are passed over, since offerSection writes them without choosing codecs.
    if (e->transceiver && !e->rejected && !e->transceiver->Stopped() &&
        !hasMediaCodec(CodecTable::select(e->kind, e->transceiver->codecLetters()))) {
      return "no " + e->kind + " codec allowed by the codec letters";
    }
    d.media.push_back(offerSection(*e, restart));
  }
  d.origin.sessionId = sessionId_;
  d.origin.version = nextVersion();
  // Remembered for applyLocal, which has to gather again on lines that have gathered before if
  // this offer is set.
  restartOffered_ = restart;
  sdpOut = sdp::SdpWriter::write(d);
  return {};
}

// Answers the pending offer section by section, since an answer needs the same sections in the
// same order. A section that cannot be used is refused alone, with port 0, and the rest go on.
// Nothing is applied yet, but new credentials and keys are kept in the entries.
std::string PeerConnectionCore::buildAnswer(std::string& sdpOut) {
  if (closed_) return kClosed;
  if (state_ != kSignalingHaveRemoteOffer || !pendingRemote_) {
    return std::string("CreateAnswer needs a remote offer; the state is ") + stateName(state_);
  }
  const sdp::SessionDescription& offer = *pendingRemote_;
  sdp::SessionDescription d;
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    const sdp::MediaSection& r = offer.media[i];
    Entry* e = entryAt(i);
    sdp::MediaSection m;
    m.media = r.media;
    m.protocol = r.protocol;
    // The offered formats and mid are repeated so that the refused section still belongs to its
    // offer. A line the peer itself offered with port 0 is refused without a log line, as there is
    // nothing to explain.
    auto refuse = [&](const std::string& why) {
      if (!why.empty() && !r.rejected()) logLater(kInfo, "refusing media line " + std::to_string(i) + ": " + why);
      m.port = 0;
      m.formats = r.formats;
      m.connection = sdp::Connection{"IN", "IP4", "0.0.0.0"};
      if (auto mid = r.value("mid")) m.add("mid", *mid);
    };
    std::vector<Codec> chosen;
    std::vector<sdp::CryptoAttribute> offered = cryptoLines(r);
    std::optional<sdp::CryptoAttribute> crypto;
    std::optional<std::string> dtlsSetup;  // ours, for a DTLS answer
    std::string why;
    if (r.rejected()) {
      why = "";
    } else if (!e || !e->transceiver) {
      why = "no " + r.media + " support";
    } else if (e->transceiver->Stopped()) {
      why = "its transceiver was stopped";
    } else if (!knownProtocol(r.protocol)) {
      why = "unsupported protocol " + r.protocol;
    } else {
      // Our preference order, the offer's payload types.
      const auto remoteCodecs = sectionCodecs(r);
      // The two sides may number a codec differently, so they are compared through our table row.
      // If our row has type 96 and the peer offers the same codec as 107, match leads from 107 to
      // that row and 107 goes into the answer. The first fitting format is taken for each row.
      for (const auto& row : CodecTable::select(e->kind, e->transceiver->codecLetters())) {
        for (const auto& rc : remoteCodecs) {
          const auto ours = CodecTable::match(e->kind, rc);
          if (ours && ours->codec.payloadType == row.codec.payloadType) {
            chosen.push_back({rc.payloadType, rc.name, rc.clockRate, rc.channels});
            break;
          }
        }
      }
      // An event clock that no chosen audio codec runs at has nothing to interrupt.
      std::erase_if(chosen, [&chosen](const Codec& c) {
        return CodecTable::isTelephoneEvent(c) && std::none_of(chosen.begin(), chosen.end(), [&](const Codec& o) {
                 return !CodecTable::isTelephoneEvent(o) && o.clockRate == c.clockRate;
               });
      });
      if (std::none_of(chosen.begin(), chosen.end(), [](const Codec& c) { return !CodecTable::isTelephoneEvent(c); })) {
        why = "no common codec";
      } else if (config_.srtpMode != 0 && hasFingerprint(offer, r) && (offered.empty() || config_.srtpMode == 2)) {
        // DTLS keying: the offer's own when it has no crypto, or our mode's choice.
        const std::string theirs = setupOf(offer, r);
        // The role must fit the offer. An actpass peer leaves the choice to us: the role of the
        // applied pair is kept, or active taken if there is none. An active peer makes us passive
        // and a passive one makes us active. With holdconn no connection would be set up, so the
        // line is refused.
        if (!fingerprintOf(offer, r)) why = "no usable a=fingerprint";
        else if (theirs == "holdconn") why = "a=setup:holdconn";
        else if (auto problem = ensureIdentity(); !problem.empty()) why = problem;
        else if (theirs == "actpass" && e->dtlsClient) dtlsSetup = *e->dtlsClient ? "active" : "passive";
        else dtlsSetup = theirs == "active" ? "passive" : "active";
      } else if (!offered.empty() && config_.srtpMode != 0) {
        // The peer lists its lines by preference, so the first one that our settings allow and
        // whose key is usable wins.
        for (const auto& c : offered) {
          const bool allowed = c.suite == sdp::CryptoAttribute::kSuite80 ||
                               (c.suite == sdp::CryptoAttribute::kSuite32 && config_.aes128Sha1_32Allowed);
          if (allowed && c.keyProblem().empty()) {
            crypto = c;
            break;
          }
        }
        if (!crypto) why = "no acceptable crypto suite";
      } else if (secureProtocol(r.protocol)) {
        // A secure protocol without agreed keying has to be refused, since going on would answer
        // it without any key.
        why = config_.srtpMode == 0 ? "secure media is not enabled" : "no crypto or fingerprint line";
      }
    }
    if (r.rejected() || !why.empty()) {
      refuse(why);
      d.media.push_back(std::move(m));
      continue;
    }
    m.formats.clear();
    for (const auto& c : chosen) m.formats.push_back(std::to_string(c.payloadType));
    const std::string remoteUfrag = iceValue(offer, r, "ice-ufrag").value_or("");
    // A new remote ufrag on a line already described is an ICE restart by the peer and needs new
    // credentials from us. Before the first answer the remembered ufrag is still empty, and
    // localApplied keeps that from being taken for a restart.
    if (!e->ice || (e->localApplied && remoteUfrag != e->remoteUfrag)) e->ice = freshCredentials();
    writeTransport(m, *e, !e->localApplied);
    m.add("ice-ufrag", e->ice->ufrag);
    m.add("ice-pwd", e->ice->pwd);
    m.add("ice-options", "trickle");
    if (auto mid = r.value("mid")) m.add("mid", *mid);
    sdp::Direction mine = static_cast<sdp::Direction>(e->transceiver->Direction());
    const bool haveTrack = static_cast<bool>(e->transceiver->sender()->Track());
    const sdp::Direction theirs = r.direction();
    // We send only with a track, if we want to and if the peer receives; we receive if we want to
    // and the peer sends. An offered sendonly against our sendrecv gives recvonly.
    m.setDirection(makeDirection(haveTrack && sends(mine) && receives(theirs), receives(mine) && sends(theirs)));
    // Muxing may be answered only if it was offered. With the line in both descriptions,
    // applyPairs points RTCP at the RTP port.
    if (r.has("rtcp-mux")) m.add("rtcp-mux");
    const auto remoteFmtps = r.values("fmtp");
    for (const auto& c : chosen) {
      m.add("rtpmap", sdp::Rtpmap{c.payloadType, c.name, c.clockRate, c.channels}.text());
      if (!CodecTable::isTelephoneEvent(c)) {
        // Our receive preferences (RFC 7587 fmtp speaks for the receiver).
        const auto row = CodecTable::match(e->kind, c);
        if (row && row->fmtp) m.add("fmtp", std::to_string(c.payloadType) + " " + row->fmtp);
        continue;
      }
      // Events 0 to 15 are the sixteen DTMF signals. They are the default when the offer has no
      // fmtp for this payload type; otherwise the peer's own line is repeated.
      std::string fmtp = std::to_string(c.payloadType) + " 0-15";
      for (const auto& f : remoteFmtps) {
        if (sdp::leadingPayloadType(f) == c.payloadType) fmtp = f;
      }
      m.add("fmtp", fmtp);
    }
    if (crypto) {
      // The answer repeats the tag and suite of the chosen line but carries our own key, because
      // each side names the key it sends with.
      if (e->answerKey.empty()) e->answerKey = newKey();
      m.add("crypto", std::to_string(crypto->tag) + " " + crypto->suite + " " + e->answerKey);
    }
    if (dtlsSetup) {
      m.add("fingerprint", identity_->fingerprint().text());
      m.add("setup", *dtlsSetup);
    }
    d.media.push_back(std::move(m));
  }
  d.origin.sessionId = sessionId_;
  d.origin.version = nextVersion();
  sdpOut = sdp::SdpWriter::write(d);
  return {};
}

// ---- entries and lines -----------------------------------------------------

PeerConnectionCore::Entry* PeerConnectionCore::entryAt(std::size_t mline) const {
  for (const auto& e : entries_) {
    // An empty mline equals no index, so entries that still wait for a line are passed over.
    if (e->mline == mline) return e.get();
  }
  return nullptr;
}

PeerConnectionCore::Entry* PeerConnectionCore::entryById(uint64_t id) const {
  for (const auto& e : entries_) {
    if (e->id == id) return e.get();
  }
  return nullptr;
}

// The highest placed index plus one, not the number of entries: waiting entries do not count, and
// 0 means that no line exists.
std::size_t PeerConnectionCore::placedCount() const {
  std::size_t n = 0;
  for (const auto& e : entries_) {
    if (e->mline) n = std::max(n, *e->mline + 1);
  }
  return n;
}

// Searches for the lowest free number instead of using the line's index, as a peer may have named
// the lines its own way. With the mids "1" and "audio" in use, the next one is "0".
std::string PeerConnectionCore::nextMid() const {
  for (std::size_t n = 0;; ++n) {
    const std::string mid = std::to_string(n);
    if (std::none_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e->mline && e->mid == mid; })) {
      return mid;
    }
  }
}

// The returned reference stays good while further entries are added, because each entry has its
// own allocation; it ends when the entry is erased. Ids only count up, so a late event of an
// erased entry does not reach a newer one.
PeerConnectionCore::Entry& PeerConnectionCore::newEntry(const std::string& kind,
                                                        scoped_refptr<RtpTransceiver> transceiver) {
  auto e = std::make_unique<Entry>();
  e->id = nextEntryId_++;
  e->kind = kind;
  e->transceiver = std::move(transceiver);
  entries_.push_back(std::move(e));
  return *entries_.back();
}

// Finds a position that may be used again. It must belong to the last stable pair, be rejected and
// have no live transceiver; a line refused only within a pending exchange, beyond committedLines_,
// does not qualify.
PeerConnectionCore::Entry* PeerConnectionCore::removedLine(const std::string& kind) const {
  for (const auto& e : entries_) {
    if (e->mline && *e->mline < committedLines_ && e->rejected && !e->retired && e->kind == kind &&
        (!e->transceiver || e->transceiver->Stopped())) {
      return e.get();
    }
  }
  return nullptr;
}

// Moves position, mid and last known formats to e, whose transceiver must not be null. The old
// entry loses its mline at once, so that entryAt cannot find two entries for one index; the caller
// erases it as retired after its loop.
void PeerConnectionCore::takeOverLine(Entry& e, Entry& removed) {
  closeLine(removed);
  e.mline = removed.mline;
  e.mid = removed.mid;
  e.transceiver->setMid(e.mid);
  e.lastProtocol = removed.lastProtocol;
  e.lastFormats = removed.lastFormats;
  removed.mline.reset();
  removed.retired = true;
}

// Creates the line at first need and keeps it afterwards, so that a re-offer goes on with the same
// one. Call it once the entry has its place, because the setup takes the index over. Servers
// without a URI are left out.
void PeerConnectionCore::ensureLine(Entry& e) {
  if (e.line) return;
  auto events = std::make_shared<LineEvents>(weak_from_this(), signalling_, e.id);
  MediaLineSetup setup{e.mline.value_or(0), e.kind, config_.participantHandle, {}};
  for (const auto& server : config_.iceServers) {
    if (!server.uri.empty()) setup.iceServers.push_back({server.uri.std_string(), server.username.std_string(), server.password.std_string()});
  }
  e.line = lineFactory_->create(setup, std::move(events));
}

// The sender and its DTMF object were given a raw pointer to the line, so they are detached before
// it is deleted. The entry itself stays, and an entry without a line may be passed too.
void PeerConnectionCore::closeLine(Entry& e) {
  if (e.transceiver && e.transceiver->sender()->dtmf()) e.transceiver->sender()->dtmf()->attach(nullptr, false);
  if (e.transceiver) e.transceiver->sender()->attachLine(nullptr);
  if (e.line) {
    e.line->close();
    e.line.reset();
  }
  e.gathered = false;
  // A closed line reports no more completion that would count, so its share is taken off here.
  // Without that the observer would never hear that the remaining lines are done.
  if (e.gathering) {
    e.gathering = false;
    if (--gatheringOutstanding_ == 0) {
      notify([](RTCPeerConnectionObserver* o) { o->OnIceGatheringState(kIceGatheringComplete); });
    }
  }
}

void PeerConnectionCore::unplaceUncommitted() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = **it;
    if (!e.mline || *e.mline < committedLines_) {
      ++it;
      continue;
    }
    closeLine(e);
    if (!e.transceiver) {
      it = entries_.erase(it);
      continue;
    }
    e.mline.reset();
    e.mid.clear();
    e.transceiver->setMid("");
    // The closed line's addresses are gone, so at its next placement the entry has to start like a
    // new one, with placeholder and fresh credentials.
    e.localApplied = false;
    e.ice.reset();
    ++it;
  }
}

// Leaves state_ alone, because the next state is up to the caller: an explicit rollback returns to
// stable, while a crossing remote offer goes straight to have-remote-offer.
void PeerConnectionCore::rollback() {
  pendingLocal_.reset();
  pendingRemote_.reset();
  unplaceUncommitted();
}

// ---- applying descriptions -------------------------------------------------

std::string PeerConnectionCore::applyPairs(const sdp::SessionDescription& local,
                                           const sdp::SessionDescription& remote, bool localIsOffer) {
  // Local and remote sections belong together by position. localIsOffer only says which of the two
  // is the answer, and that one decides the codecs and the crypto tag.
  for (std::size_t i = 0; i < local.media.size() && i < remote.media.size(); ++i) {
    Entry* e = entryAt(i);
    if (!e) continue;
    const sdp::MediaSection& L = local.media[i];
    const sdp::MediaSection& R = remote.media[i];
    if (L.rejected() || R.rejected() || !e->transceiver || e->transceiver->Stopped()) {
      // A removed line is removed for good; a later transceiver may take it.
      e->rejected = true;
      if (e->transceiver) e->transceiver->Stop();
      closeLine(*e);
      continue;
    }
    e->rejected = false;
    ensureLine(*e);
    AppliedLine a;
    a.index = i;
    a.mid = e->mid;
    a.kind = e->kind;
    a.localIsOffer = localIsOffer;
    a.local = L;
    a.remote = R;
    a.direction = L.direction();
    const auto ufrag = iceValue(remote, R, "ice-ufrag");
    const auto pwd = iceValue(remote, R, "ice-pwd");
    // A ufrag with a password means ICE, a ufrag alone selects the forced pair, and without a
    // ufrag the addresses of the description are used as they are.
    a.mode = ufrag && pwd ? TransportMode::kIce : ufrag ? TransportMode::kForcedPair : TransportMode::kPlain;
    a.localIce = {iceValue(local, L, "ice-ufrag").value_or(e->ice ? e->ice->ufrag : ""),
                  iceValue(local, L, "ice-pwd").value_or(e->ice ? e->ice->pwd : "")};
    if (ufrag) a.remoteIce = IceCredentials{*ufrag, pwd.value_or("")};
    e->remoteUfrag = ufrag.value_or("");
    const sdp::Connection* conn = remote.connectionOf(R);
    const std::string remoteAddress = conn ? conn->address : "";
    a.remoteRtp = {remoteAddress, R.port};
    a.rtcpMux = L.has("rtcp-mux") && R.has("rtcp-mux");
    const auto rtcp = R.value("rtcp") ? sdp::RtcpAttribute::parse(*R.value("rtcp")) : std::nullopt;
    // With muxing RTCP shares the RTP port. Otherwise a=rtcp names the port, and the section's
    // address fills in if it names none; without that line the next port up is used, 5005 for
    // 5004.
    if (a.rtcpMux) a.remoteRtcp = a.remoteRtp;
    else if (rtcp) a.remoteRtcp = {rtcp->address ? rtcp->address->address : remoteAddress, rtcp->port};
    else a.remoteRtcp = {remoteAddress, static_cast<uint16_t>(R.port + 1)};
    a.remoteCandidates = R.values("candidate");
    // The answer lists what both sides accepted, with the payload types that will be used, so the
    // offer's longer list is not consulted.
    const sdp::MediaSection& answer = localIsOffer ? R : L;
    for (const auto& c : sectionCodecs(answer)) {
      if (!CodecTable::match(e->kind, c)) continue;
      a.codecs.push_back(c);
    }
    // Events share the clock of the audio they interrupt (RFC 4733 2.1).
    const auto audio = std::find_if(a.codecs.begin(), a.codecs.end(),
                                    [](const Codec& c) { return !CodecTable::isTelephoneEvent(c); });
    for (const auto& c : a.codecs) {
      // Compares with the first audio codec: if that runs at 48000, an event type at 8000 is
      // passed over and one at 48000 is taken. The first match stays.
      if (CodecTable::isTelephoneEvent(c) && audio != a.codecs.end() && c.clockRate == audio->clockRate &&
          !a.telephoneEventPayloadType) {
        a.telephoneEventPayloadType = c.payloadType;
      }
    }
    const auto answerCrypto = cryptoLines(answer);
    if (!answerCrypto.empty()) {
      // The answer's tag says which offered line was chosen, and the same tag is then looked up on
      // both sides: an offer with tags 1 and 2 answered with 2 uses its second line. Our line
      // holds the key we send with, the peer's the key we receive with.
      const uint32_t tag = answerCrypto.front().tag;
      auto withTag = [tag](const std::vector<sdp::CryptoAttribute>& lines) -> std::optional<SdesKey> {
        for (const auto& c : lines) {
          if (c.tag == tag) return SdesKey{c.tag, c.suite, c.keyParams};
        }
        return std::nullopt;
      };
      a.sendKey = withTag(cryptoLines(L));
      a.receiveKey = withTag(cryptoLines(R));
      if (!a.sendKey || !a.receiveKey || a.sendKey->suite != a.receiveKey->suite) {
        return "media line " + std::to_string(i) + ": the crypto lines of offer and answer do not match";
      }
    }
    // An agreed crypto key goes before DTLS, so fingerprints beside it are not used. Without one,
    // both sides need a fingerprint, as DTLS has to check the peer's certificate.
    if (!a.sendKey && (hasFingerprint(local, L) || hasFingerprint(remote, R))) {
      const auto theirs = fingerprintOf(remote, R);
      if (!hasFingerprint(local, L) || !theirs || !identity_) {
        return "media line " + std::to_string(i) + ": a=fingerprint on one side only";
      }
      const std::string mine = setupOf(local, L);
      const std::string peer = setupOf(remote, R);
      DtlsParams dtls;
      dtls.identity = identity_;
      // The client opens the DTLS handshake. We are it if our setup says active, or if we offered
      // actpass and the peer took passive; actpass answered with active makes us the server.
      dtls.client = mine == "active" || (mine == "actpass" && peer == "passive");
      dtls.remoteFingerprint = theirs->text();
      a.dtls = dtls;
      e->dtlsClient = dtls.client;
    } else {
      // Without DTLS in this pair there is no role that a later re-offer would have to keep.
      e->dtlsClient.reset();
    }
    for (const auto& b : R.bandwidths) {
      // The peer's limit applies to what it receives, so it caps our sending.
      if (b.type == "AS") a.sendCeilingKbps = b.value;
    }
    a.sendTrack = e->transceiver->sender()->Track();
    a.receiveTrack = e->transceiver->receiver()->Track();
    if (auto problem = e->line->apply(a); !problem.empty()) return "media line " + std::to_string(i) + ": " + problem;
    // Handed out only after the line accepted its settings. Both keep the raw pointer until
    // closeLine detaches them.
    if (auto dtmf = e->transceiver->sender()->dtmf()) dtmf->attach(e->line.get(), a.telephoneEventPayloadType.has_value());
    e->transceiver->sender()->attachLine(e->line.get());
  }
  return {};
}

// Call it only after applyPairs has succeeded. Neither argument may refer to a pending
// description, since those are emptied before the first argument is read again; the callers copy
// them for that reason.
void PeerConnectionCore::commitStable(const sdp::SessionDescription& local, const sdp::SessionDescription& remote) {
  currentLocal_ = local;
  currentRemote_ = remote;
  pendingLocal_.reset();
  pendingRemote_.reset();
  // From now on these lines survive a rollback, and a later remote offer must have at least as
  // many.
  committedLines_ = local.media.size();
  restartOffered_ = false;
  setState(kSignalingStable);
}

// The first loop only checks, and entries change in the second one, once every section has passed.
// An offer then becomes pending, while an answer applies the pair. The lines to start come back in
// gather, so that the caller can post the success before it starts them.
std::string PeerConnectionCore::applyLocal(const sdp::SessionDescription& d, const std::string& type,
                                           std::vector<Entry*>& gather) {
  if (closed_) return kClosed;
  if (type == "rollback") {
    if (state_ != kSignalingHaveLocalOffer) return std::string("nothing to roll back in state ") + stateName(state_);
    rollback();
    setState(kSignalingStable);
    return {};
  }
  const bool offer = type == "offer";
  if (!offer && type != "answer") return "unsupported description type " + type;
  if (offer && state_ != kSignalingStable && state_ != kSignalingHaveLocalOffer) {
    return std::string("cannot set a local offer in state ") + stateName(state_);
  }
  if (!offer && state_ != kSignalingHaveRemoteOffer) {
    return std::string("cannot set a local answer in state ") + stateName(state_);
  }
  // An offer must cover every placed line, including those createOffer has just placed; an answer
  // must cover each section of the remote offer.
  const std::size_t expected = offer ? placedCount() : pendingRemote_->media.size();
  if (d.media.size() != expected) {
    return "the local description has " + std::to_string(d.media.size()) + " media lines, " +
           std::to_string(expected) + " expected";
  }
  for (std::size_t i = 0; i < d.media.size(); ++i) {
    const sdp::MediaSection& m = d.media[i];
    Entry* e = entryAt(i);
    if (!e || e->kind != m.media) return "media line " + std::to_string(i) + " changed its kind";
    if (m.rejected()) continue;
    // The peer may pick any of our crypto lines, so all of them have to work, unlike those of an
    // offer we receive.
    if (auto problem = cryptoProblem(m, i); !problem.empty()) return problem;
    const auto mine = cryptoLines(m);
    if (mine.empty() && hasFingerprint(d, m)) {
      // Only our own certificate can answer for the fingerprint we give.
      const auto f = fingerprintOf(d, m);
      if (!identity_ || !f || !(*f == identity_->fingerprint())) {
        return "media line " + std::to_string(i) + ": a=fingerprint is not the engine's certificate";
      }
      const std::string setup = setupOf(d, m);
      // An answer has to settle the role, so actpass may stand only in an offer; holdconn fits
      // neither.
      if (offer ? setup != "actpass" && setup != "active" && setup != "passive"
                : setup != "active" && setup != "passive") {
        return "media line " + std::to_string(i) + ": a=setup:" + setup + " cannot be used";
      }
    }
    if (!offer && !mine.empty()) {
      const auto offered = cryptoLines(pendingRemote_->media[i]);
      // Only our first crypto line is compared, because applyPairs takes the tag from the first
      // line of the answer.
      const bool match = std::any_of(offered.begin(), offered.end(), [&](const sdp::CryptoAttribute& c) {
        return c.tag == mine.front().tag && c.suite == mine.front().suite;
      });
      if (!match) return "media line " + std::to_string(i) + ": the answer's crypto line matches no offered one";
    }
  }
  // The lines this description carries; the first description of a line and
  // every line of an ICE-restart offer gather.
  for (std::size_t i = 0; i < d.media.size(); ++i) {
    const sdp::MediaSection& m = d.media[i];
    Entry* e = entryAt(i);
    if (m.rejected() || !e->transceiver) continue;
    // The text being set counts, not what createOffer remembered: the line must gather with the
    // credentials that the peer gets to see. Stored values only fill a gap.
    e->ice = IceCredentials{iceValue(d, m, "ice-ufrag").value_or(e->ice ? e->ice->ufrag : ""),
                            iceValue(d, m, "ice-pwd").value_or(e->ice ? e->ice->pwd : "")};
    if (auto mid = m.value("mid"); mid && *mid != e->mid) {
      e->mid = *mid;
      e->transceiver->setMid(*mid);
    }
    e->localApplied = true;
    ensureLine(*e);
    if (!e->gathered || (offer && restartOffered_)) gather.push_back(e);
  }
  if (offer) {
    pendingLocal_ = d;
    setState(kSignalingHaveLocalOffer);
  } else {
    const sdp::SessionDescription remote = *pendingRemote_;
    if (auto problem = applyPairs(d, remote, false); !problem.empty()) {
      gather.clear();
      return problem;
    }
    commitStable(d, remote);
  }
  // Only a description that took gathers; a line rejected by it does not.
  std::erase_if(gather, [](Entry* e) { return !e->line; });
  for (Entry* e : gather) {
    e->gathered = true;
    // A line still gathering when a restart comes is counted already. Counting it twice would
    // leave the number above zero after its one completion.
    if (!e->gathering) {
      e->gathering = true;
      ++gatheringOutstanding_;
    }
  }
  return {};
}

// An answer completes our pending offer and configures the lines. An offer only gets its entries
// placed and waits, so the lines are configured once our own answer is set.
std::string PeerConnectionCore::applyRemote(const sdp::SessionDescription& d, const std::string& type) {
  if (closed_) return kClosed;
  if (type == "rollback") {
    if (state_ != kSignalingHaveRemoteOffer) return std::string("nothing to roll back in state ") + stateName(state_);
    rollback();
    setState(kSignalingStable);
    return {};
  }
  const bool offer = type == "offer";
  if (!offer && type != "answer") return "unsupported description type " + type;
  for (std::size_t i = 0; i < d.media.size(); ++i) {
    const sdp::MediaSection& r = d.media[i];
    // Fingerprints of which none can be read are refused at once, except beside crypto lines,
    // which can key the section without them.
    if (!r.rejected() && !r.has("crypto") && hasFingerprint(d, r) && !fingerprintOf(d, r)) {
      return "media line " + std::to_string(i) + ": no usable a=fingerprint";
    }
  }
  if (!offer) {
    if (state_ != kSignalingHaveLocalOffer || !pendingLocal_) {
      return std::string("cannot set a remote answer in state ") + stateName(state_);
    }
    if (d.media.size() != pendingLocal_->media.size()) {
      return "the answer has " + std::to_string(d.media.size()) + " media lines, the offer " +
             std::to_string(pendingLocal_->media.size());
    }
    for (std::size_t i = 0; i < d.media.size(); ++i) {
      const sdp::MediaSection& r = d.media[i];
      const sdp::MediaSection& l = pendingLocal_->media[i];
      if (r.rejected() || l.rejected()) continue;
      // Without crypto lines the answer has to carry a fingerprint if the offer had one and must
      // not if it had none, so that both sides key the media in the same way.
      if (!r.has("crypto")) {
        // A plain answer to a keyed offer would send plain RTP on a crypto line.
        if (l.has("crypto") && !hasFingerprint(d, r)) {
          return "media line " + std::to_string(i) + ": the answer has no crypto line";
        }
        if (hasFingerprint(*pendingLocal_, l) && !hasFingerprint(d, r)) {
          return "media line " + std::to_string(i) + ": the answer has no a=fingerprint";
        }
        if (hasFingerprint(d, r) && !hasFingerprint(*pendingLocal_, l)) {
          return "media line " + std::to_string(i) + ": the answer has a=fingerprint, the offer none";
        }
        if (hasFingerprint(d, r)) {
          // A missing a=setup reads as active here, so such an answer is accepted.
          const std::string setup = setupOf(d, r);
          if (setup != "active" && setup != "passive") {
            return "media line " + std::to_string(i) + ": the answer's a=setup:" + setup + " cannot be used";
          }
        }
        continue;
      }
      if (auto problem = cryptoProblem(r, i); !problem.empty()) return problem;
      // There is a first line for certain: the section has crypto lines, and cryptoProblem has
      // just found every one of them readable.
      const auto theirs = cryptoLines(r).front();
      const auto ours = cryptoLines(l);
      // Any tag of the applied offer is fine, whatever the AES-32 switch says.
      const bool match = std::any_of(ours.begin(), ours.end(), [&](const sdp::CryptoAttribute& c) {
        return c.tag == theirs.tag && c.suite == theirs.suite;
      });
      if (!match) return "media line " + std::to_string(i) + ": the answer's crypto line matches no offered one";
    }
    const sdp::SessionDescription local = *pendingLocal_;
    if (auto problem = applyPairs(local, d, true); !problem.empty()) return problem;
    commitStable(local, d);
    return {};
  }

  if (state_ != kSignalingStable && state_ != kSignalingHaveLocalOffer && state_ != kSignalingHaveRemoteOffer) {
    return std::string("cannot set a remote offer in state ") + stateName(state_);
  }
  // Lines may be refused but not left out, since positions would no longer match: with two agreed
  // lines, an offer with one section fails.
  if (d.media.size() < committedLines_) return "the offer removes media lines";
  for (std::size_t i = 0; i < d.media.size(); ++i) {
    const sdp::MediaSection& r = d.media[i];
    if (i < committedLines_) {
      // Only agreed lines are bound to their kind. Positions behind them are freed by the rollback
      // below, so the offer may use them for anything.
      if (Entry* e = entryAt(i); e && e->kind != r.media) return "media line " + std::to_string(i) + " changed its kind";
    }
    // In mode 1 an offer whose crypto lines are all unusable fails here as a whole. In the other
    // modes the section goes on to buildAnswer, which can refuse it alone.
    if (r.rejected() || !r.has("crypto") || config_.srtpMode != 1) continue;
    const auto offered = cryptoLines(r);
    const bool usable = std::any_of(offered.begin(), offered.end(), [&](const sdp::CryptoAttribute& c) {
      return c.keyProblem().empty() &&
             (c.suite == sdp::CryptoAttribute::kSuite80 || config_.aes128Sha1_32Allowed);
    });
    if (!usable) return "media line " + std::to_string(i) + ": no acceptable crypto suite";
  }
  if (state_ == kSignalingHaveLocalOffer) {
    // A re-INVITE crossed our own offer, which the system never rolled back.
    logLater(kInfo, "remote offer in have-local-offer: the local offer is rolled back");
  }
  // Runs in every allowed state: it drops an earlier remote offer that was not answered, and in
  // stable it frees lines that createOffer placed but nobody set. It stands behind all checks, so
  // a refused offer leaves the pending exchange untouched.
  rollback();
  for (std::size_t i = 0; i < d.media.size(); ++i) {
    const sdp::MediaSection& r = d.media[i];
    // Sections of other kinds get an entry as well, but without a transceiver. That keeps the
    // positions in step with the offer, and buildAnswer refuses them.
    const bool usable = !r.rejected() && (r.media == "audio" || r.media == "video");
    Entry* e = entryAt(i);
    if (!e) {
      // A track added before the offer goes on its first line of that kind.
      Entry* waiting = nullptr;
      if (usable) {
        // The first waiting entry of the kind is taken, but one made by addTrack displaces one
        // made by addTransceiver, wherever it stands in the list.
        for (auto& candidate : entries_) {
          if (!candidate->mline && candidate->transceiver && candidate->kind == r.media &&
              (!waiting || (candidate->fromAddTrack && !waiting->fromAddTrack))) {
            waiting = candidate.get();
          }
        }
      }
      e = waiting ? waiting
                  : &newEntry(r.media, usable ? make_ref_counted<RtpTransceiver>(r.media, kRecvOnly, nullptr, 0)
                                              : nullptr);
      e->mline = i;
      e->mid = r.value("mid").value_or(std::to_string(i));
      if (e->transceiver) e->transceiver->setMid(e->mid);
    } else if (usable && (!e->transceiver || (e->rejected && e->transceiver->Stopped()))) {
      // The peer brings a removed line back: a track added for it goes there,
      // else a new receiving transceiver.
      Entry* waiting = nullptr;
      for (auto& candidate : entries_) {
        if (!candidate->mline && candidate->transceiver && candidate->kind == r.media &&
            !candidate->transceiver->Stopped() && (!waiting || (candidate->fromAddTrack && !waiting->fromAddTrack))) {
          waiting = candidate.get();
        }
      }
      Entry& fresh =
          waiting ? *waiting : newEntry(r.media, make_ref_counted<RtpTransceiver>(r.media, kRecvOnly, nullptr, 0));
      takeOverLine(fresh, *e);
      e = &fresh;
      // The mid in the offer goes before the one that came over with the line.
      e->mid = r.value("mid").value_or(e->mid);
      e->transceiver->setMid(e->mid);
    }
    // Lets a later offer of ours repeat a refused section in the peer's own terms, also for kinds
    // that have no codecs here.
    e->lastProtocol = r.protocol;
    e->lastFormats = r.formats;
  }
  std::erase_if(entries_, [](const auto& e) { return e->retired; });
  pendingRemote_ = d;
  setState(kSignalingHaveRemoteOffer);
  return {};
}

// ---- the operations --------------------------------------------------------

void PeerConnectionCore::createOffer(OnSdpCreateSuccess success, OnSdpCreateFailure failure,
                                     const scoped_refptr<RTCMediaConstraints>& constraints) {
  // Created before the work begins, so that the caller gets an answer even if the success task is
  // dropped unrun.
  auto pending = std::make_shared<Pending>([failure](const std::string& e) { if (failure) failure(e); });
  std::string sdp;
  std::string problem;
  {
    Locked lock(*this);
    problem = buildOffer(constraints, sdp);
  }
  if (!problem.empty()) {
    // The real reason goes out through fail. Marking this one as done keeps its destructor from
    // running the caller's failure a second time.
    pending->done = true;
    fail([failure](const std::string& e) { if (failure) failure(e); }, problem);
    return;
  }
  settle(pending, [success, sdp] { if (success) success(sdp, "offer"); });
}

// Takes the same way as createOffer: text built under the lock, result posted after it.
void PeerConnectionCore::createAnswer(OnSdpCreateSuccess success, OnSdpCreateFailure failure) {
  auto pending = std::make_shared<Pending>([failure](const std::string& e) { if (failure) failure(e); });
  std::string sdp;
  std::string problem;
  {
    Locked lock(*this);
    problem = buildAnswer(sdp);
  }
  if (!problem.empty()) {
    pending->done = true;
    fail([failure](const std::string& e) { if (failure) failure(e); }, problem);
    return;
  }
  settle(pending, [success, sdp] { if (success) success(sdp, "answer"); });
}

// The text is read before the lock is taken, as that touches nothing shared. Applying it and
// starting to gather then happen under one lock, so no other call can close a line in between.
void PeerConnectionCore::setLocalDescription(const std::string& text, const std::string& type,
                                             OnSetSdpSuccess success, OnSetSdpFailure failure) {
  auto onFailure = [failure](const std::string& e) { if (failure) failure(e); };
  auto pending = std::make_shared<Pending>(onFailure);
  sdp::SessionDescription d;
  // A rollback has no description to read, so its text is ignored.
  if (type != "rollback") {
    if (auto problem = sdp::SdpReader::read(text, d); !problem.empty()) {
      pending->done = true;
      fail(onFailure, "cannot read the local description: " + problem);
      return;
    }
  }
  std::string problem;
  {
    Locked lock(*this);
    std::vector<Entry*> gather;
    problem = applyLocal(d, type, gather);
    if (problem.empty()) {
      // The success comes before any candidate of the gathering it starts.
      settle(pending, [success] { if (success) success(); });
      // The raw entry pointers are good only because the lock has been held since applyLocal
      // filled the list, which also made sure that each entry has a line and credentials.
      for (Entry* e : gather) e->line->startGathering(*e->ice);
    }
  }
  if (!problem.empty()) {
    pending->done = true;
    fail(onFailure, problem);
  }
}

// The change of state is posted by applyRemote and the success after it, so the observer's task is
// queued ahead of the caller's.
void PeerConnectionCore::setRemoteDescription(const std::string& text, const std::string& type,
                                              OnSetSdpSuccess success, OnSetSdpFailure failure) {
  auto onFailure = [failure](const std::string& e) { if (failure) failure(e); };
  auto pending = std::make_shared<Pending>(onFailure);
  sdp::SessionDescription d;
  if (type != "rollback") {
    if (auto problem = sdp::SdpReader::read(text, d); !problem.empty()) {
      pending->done = true;
      fail(onFailure, "cannot read the remote description: " + problem);
      return;
    }
  }
  std::string problem;
  {
    Locked lock(*this);
    problem = applyRemote(d, type);
    if (problem.empty()) settle(pending, [success] { if (success) success(); });
  }
  if (!problem.empty()) {
    pending->done = true;
    fail(onFailure, problem);
  }
}

// The numbers are collected at once, under the lock, and show the moment of the call. Only the
// making of the objects and the callback wait for the signalling thread.
void PeerConnectionCore::getStats(OnStatsCollectorSuccess success, OnStatsCollectorFailure failure) {
  auto onFailure = [failure](const std::string& e) { if (failure) failure(e); };
  auto pending = std::make_shared<Pending>(onFailure);
  std::vector<StatsReport> reports;
  {
    Locked lock(*this);
    if (closed_) {
      pending->done = true;
      fail(onFailure, kClosed);
      return;
    }
    for (const auto& e : entries_) {
      // Entries without a line add nothing, and with no line at all the success gets an empty
      // list.
      if (!e->line) continue;
      for (auto& r : e->line->stats()) reports.push_back(std::move(r));
    }
  }
  settle(pending, [success, reports = std::move(reports)] {
    std::vector<scoped_refptr<MediaRTCStats>> objects;
    for (const auto& r : reports) objects.push_back(make_ref_counted<StatsReportObject>(r));
    if (success) success(portable::vector<scoped_refptr<MediaRTCStats>>(objects));
  });
}

int32_t PeerConnectionCore::signalingState() const {
  Locked lock(*this);
  return state_;
}

// closed_ is set before the lines are closed, so a gathering notice that closeLine posts is
// dropped by notify. The state is written directly rather than through setState: no event
// announces it, and callers read it through signalingState. A second call returns at once.
void PeerConnectionCore::close() {
  Locked lock(*this);
  if (closed_) return;
  closed_ = true;
  state_ = kSignalingClosed;
  for (auto& e : entries_) closeLine(*e);
}

// Returns null for a missing track, a kind other than audio and video, or a closed connection. The
// new entry has no line yet; the next offer of either side gives it one.
scoped_refptr<RtpTransceiver> PeerConnectionCore::addTransceiver(const scoped_refptr<RTCMediaTrack>& track,
                                                                 const scoped_refptr<RTCRtpTransceiverInit>& init) {
  if (!track) return nullptr;
  const std::string kind = track->Kind().std_string();
  if (kind != "audio" && kind != "video") return nullptr;
  int32_t direction = kSendRecv;
  int64_t bitrate = 0;
  if (init) {
    direction = init->Direction();
    const auto encodings = init->Encodings();
    // Only the first encoding is looked at. A bitrate of 0 means no limit, and offerSection then
    // writes no bandwidth line.
    if (!encodings.empty() && encodings[0]) bitrate = encodings[0]->MaxBitrateBps();
  }
  // Relies on the constants running from kSendRecv to kInactive without a gap; a value outside
  // becomes sendrecv.
  if (direction < kSendRecv || direction > kInactive) direction = kSendRecv;
  Locked lock(*this);
  if (closed_) return nullptr;
  auto transceiver = make_ref_counted<RtpTransceiver>(kind, direction, track, bitrate);
  newEntry(kind, transceiver);
  // In the middle of an exchange the request is kept back, and setState sends it after the return
  // to stable.
  if (state_ == kSignalingStable) notify([](RTCPeerConnectionObserver* o) { o->OnRenegotiationNeeded(); });
  else renegotiationWanted_ = true;
  return transceiver;
}

scoped_refptr<RTCRtpSender> PeerConnectionCore::addTrack(const scoped_refptr<RTCMediaTrack>& track) {
  if (!track) return nullptr;
  const std::string kind = track->Kind().std_string();
  if (kind != "audio" && kind != "video") return nullptr;
  Locked lock(*this);
  if (closed_) return nullptr;
  // A line of this kind that a remote offer brought and nothing sends on yet.
  for (std::size_t i = 0; i < placedCount(); ++i) {
    Entry* e = entryAt(i);
    if (!e || !e->transceiver || e->rejected || e->transceiver->Stopped() || e->kind != kind ||
        e->transceiver->sender()->Track()) {
      continue;
    }
    e->transceiver->sender()->setTrack(track);
    const int32_t d = e->transceiver->Direction();
    // Adds sending without touching what is received: recvonly becomes sendrecv and inactive
    // becomes sendonly.
    if (d == kRecvOnly) e->transceiver->SetDirection(kSendRecv);
    else if (d == kInactive) e->transceiver->SetDirection(kSendOnly);
    return e->transceiver->sender();
  }
  auto transceiver = make_ref_counted<RtpTransceiver>(kind, kSendRecv, track, 0);
  newEntry(kind, transceiver).fromAddTrack = true;
  if (state_ == kSignalingStable) notify([](RTCPeerConnectionObserver* o) { o->OnRenegotiationNeeded(); });
  else renegotiationWanted_ = true;
  return transceiver->sender();
}

std::vector<scoped_refptr<RtpTransceiver>> PeerConnectionCore::transceivers() const {
  Locked lock(*this);
  std::vector<const Entry*> list;
  for (const auto& e : entries_) {
    // A stopped transceiver whose removal both sides applied is gone.
    if (e->transceiver && !(e->rejected && e->transceiver->Stopped())) list.push_back(e.get());
  }
  // Sorted by line, with waiting transceivers last, as they count as SIZE_MAX. The stable sort
  // keeps those in the order in which they were added.
  std::stable_sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) {
    return a->mline.value_or(SIZE_MAX) < b->mline.value_or(SIZE_MAX);
  });
  std::vector<scoped_refptr<RtpTransceiver>> out;
  for (const Entry* e : list) out.push_back(e->transceiver);
  return out;
}

bool PeerConnectionCore::addCandidate(const std::string& mid, int32_t mlineIndex, const std::string& candidate) {
  std::string text = candidate;
  if (text.starts_with("a=")) text.erase(0, 2);
  Locked lock(*this);
  if (closed_) return false;
  Entry* e = nullptr;
  // A mid that is given but unknown is not looked up by index instead, since the index might name
  // a different line.
  if (!mid.empty()) {
    for (const auto& entry : entries_) {
      if (entry->mline && entry->mid == mid) e = entry.get();
    }
  } else if (mlineIndex >= 0) {
    e = entryAt(static_cast<std::size_t>(mlineIndex));
  }
  if (!text.starts_with("candidate:")) {
    logLater(kWarning, "malformed remote candidate ignored");
    return false;
  }
  // A line is created when a local description or a pair is applied; before that a candidate has
  // nowhere to go, and false tells the caller so.
  if (!e || !e->line) {
    logLater(kWarning, "remote candidate for an unknown media line ignored");
    return false;
  }
  e->line->addRemoteCandidate(text);
  return true;
}

std::string PeerConnectionCore::appliedLocal() const {
  Locked lock(*this);
  // A pending description goes before the agreed one; with neither the text is empty.
  if (pendingLocal_) return sdp::SdpWriter::write(*pendingLocal_);
  return currentLocal_ ? sdp::SdpWriter::write(*currentLocal_) : std::string();
}

std::string PeerConnectionCore::appliedRemote() const {
  Locked lock(*this);
  if (pendingRemote_) return sdp::SdpWriter::write(*pendingRemote_);
  return currentRemote_ ? sdp::SdpWriter::write(*currentRemote_) : std::string();
}

// ---- line events, on the signalling thread ---------------------------------

void PeerConnectionCore::onCandidate(uint64_t id, const std::string& text) {
  scoped_refptr<IceCandidate> candidate;
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    // The line may have been closed or taken off its place while the task was waiting.
    if (closed_ || !e || !e->line || !e->mline) return;
    // Built under the lock, so that index and mid belong together, and delivered after its
    // release, because the observer may call back in.
    candidate = make_ref_counted<LocalIceCandidate>(text, static_cast<int32_t>(*e->mline), e->mid);
  }
  observer_.call([&](RTCPeerConnectionObserver* o) { o->OnIceCandidate(candidate); });
}

// Only the last line to finish tells the observer: with two lines gathering, the first completion
// takes the count from 2 to 1 and stays silent. Clearing the flag makes a repeated event of the
// same line count for nothing.
void PeerConnectionCore::onGatheringComplete(uint64_t id) {
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    if (closed_ || !e || !e->gathering) return;
    e->gathering = false;
    if (--gatheringOutstanding_ > 0) return;
  }
  observer_.call([](RTCPeerConnectionObserver* o) { o->OnIceGatheringState(kIceGatheringComplete); });
}

void PeerConnectionCore::onPairChanged(const std::string& local, const std::string& remote, int component) {
  {
    Locked lock(*this);
    if (closed_) return;
  }
  observer_.call([&](RTCPeerConnectionObserver* o) { o->OnCandidatePairChanged(local, remote, component); });
}

// Merges the states of all lines into one. The minimum relies on the constants growing with
// progress: lines at 3 and 1 give 1, so progress is reported only when the slowest line has made
// it. Failure is checked apart from that, as one line is enough for it.
void PeerConnectionCore::onConnectionState(uint64_t id, int state) {
  int report = 0;
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    if (closed_ || !e || !e->line) return;
    e->connectionState = state;
    // The least advanced of the active lines; one failed line fails them all.
    int least = INT32_MAX;
    bool failed = false;
    for (const auto& entry : entries_) {
      if (!entry->line || entry->rejected) continue;
      least = std::min(least, entry->connectionState);
      failed = failed || entry->connectionState == kIceConnectionFailed;
    }
    if (failed) least = kIceConnectionFailed;
    // Silent when no active line is left, when the result is unchanged or still new, and after a
    // media failure, which must not be covered up by a later state.
    if (mediaFailed_ || least == INT32_MAX || least == connectionState_ || least == kIceConnectionNew) return;
    connectionState_ = least;
    report = least;
  }
  observer_.call([report](RTCPeerConnectionObserver* o) { o->OnIceConnectionState(report); });
}

// Every failing line is logged, but the observer hears of the first one only. mediaFailed_ also
// silences onConnectionState, since ICE may well stay connected while the media has stopped.
void PeerConnectionCore::onMediaFailed(uint64_t id, const std::string& reason) {
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    if (closed_ || !e || !e->line) return;
    logLater(kError, "media line " + std::to_string(e->mline.value_or(0)) + ": " + reason + "; its media stopped");
    if (mediaFailed_) return;
    mediaFailed_ = true;
    connectionState_ = kIceConnectionFailed;
  }
  observer_.call([](RTCPeerConnectionObserver* o) { o->OnIceConnectionState(kIceConnectionFailed); });
}

// The reference taken under the lock keeps the receiver alive, so it can be told after the release
// even if its entry goes meanwhile.
void PeerConnectionCore::onFirstPacket(uint64_t id) {
  scoped_refptr<RtpReceiver> receiver;
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    if (closed_ || !e || !e->transceiver) return;
    receiver = e->transceiver->receiver();
  }
  receiver->notifyFirstPacket();
}

// Works like onFirstPacket: the lock covers only the lookup, and the receiver is told without it.
void PeerConnectionCore::onDtmf(uint64_t id, int event) {
  scoped_refptr<RtpReceiver> receiver;
  {
    Locked lock(*this);
    Entry* e = entryById(id);
    if (closed_ || !e || !e->transceiver) return;
    receiver = e->transceiver->receiver();
  }
  receiver->notifyDtmf(event);
}

} // namespace libwebrtc::pc
