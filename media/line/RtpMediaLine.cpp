/*
 * Carries one media line's RTP and RTCP between the network and an audio or video channel, with
 * SRTP in between when the description asks for it. Received packets come from the transport, are
 * decrypted and reach the channel, whose findings go out as events; audio frames come on the mix
 * graph's clock and leave through sendPacket. RtpMediaLine is the outer handle, Core the part that
 * transport, mix graph and DTLS callbacks reach. apply() sets keys, then codecs, then
 * destinations, and attaches to the mix last; close() is final. Flags read per packet are atomic,
 * while a mutex covers tracks, recording and DTLS state.
 */
#include "line/RtpMediaLine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <random>

#include <strings.h>

#include "audio/CallAudio.h"
#include "audio/MixGraph.h"
#include "dtls/DtlsTransport.h"
#include "audio/TrackRecording.h"
#include "line/LineContext.h"
#include "pc/AudioTrack.h"
#include "pc/CodecTable.h"
#include "pc/StatsReportBuilder.h"
#include "runtime/Log.h"
#include "srtp/SrtpSession.h"
#include "stream/AudioChannel.h"
#include "transport/LineTransport.h"
#include "transport/NetworkThread.h"
#include "../video/VideoChannel.h"

namespace libwebrtc::line {
namespace {

// Room for the largest datagram the transport hands over plus an SRTP trailer.
constexpr std::size_t kPacketRoom = 2048 + srtp::SrtpSession::kMaxRtcpOverhead;

// Draws one hex digit per character, 16 in all, so a name holds 64 random bits and tells nothing
// about the host or the call.
std::string randomCname() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out(16, '0');
  for (auto& c : out) c = kDigits[device() % 16];
  return out;
}

// A mode without a case of its own falls out of the switch and becomes kNone.
transport::TransportMode transportMode(pc::TransportMode mode) {
  switch (mode) {
    case pc::TransportMode::kForcedPair: return transport::TransportMode::kForcedPair;
    case pc::TransportMode::kPlain: return transport::TransportMode::kPlain;
    case pc::TransportMode::kIce: return transport::TransportMode::kIce;
  }
  return transport::TransportMode::kNone;
}

std::optional<transport::SocketAddress> address(const pc::Endpoint& e) {
  // An empty address means that the description gave no destination, so no parse is tried.
  if (e.address.empty()) return std::nullopt;
  return transport::SocketAddress::parse(e.address, e.port);
}

// The configured servers the transport can use; the others are logged (by
// position: never with their credentials) and left out.
std::vector<transport::IceServer> servers(const pc::MediaLineSetup& setup) {
  std::vector<transport::IceServer> out;
  for (std::size_t i = 0; i < setup.iceServers.size(); ++i) {
    const auto& s = setup.iceServers[i];
    std::string error;
    if (auto server = transport::IceServer::parse(s.uri, s.username, s.password, error)) {
      out.push_back(std::move(*server));
    } else if (setup.index == 0) {
      runtime::log(kWarning, "ICE server " + std::to_string(i + 1) + " ignored: " + error);
    }
  }
  return out;
}

bool sends(sdp::Direction d) { return d == sdp::Direction::kSendRecv || d == sdp::Direction::kSendOnly; }
bool receives(sdp::Direction d) { return d == sdp::Direction::kSendRecv || d == sdp::Direction::kRecvOnly; }

} // namespace

// Held by shared_ptr because attach() hands the mix graph a reference and the DTLS callbacks keep
// weak ones. It can therefore outlive the RtpMediaLine that made it, which is why its entry points
// test closed.
struct RtpMediaLine::Core : transport::LineTransportObserver,
                            audio::CallAudio,
                            std::enable_shared_from_this<RtpMediaLine::Core> {
  Core(transport::NetworkThread& n, std::shared_ptr<LineContext> c, const pc::MediaLineSetup& s,
       std::shared_ptr<pc::MediaLineEvents> e)
      : context(std::move(c)),
        setup(s),
        events(std::move(e)),
        name("call " + std::to_string(s.participantHandle) + " " + s.kind + " " + std::to_string(s.index)),
        transport(n, {name, {}, {}, servers(s)}),
        srtp(name),
        rtcpSrtp(name + " rtcp"),
        network(n) {
    ++alive;
    // A line has at most one of the two channels. For another kind both stay null: onPacket
    // refuses its packets and stats() is empty. The callbacks may hold a plain this, since the
    // channels are members of this object.
    if (setup.kind == "audio") {
      channel = std::make_unique<stream::AudioChannel>(
          [this](std::span<const uint8_t> p) { sendPacket(transport::Candidate::kRtp, p); },
          [this](std::span<const uint8_t> p) { sendPacket(transport::Candidate::kRtcp, p); }, randomCname());
    } else if (setup.kind == "video") {
      video = std::make_unique<video::VideoChannel>(
          setup.participantHandle, [this](std::span<const uint8_t> p) { sendPacket(transport::Candidate::kRtp, p); },
          [this](std::span<const uint8_t> p) { sendPacket(transport::Candidate::kRtcp, p); }, randomCname());
    }
  }

  ~Core() override { --alive; }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  static inline std::atomic<int> alive{0};

  // ---- the transport's side (network thread) ----

  void onCandidate(const transport::Candidate& candidate) override { events->onLocalCandidate(candidate.toText()); }
  void onGatheringComplete() override { events->onGatheringComplete(); }
  void onPairChanged(const transport::SocketAddress& local, const transport::SocketAddress& remote,
                     int component) override {
    // The new pair is reported before a handshake starts on it. Other component numbers are
    // reported too, but have no DTLS slot.
    events->onCandidatePairChanged(local.toString(), remote.toString(), component);
    if (component == transport::Candidate::kRtp || component == transport::Candidate::kRtcp) {
      startPendingDtls(component);
    }
  }

  // A component's handshake starts once it has a pair to send on.
  void startPendingDtls(int component) {
    // Components count from 1 and the arrays from 0: RTP (1) uses slot 0, RTCP (2) slot 1.
    const auto i = static_cast<std::size_t>(component - 1);
    std::shared_ptr<dtls::DtlsTransport> session;
    std::vector<std::vector<uint8_t>> held;
    {
      std::lock_guard lock(mutex);
      // The move empties the pending slot, so a second report for the same component finds null
      // and returns below. That makes it harmless for apply() and onPairChanged both to call this.
      session = std::move(dtlsPending[i]);
      if (session) held.swap(early[i]);
    }
    if (!session) return;
    // The session must be started before the held datagrams are replayed, which then happens in
    // their order of arrival.
    session->start();
    for (const auto& d : held) session->onDatagram(d);
  }
  void onStateChanged(int state) override { events->onConnectionState(state); }

  bool onDtls(const transport::ReceivedPacket& packet) override {
    // The component test also keeps the index below within the two slots. False tells the
    // transport that the datagram was not taken.
    if (closed.load() || (packet.component != transport::Candidate::kRtp &&
                          packet.component != transport::Candidate::kRtcp)) {
      return false;
    }
    const auto i = static_cast<std::size_t>(packet.component - 1);
    std::shared_ptr<dtls::DtlsTransport> session;
    {
      std::lock_guard lock(mutex);
      session = dtlsSession[i];
      // Held both when no association exists and when one exists but waits for its pair. With
      // kEarlyDatagrams at 4, a fifth datagram is refused; startPendingDtls replays the others.
      if (!session || dtlsPending[i]) {
        // The peer may start before our descriptions are applied (we
        // offered actpass and its answer is still on its way): kept briefly.
        if (early[i].size() >= kEarlyDatagrams) return false;
        early[i].emplace_back(packet.data.begin(), packet.data.end());
        return true;
      }
    }
    // Called without the lock; the local shared_ptr keeps the session alive even if applyDtls
    // replaces it meanwhile.
    session->onDatagram(packet.data);
    return true;
  }

  bool onPacket(const transport::ReceivedPacket& packet) override {
    if (closed.load()) return false;
    // Taken before any check or decryption, so the capture also holds RTCP and packets that are
    // refused further down.
    if (context->capturing(setup.participantHandle)) context->addRaw(setup.participantHandle, packet.data);
    if (!channel && !video) return false;
    std::array<uint8_t, kPacketRoom> buffer;
    if (packet.data.size() > 2048) return false;
    // Decryption works in place and changes the length, so it gets a copy and the transport's data
    // stays as received.
    std::copy(packet.data.begin(), packet.data.end(), buffer.begin());
    std::size_t length = packet.data.size();
    const bool rtp = packet.kind == rtp::PacketKind::kRtp;
    if (secure.load()) {
      // RTP always uses srtp. RTCP uses rtcpSrtp only when component 2 has its own DTLS
      // association; with rtcp-mux, or with SDES keys on two ports, it shares srtp with RTP.
      const auto status = rtp              ? srtp.unprotectRtp(buffer, length)
                          : splitRtcp.load() ? rtcpSrtp.unprotectRtcp(buffer, length)
                                             : srtp.unprotectRtcp(buffer, length);
      if (status != srtp::SrtpStatus::kOk) return false;
    }
    const std::span<const uint8_t> clear(buffer.data(), length);
    if (video) {
      if (!rtp) return video->onRtcp(clear);
      const auto received = video->onRtp(clear);
      // Reached only after decryption succeeded, so on a secure line the first packet reported is
      // the first that decrypts.
      if (received.firstPacket) events->onFirstPacket();
      return received.accepted;
    }
    if (!rtp) return channel->onRtcp(clear);
    const auto result = channel->onRtp(clear);
    if (!result.accepted) return false;
    if (result.firstPacket) events->onFirstPacket();
    if (result.telephoneEvent) events->onDtmf(*result.telephoneEvent);
    return true;
  }

  // ---- the mix graph's side (audio clock) ----

  void receive(std::span<int16_t> frame) override {
    // No null test is needed: attach() puts only lines with an audio channel into the mix.
    channel->receive(frame);
    std::shared_ptr<audio::TrackRecording> recording;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock and written after it, so a slow write does not block the packet
      // path, and the recording survives a close() that drops the member in between.
      recording = this->recording;
    }
    if (recording) recording->write(frame);
  }

  void send(std::span<const int16_t> frame) override {
    // Without a track the line counts as enabled. The track is asked again for each frame, so a
    // mute or unmute takes effect with the next one.
    bool enabled = true;
    {
      std::lock_guard lock(mutex);
      if (sendTrack) enabled = sendTrack->Enabled();
    }
    channel->setTrackEnabled(enabled);
    channel->send(frame);
  }

  // Our own RTP and RTCP, from the audio clock; never in the clear on a
  // line whose descriptions carry crypto.
  void sendPacket(int component, std::span<const uint8_t> packet) {
    if (closed.load()) return;
    if (!secure.load()) {
      transport.send(component, packet);
      return;
    }
    std::array<uint8_t, kPacketRoom> buffer;
    // The limit leaves kMaxRtcpOverhead bytes of the buffer free for what protection appends: a
    // packet of 2048 bytes still fits, one of 2049 is dropped.
    if (packet.size() > 2048) return;
    std::copy(packet.begin(), packet.end(), buffer.begin());
    std::size_t length = packet.size();
    const bool rtcp = component == transport::Candidate::kRtcp;
    const auto status = !rtcp              ? srtp.protectRtp(buffer, length)
                        : splitRtcp.load() ? rtcpSrtp.protectRtcp(buffer, length)
                                           : srtp.protectRtcp(buffer, length);
    // secure is set before the keys are there, so a packet that cannot be protected is dropped
    // here and never falls back to the plain send above.
    if (status != srtp::SrtpStatus::kOk) return;
    transport.send(component, std::span<const uint8_t>(buffer.data(), length));
  }

  // One DTLS association per component (RFC 5764 4.1): with rtcp-mux,
  // component 1 keys RTP and RTCP; without, component 2 runs its own for RTCP.
  // Returns the components whose new association waits to be started.
  std::vector<int> applyDtls(const pc::AppliedLine& a, std::string& problem) {
    // Replaced sessions are collected here and closed only after the lock is released.
    std::vector<std::shared_ptr<dtls::DtlsTransport>> old;
    std::vector<int> fresh;
    // Without DTLS in the description remote is empty and no problem is set; an unreadable
    // fingerprint also leaves it empty but sets one. Either way the loop below drops both
    // associations.
    const auto remote = a.dtls ? dtls::DtlsFingerprint::parse(a.dtls->remoteFingerprint) : std::nullopt;
    if (a.dtls && !remote) problem = "unusable remote fingerprint";
    {
      std::lock_guard lock(mutex);
      for (int component = 1; component <= 2; ++component) {
        const auto i = static_cast<std::size_t>(component - 1);
        auto& session = dtlsSession[i];
        // Component 2 is wanted only without rtcp-mux. On a first DTLS description the result is
        // {1} with mux and {1, 2} without.
        const bool wanted = remote && (component == 1 || !a.rtcpMux);
        if (!wanted) {
          if (session) old.push_back(std::move(session));
          dtlsPending[i].reset();
          early[i].clear();
          continue;
        }
        // A new peer certificate or role is a new association (RFC 5763 5).
        if (session && session->remote() == *remote &&
            (session->role() == dtls::DtlsRole::kClient) == a.dtls->client) {
          // The same fingerprint and role keep the running association and its SRTP keys, so
          // applying a description again does not restart the handshake.
          continue;
        }
        // Unlike the branch for an unwanted component, this keeps the early datagrams: they may be
        // the peer's first flight for the association made below.
        if (session) old.push_back(std::move(session));
        // The session is owned by this object, so a strong reference in its callbacks would form a
        // cycle and neither would ever be freed.
        std::weak_ptr<Core> weak = weak_from_this();
        dtls::DtlsTransport::Callbacks callbacks;
        callbacks.send = [weak, component](std::span<const uint8_t> d) {
          if (auto c = weak.lock(); c && !c->closed.load()) c->transport.send(component, d);
        };
        callbacks.connected = [weak, component](const dtls::DtlsSrtpKeys& keys) {
          if (auto c = weak.lock()) c->onDtlsConnected(component, keys);
        };
        callbacks.failed = [weak, component](const std::string& reason) {
          if (auto c = weak.lock()) c->onDtlsFailed((component == 2 ? "RTCP: " : "") + reason);
        };
        session = std::make_shared<dtls::DtlsTransport>(
            network, a.dtls->identity, a.dtls->client ? dtls::DtlsRole::kClient : dtls::DtlsRole::kServer, *remote,
            std::move(callbacks));
        // While the session also sits in the pending slot, onDtls queues datagrams instead of
        // passing them to a session that has not started.
        dtlsPending[i] = session;
        fresh.push_back(component);
      }
      // Needs DTLS as well as two ports: with SDES or plain RTP it stays false even without
      // rtcp-mux, and RTCP goes through srtp.
      splitRtcp = remote && !a.rtcpMux;
    }
    for (auto& o : old) o->close();
    return fresh;
  }

  void onDtlsConnected(int component, const dtls::DtlsSrtpKeys& keys) {
    if (closed.load()) return;
    srtp::SrtpDirection send;
    send.suite = keys.suite;
    send.keys.push_back({keys.send, {}, 0, 0});
    // Copied for the suite and the key's other settings; only the key itself differs between the
    // directions.
    srtp::SrtpDirection receive = send;
    receive.keys.front().key = keys.receive;
    // Component 1 keys srtp, which also serves RTCP under rtcp-mux; component 2 keys the session
    // used for RTCP alone.
    srtp::SrtpSession& session = component == 2 ? rtcpSrtp : srtp;
    std::string problem = session.updateSend(send);
    // Tried only when the send keys were accepted. Either failure ends in onDtlsFailed, which
    // reports the line as failed.
    if (problem.empty()) problem = session.updateReceive(receive);
    if (!problem.empty()) {
      onDtlsFailed("SRTP from the DTLS keys: " + problem);
      return;
    }
    runtime::log(kInfo, name + ": DTLS-SRTP established on component " + std::to_string(component) + " with " +
                            std::string(srtp::cryptoSuiteName(keys.suite)));
  }

  void onDtlsFailed(const std::string& reason) {
    // A handshake that ends because the line was closed is not reported as a media failure.
    if (closed.load()) return;
    // No keys: nothing leaves, nothing received plays.
    if (channel) channel->sendStream().setSending(false);
    runtime::log(kError, name + ": DTLS-SRTP failed: " + reason);
    events->onMediaFailed("DTLS-SRTP failed: " + reason);
  }

  // Chooses between DTLS, SDES and plain RTP and returns a problem text, empty on success. DTLS is
  // tested first, so SDES keys beside it are ignored.
  std::string applySrtp(const pc::AppliedLine& a) {
    if (a.dtls) {
      // Keys come from the handshake; until then nothing is sent.
      secure = true;
      return {};
    }
    if (!a.sendKey && !a.receiveKey) {
      // The only place that permits plain packets: neither side gave a key and there is no DTLS.
      secure = false;
      return {};
    }
    // From here on nothing leaves in the clear, also when the keys fail.
    secure = true;
    if (!a.sendKey || !a.receiveKey) return "crypto on one side only";
    const auto parse = [](const pc::SdesKey& k, std::string& reason) {
      // Puts the value of an SDP crypto attribute together again, so tag 1 gives "1 <suite> <key
      // parameters>", and leaves all checking to one parser.
      return srtp::CryptoAttribute::parse(std::to_string(k.tag) + " " + k.suite + " " + k.keyParams, reason);
    };
    std::string reason;
    const auto local = parse(*a.sendKey, reason);
    if (!local) return "local crypto: " + reason;
    const auto remote = parse(*a.receiveKey, reason);
    if (!remote) return "remote crypto: " + reason;
    return srtp.update(*local, *remote);
  }

  void attach() {
    // attached makes this a one-time step, however often apply() runs. A line with participant
    // handle 0 belongs to no call and stays out of the mix.
    if (!channel || attached || setup.participantHandle == 0) return;
    auto g = context->graph();
    // Returns before attached is set, so a later apply() tries again once the player's graph
    // exists.
    if (!g) return;
    attached = true;
    graph = g;
    // A line replaced for the same call leaves; it is dropped outside the mix.
    auto previous = g->attachCall(setup.participantHandle, shared_from_this());
  }

  void detach() {
    // Empty when the line was never attached or the graph is already gone; there is nothing to
    // leave then.
    auto g = graph.lock();
    if (!g) return;
    // The line's own pointer goes along with the handle, because a newer line of the same call may
    // have been attached under that handle since.
    auto mine = g->detachCall(setup.participantHandle, this);
  }

  const std::shared_ptr<LineContext> context;
  const pc::MediaLineSetup setup;
  const std::shared_ptr<pc::MediaLineEvents> events;
  // Must stay declared before transport and the SRTP sessions: members are built in declaration
  // order, and those constructors read it.
  const std::string name;
  transport::LineTransport transport;
  srtp::SrtpSession srtp;
  srtp::SrtpSession rtcpSrtp;  // RTCP keys of component 2's own DTLS association
  std::atomic<bool> splitRtcp{false};
  std::unique_ptr<stream::AudioChannel> channel;  // audio lines only
  std::unique_ptr<video::VideoChannel> video;     // video lines only
  std::atomic<bool> closed{false};
  // While true, sendPacket protects a packet or drops it, and onPacket decrypts it or refuses it.
  std::atomic<bool> secure{false};

  std::mutex mutex;  // below
  scoped_refptr<pc::AudioTrack> sendTrack;
  std::shared_ptr<audio::TrackRecording> recording;
  bool attached = false;
  std::weak_ptr<audio::MixGraph> graph;
  std::optional<pc::AppliedLine> applied;
  // Per component: the association, the one made but not started (no pair
  // yet), and DTLS that came before it ran.
  std::array<std::shared_ptr<dtls::DtlsTransport>, 2> dtlsSession;
  std::array<std::shared_ptr<dtls::DtlsTransport>, 2> dtlsPending;
  std::array<std::vector<std::vector<uint8_t>>, 2> early;
  std::optional<transport::RemoteTransport> remote;  // the last applied, for a later gathering
  static constexpr std::size_t kEarlyDatagrams = 4;
  transport::NetworkThread& network;
};

RtpMediaLine::RtpMediaLine(transport::NetworkThread& network, std::shared_ptr<LineContext> context,
                           const pc::MediaLineSetup& setup, std::shared_ptr<pc::MediaLineEvents> events)
    : core_(std::make_shared<Core>(network, std::move(context), setup, std::move(events))) {
  // Set only after make_shared has returned, so the transport never reports to a half-built
  // object.
  core_->transport.setObserver(core_.get());
}

RtpMediaLine::~RtpMediaLine() { close(); }

// Counts Core objects, not handles: one still referenced elsewhere after its RtpMediaLine is gone
// is included.
int RtpMediaLine::live() { return Core::alive.load(); }

pc::LineAddresses RtpMediaLine::defaultAddresses() const {
  const auto rtp = core_->transport.defaultCandidate(transport::Candidate::kRtp);
  // Without an RTP candidate the result stays empty.
  if (!rtp) return {};
  const auto rtcp = core_->transport.defaultCandidate(transport::Candidate::kRtcp);
  pc::LineAddresses a;
  a.addrType = rtp->address.isV6() ? "IP6" : "IP4";
  a.rtpAddress = rtp->address.ip();
  a.rtpPort = rtp->address.port();
  a.rtcpAddress = rtcp ? rtcp->address.ip() : a.rtpAddress;
  // Without an RTCP candidate the next port is assumed, so RTP on 5004 gives RTCP on 5005 at the
  // same address.
  a.rtcpPort = rtcp ? rtcp->address.port() : static_cast<uint16_t>(a.rtpPort + 1);
  return a;
}

void RtpMediaLine::startGathering(const pc::IceCredentials& local) {
  if (!core_->transport.gather({local.ufrag, local.pwd})) {
    runtime::log(kWarning, core_->name + ": no local address could be bound");
  }
  // An answer is applied before its line gathers: the destinations it gave
  // find their local sockets now, rather than only by latching.
  std::optional<transport::RemoteTransport> remote;
  {
    std::lock_guard lock(core_->mutex);
    // Copied so that applyRemote runs without the lock, which handling a pair report takes in
    // startPendingDtls.
    remote = core_->remote;
  }
  if (remote) core_->transport.applyRemote(*remote);
}

std::vector<std::string> RtpMediaLine::localCandidates() const {
  std::vector<std::string> out;
  for (const auto& c : core_->transport.localCandidates()) out.push_back(c.toText());
  return out;
}

// Returns a problem text, empty on success. Each step depends on those before it, and an early
// return does not take back steps already done.
std::string RtpMediaLine::apply(const pc::AppliedLine& a) {
  Core& c = *core_;
  if (c.closed.load()) return "the line is closed";

  // Keys first: the streams below may start sending at once.
  if (auto problem = c.applySrtp(a); !problem.empty()) {
    // The channel may still be sending from an earlier description, so it is stopped along with
    // the refusal.
    if (c.channel) c.channel->sendStream().setSending(false);
    return problem;
  }
  std::string dtlsProblem;
  // These components are only created here. They are started near the end, once the transport
  // knows where to send.
  const auto dtlsStart = c.applyDtls(a, dtlsProblem);
  if (!dtlsProblem.empty()) {
    if (c.channel) c.channel->sendStream().setSending(false);
    return dtlsProblem;
  }

  if (c.video) {
    video::VideoChannelConfig config;
    for (const auto& codec : a.codecs) {
      // The first VP8 entry with a payload type of 0 to 127 wins; other video codecs are passed
      // over.
      if (codec.name == "VP8" && codec.payloadType >= 0 && codec.payloadType <= 127) {
        config.payloadType = codec.payloadType;
        break;
      }
    }
    config.sending = sends(a.direction);
    config.receiving = receives(a.direction);
    config.ceilingKbps = a.sendCeilingKbps;
    c.video->apply(config, a.sendTrack, a.receiveTrack);
  }

  if (c.channel) {
    stream::AudioChannelConfig config;
    for (const auto& codec : a.codecs) {
      if (codec.payloadType < 0 || codec.payloadType > 127) continue;
      const auto pt = static_cast<uint8_t>(codec.payloadType);
      const bool opus = strcasecmp(codec.name.c_str(), "opus") == 0 && codec.clockRate == 48000;
      if (codec.name == "PCMU" || codec.name == "PCMA" || opus) {
        // Worked out before the entry is added, and telephone events do not count. For opus 111,
        // PCMU 0 and telephone-event 101, all three can be received and 111 is sent, even if 101
        // were listed first.
        const bool first = std::none_of(config.receive.payloadTypes.begin(), config.receive.payloadTypes.end(),
                                        [](const auto& p) { return p.second != stream::PayloadKind::kTelephoneEvent; });
        config.receive.payloadTypes[pt] = opus                   ? stream::PayloadKind::kOpus
                                          : codec.name == "PCMU" ? stream::PayloadKind::kPcmu
                                                                 : stream::PayloadKind::kPcma;
        if (first) {
          config.send.payloadType = pt;
          config.send.opus = opus;
        }
      } else if (pc::CodecTable::isTelephoneEvent(codec)) {
        // Received at any clock; sent only at the audio codec's.
        config.receive.payloadTypes[pt] = stream::PayloadKind::kTelephoneEvent;
        // Several telephone-event entries may be listed, one per clock rate; only the one named by
        // the description is used for sending.
        if (a.telephoneEventPayloadType && codec.payloadType == *a.telephoneEventPayloadType) {
          config.send.telephoneEventPayloadType = pt;
        }
      }
    }
    const bool audio = std::any_of(config.receive.payloadTypes.begin(), config.receive.payloadTypes.end(),
                                   [](const auto& p) { return p.second != stream::PayloadKind::kTelephoneEvent; });
    // Telephone events alone do not make an audio line, so a description with nothing else is
    // refused.
    if (!audio) return "no audio codec in common";
    config.sending = sends(a.direction);
    config.receiving = receives(a.direction);
    if (!c.channel->apply(config)) return "the send codec cannot be used";
  }

  // The local address the system wrote into c= is where the line should sit
  // when no pair says otherwise.
  if (a.local.connection && a.local.connection->address != "0.0.0.0" && a.local.connection->address != "::") {
    // The two wildcard addresses are left out because they name no particular interface.
    c.transport.setPreferred({}, a.local.connection->address);
  }
  c.transport.setLocalCredentials({a.localIce.ufrag, a.localIce.pwd});
  transport::RemoteTransport remote;
  remote.mode = transportMode(a.mode);
  remote.rtp = address(a.remoteRtp);
  remote.rtcp = address(a.remoteRtcp);
  remote.rtcpMux = a.rtcpMux;
  if (a.mode == pc::TransportMode::kIce && a.remoteIce) {
    remote.remoteIce = {a.remoteIce->ufrag, a.remoteIce->pwd};
    // The side that made the offer takes the controlling role in ICE. Credentials and candidates
    // are passed on only in ICE mode.
    remote.controlling = a.localIsOffer;
    for (const auto& text : a.remoteCandidates) {
      std::string error;
      if (auto candidate = transport::Candidate::parse(text, error)) {
        remote.candidates.push_back(std::move(*candidate));
      } else {
        // One unreadable candidate is skipped with a warning; the others still count.
        runtime::log(kWarning, c.name + ": remote candidate ignored: " + error);
      }
    }
  }
  {
    std::lock_guard lock(c.mutex);
    // Kept for startGathering, which may run only after this and then applies it again.
    c.remote = remote;
  }
  c.transport.applyRemote(remote);
  // Started here when the pair exists already, else by the pair's report.
  for (int component : dtlsStart) {
    // The pair's own report may have come first and started the session; the pending slot is then
    // empty and this call does nothing.
    if (c.transport.pair(component)) c.startPendingDtls(component);
  }

  {
    std::lock_guard lock(c.mutex);
    // A track of another type gives null, as on a video line, and send() then treats the line as
    // enabled.
    c.sendTrack = a.sendTrack ? scoped_refptr<pc::AudioTrack>(dynamic_cast<pc::AudioTrack*>(a.sendTrack.get()))
                              : nullptr;
    auto* receiveTrack = a.receiveTrack ? dynamic_cast<pc::AudioTrack*>(a.receiveTrack.get()) : nullptr;
    c.recording = receiveTrack ? receiveTrack->recording() : nullptr;
    c.applied = a;
  }
  // Last, because the audio clock may call send() and receive() as soon as the line is in the mix;
  // codecs, track and recording are in place by now.
  c.attach();
  return {};
}

void RtpMediaLine::addRemoteCandidate(const std::string& text) { core_->transport.addRemoteCandidate(text); }

bool RtpMediaLine::insertDtmf(const std::string& tones, int durationMs, int gapMs) {
  return core_->channel && core_->channel->insertDtmf(tones, durationMs, gapMs);
}

std::vector<pc::StatsReport> RtpMediaLine::stats() const {
  const Core& c = *core_;
  if (c.video) return c.video->stats("video-" + std::to_string(c.setup.index), c.srtp.counters().discarded());
  if (!c.channel) return {};
  // Audio adds the discards of both SRTP sessions, since RTCP may run under its own keys. The line
  // index makes the id, such as "audio-0".
  return pc::StatsReportBuilder::rtpStreams(c.channel->outboundStats(), c.channel->inboundStats(), "audio",
                                            "audio-" + std::to_string(c.setup.index), c.srtp.counters().discarded() + c.rtcpSrtp.counters().discarded());
}

void RtpMediaLine::requestKeyFrame() {
  if (core_->video) core_->video->requestKeyFrame();
}

void RtpMediaLine::close() {
  Core& c = *core_;
  // Set first, so that packets and sends are refused while the rest is taken down. The exchange
  // lets only one caller pass, so the destructor may follow an explicit close().
  if (c.closed.exchange(true)) return;
  // Waits for the packet and event in flight on the network thread.
  c.transport.close();
  if (c.video) c.video->close();
  std::array<std::shared_ptr<dtls::DtlsTransport>, 2> sessions;
  {
    std::lock_guard lock(c.mutex);
    // Swapped out under the lock but closed outside it. With the pending slots cleared too, a late
    // pair report has nothing left to start.
    sessions.swap(c.dtlsSession);
    c.dtlsPending = {};
  }
  for (auto& session : sessions) {
    if (session) session->close();
  }
  // Leaving the mix comes before the track and recording are dropped. A frame still in progress
  // copes with either order, as send() tests the track and receive() holds its own reference.
  c.detach();
  std::lock_guard lock(c.mutex);
  c.sendTrack = nullptr;
  c.recording.reset();
}

} // namespace libwebrtc::line
