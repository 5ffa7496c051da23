#include "transport/LineTransport.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "runtime/CallbackSlot.h"
#include "runtime/Log.h"
#include "transport/NetworkThread.h"
#include "transport/StunMessage.h"
#include "transport/UdpSocket.h"

namespace libwebrtc::transport {

namespace line_detail {

constexpr std::size_t kReceiveBuffer = 2048;  // more than any media datagram on a 1500 MTU
constexpr int kReadsPerWakeup = 64;           // the other sockets get their turn

struct Endpoint {
  std::shared_ptr<UdpSocket> socket;
  Candidate candidate;  // ufrag filled in when reported
};

struct Path {
  int endpoint = -1;
  SocketAddress remote;
  bool latched = false;
  bool reported = false;  // since the last restart
};

bool usable(const std::optional<SocketAddress>& a) {
  return a && a->valid() && !a->isUnspecified() && a->port() != 0;
}

const char* modeName(TransportMode mode) {
  switch (mode) {
    case TransportMode::kNone: return "none";
    case TransportMode::kForcedPair: return "forced pair";
    case TransportMode::kPlain: return "plain";
    case TransportMode::kIceStub: return "ICE stub";
  }
  return "none";
}

} // namespace line_detail
using namespace line_detail;

struct LineTransport::Core : std::enable_shared_from_this<LineTransport::Core> {
  using Notice = std::function<void(LineTransportObserver&)>;

  Core(NetworkThread& t, Config c) : thread(t), config(std::move(c)) {}

  NetworkThread& thread;
  const Config config;
  runtime::CallbackSlot<LineTransportObserver*> observer;

  mutable std::mutex mutex;
  bool closed = false;
  bool bound = false;
  std::vector<Endpoint> endpoints;
  IceCredentials local;
  std::string preferredNetworkId;
  std::string preferredAddress;
  TransportMode mode = TransportMode::kNone;
  bool rtcpMux = false;
  std::array<Path, 2> paths;
  std::array<std::optional<SocketAddress>, 2> signalled;  // what signalling last gave
  std::array<std::optional<Candidate>, 2> remoteCandidates;
  int state = 0;
  bool warned = false;

  struct Counters {
    std::atomic<uint64_t> rtpReceived{0}, rtcpReceived{0}, bytesReceived{0}, packetsSent{0}, bytesSent{0},
        sendFailures{0}, stunAnswered{0}, stunRefused{0}, stunIndications{0}, latches{0}, droppedDtls{0},
        droppedStun{0}, droppedUnknown{0}, droppedTruncated{0}, droppedRejected{0};
  } counters;

  // Posts notices in the order the changes happened: callers hold `mutex`.
  void post(std::vector<Notice> notices) {
    if (notices.empty()) return;
    std::weak_ptr<Core> weak = weak_from_this();
    thread.post([weak, notices = std::move(notices)] {
      auto self = weak.lock();
      if (!self) return;
      for (const auto& notice : notices) {
        self->observer.call([&](LineTransportObserver* o) { notice(*o); });
      }
    });
  }

  // Endpoint for sending from `component` to `remote`: same family; the
  // given network-id first, then the side of loopback the remote is on,
  // then the default candidate.
  int pickEndpoint(int component, const SocketAddress& remote, const std::string& networkId) const {
    std::vector<int> fit;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      const Candidate& c = endpoints[i].candidate;
      if (c.component == component && c.address.family() == remote.family()) fit.push_back(static_cast<int>(i));
    }
    if (fit.empty()) return -1;
    if (!networkId.empty()) {
      for (int i : fit) {
        if (endpoints[static_cast<std::size_t>(i)].candidate.networkId == networkId) return i;
      }
    }
    std::vector<int> side;
    for (int i : fit) {
      if (endpoints[static_cast<std::size_t>(i)].candidate.address.isLoopback() == remote.isLoopback()) {
        side.push_back(i);
      }
    }
    const std::vector<int>& from = side.empty() ? fit : side;
    const int preferred = preferredEndpoint(component);
    for (int i : from) {
      if (i == preferred) return i;
    }
    return from.front();
  }

  // The default candidate's endpoint when there is no pair.
  int preferredEndpoint(int component) const {
    int best = -1;
    int bestRank = 100;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      const Candidate& c = endpoints[i].candidate;
      if (c.component != component) continue;
      int rank;
      if (!preferredNetworkId.empty() && c.networkId == preferredNetworkId) {
        rank = 0;
      } else if (!preferredAddress.empty() && c.address.ip() == preferredAddress) {
        rank = 1;
      } else if (!c.address.isLoopback()) {
        rank = c.address.isV6() ? 3 : 2;
      } else {
        rank = c.address.isV6() ? 5 : 4;
      }
      if (rank < bestRank) {
        bestRank = rank;
        best = static_cast<int>(i);
      }
    }
    return best;
  }

  void setPath(int component, int endpoint, const SocketAddress& remote, bool latched,
               std::vector<Notice>& notices) {
    Path& p = paths[static_cast<std::size_t>(component - 1)];
    const bool changed = p.endpoint != endpoint || !(p.remote == remote);
    p.latched = latched;
    if (!changed) return;
    p.endpoint = endpoint;
    p.remote = remote;
    p.reported = false;
    if (endpoint < 0) return;
    p.reported = true;
    const SocketAddress localAddress = endpoints[static_cast<std::size_t>(endpoint)].candidate.address;
    notices.push_back([localAddress, remote, component](LineTransportObserver& o) {
      o.onPairChanged(localAddress, remote, component);
    });
  }

  // The signalled destination of a component; a latched path survives a
  // description that repeats the address it latched away from.
  void signal(int component, const std::optional<SocketAddress>& to, const std::string& networkId,
              std::vector<Notice>& notices) {
    auto& last = signalled[static_cast<std::size_t>(component - 1)];
    const Path& p = paths[static_cast<std::size_t>(component - 1)];
    if (!usable(to)) {
      last.reset();
      setPath(component, -1, SocketAddress{}, false, notices);
      return;
    }
    if (p.latched && last && *last == *to) return;
    last = to;
    const int endpoint = pickEndpoint(component, *to, networkId);
    if (endpoint < 0) {
      runtime::log(kWarning, config.name + ": no local address of the family of " + to->toString());
    }
    setPath(component, endpoint, *to, false, notices);
  }

  void maybeComplete(std::vector<Notice>& notices) {
    if (state == 3 || mode == TransportMode::kNone) return;
    if (paths[0].endpoint < 0 || (!rtcpMux && paths[1].endpoint < 0)) return;
    // The pair report comes before the completion it belongs to.
    for (int component = 1; component <= 2; ++component) {
      Path& p = paths[static_cast<std::size_t>(component - 1)];
      if (p.endpoint < 0 || p.reported) continue;
      p.reported = true;
      const SocketAddress localAddress = endpoints[static_cast<std::size_t>(p.endpoint)].candidate.address;
      const SocketAddress remote = p.remote;
      notices.push_back([localAddress, remote, component](LineTransportObserver& o) {
        o.onPairChanged(localAddress, remote, component);
      });
    }
    for (int s = state + 1; s <= 3; ++s) {
      notices.push_back([s](LineTransportObserver& o) { o.onStateChanged(s); });
    }
    state = 3;
  }

  void applyForced(const Candidate& c, std::vector<Notice>& notices) {
    signal(c.component, c.address, c.networkId, notices);
  }

  void onReadable(std::size_t index);
  void onStun(std::size_t index, const std::shared_ptr<UdpSocket>& socket, std::span<const uint8_t> data,
              const SocketAddress& from);
  void onDtls(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from,
              const SocketAddress& localAddress);
  void onMedia(std::size_t index, rtp::PacketKind kind, std::span<const uint8_t> data, const SocketAddress& from,
               const SocketAddress& localAddress);
};

LineTransport::LineTransport(NetworkThread& thread, Config config)
    : core_(std::make_shared<Core>(thread, std::move(config))) {}

LineTransport::~LineTransport() { close(); }

void LineTransport::setObserver(LineTransportObserver* observer) { core_->observer.set(observer); }

bool LineTransport::gather(const IceCredentials& local) {
  Core& c = *core_;
  std::unique_lock lock(c.mutex);
  if (c.closed) return false;
  c.local = local;
  if (!c.bound) {
    c.bound = true;
    const std::vector<HostAddress> hosts = c.config.hosts.empty() ? HostAddresses::enumerate() : c.config.hosts;
    uint16_t order = 0;
    for (const auto& host : hosts) {
      std::array<std::unique_ptr<UdpSocket>, 2> pair;
      std::string error;
      for (int component = 1; component <= 2 && error.empty(); ++component) {
        pair[static_cast<std::size_t>(component - 1)] = UdpSocket::bind(host.address, error);
      }
      if (!error.empty()) {
        runtime::log(kWarning, c.config.name + ": no socket on " + host.address.ip() + " (" + error + ")");
        continue;
      }
      // Distinct local preferences (RFC 8445 section 5.1.2.1): routable IPv6,
      // routable IPv4, then loopback.
      const int rank = host.address.isLoopback() ? 2 : host.address.isV6() ? 0 : 1;
      const auto localPreference = static_cast<uint16_t>(65535 - rank * 4096 - order++);
      for (int component = 1; component <= 2; ++component) {
        Endpoint e;
        e.socket = std::move(pair[static_cast<std::size_t>(component - 1)]);
        e.candidate.foundation = Candidate::foundationFor(CandidateType::kHost, host.address);
        e.candidate.component = component;
        e.candidate.priority = Candidate::priorityFor(CandidateType::kHost, localPreference, component);
        e.candidate.address = e.socket->local();
        e.candidate.networkId = std::to_string(host.networkId);
        c.endpoints.push_back(std::move(e));
      }
    }
    std::weak_ptr<Core> weak = core_;
    for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
      const bool watched = c.thread.add(c.endpoints[i].socket->fd(), [weak, i] {
        if (auto self = weak.lock()) self->onReadable(i);
      });
      if (!watched) runtime::log(kError, c.config.name + ": the network thread does not run");
    }
  } else {
    // An ICE restart: same sockets, new credentials; the next remote side
    // completes again.
    c.state = 0;
    for (auto& p : c.paths) p.reported = false;
  }
  std::vector<Core::Notice> notices;
  for (auto& e : c.endpoints) {
    e.candidate.ufrag = local.ufrag;
    Candidate candidate = e.candidate;
    notices.push_back([candidate](LineTransportObserver& o) { o.onCandidate(candidate); });
  }
  notices.push_back([](LineTransportObserver& o) { o.onGatheringComplete(); });
  c.post(std::move(notices));
  return !c.endpoints.empty();
}

std::vector<Candidate> LineTransport::localCandidates() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Candidate> out;
  for (const auto& e : core_->endpoints) out.push_back(e.candidate);
  return out;
}

void LineTransport::setLocalCredentials(const IceCredentials& local) {
  std::lock_guard lock(core_->mutex);
  core_->local = local;
}

IceCredentials LineTransport::localCredentials() const {
  std::lock_guard lock(core_->mutex);
  return core_->local;
}

void LineTransport::setPreferred(const std::string& networkId, const std::string& address) {
  std::lock_guard lock(core_->mutex);
  core_->preferredNetworkId = networkId;
  core_->preferredAddress = address;
}

std::optional<Candidate> LineTransport::defaultCandidate(int component) const {
  const Core& c = *core_;
  std::lock_guard lock(c.mutex);
  if (component != 1 && component != 2) return std::nullopt;
  int index = c.paths[static_cast<std::size_t>(component - 1)].endpoint;
  if (index < 0) index = c.preferredEndpoint(component);
  if (index < 0) return std::nullopt;
  return c.endpoints[static_cast<std::size_t>(index)].candidate;
}

void LineTransport::applyRemote(const RemoteTransport& remote) {
  Core& c = *core_;
  std::lock_guard lock(c.mutex);
  if (c.closed) return;
  std::vector<Core::Notice> notices;
  c.mode = remote.mode;
  c.rtcpMux = remote.rtcpMux;
  switch (remote.mode) {
    case TransportMode::kNone:
      c.signal(1, std::nullopt, {}, notices);
      c.signal(2, std::nullopt, {}, notices);
      break;
    case TransportMode::kForcedPair:
      for (const auto& candidate : c.remoteCandidates) {
        if (candidate) c.applyForced(*candidate, notices);
      }
      break;
    case TransportMode::kIceStub:
      if (!c.warned && c.config.iceStubWarning) {
        c.warned = true;
        runtime::log(kWarning, "ICE connectivity checks not implemented; using default candidates");
      }
      [[fallthrough]];
    case TransportMode::kPlain: {
      std::optional<SocketAddress> rtcp = remote.rtcp;
      if (!rtcp && usable(remote.rtp) && remote.rtp->port() < 65535) {
        rtcp = remote.rtp;
        rtcp->setPort(static_cast<uint16_t>(remote.rtp->port() + 1));
      }
      c.signal(1, remote.rtp, {}, notices);
      c.signal(2, remote.rtcpMux ? std::nullopt : rtcp, {}, notices);
      break;
    }
  }
  runtime::log(kVerbose, c.config.name + ": transport mode " + modeName(remote.mode) +
                             (remote.rtcpMux ? ", rtcp-mux" : ""));
  c.maybeComplete(notices);
  c.post(std::move(notices));
}

LineTransport::AddResult LineTransport::addRemoteCandidate(const std::string& text) {
  std::string error;
  auto candidate = Candidate::parse(text, error);
  if (!candidate) {
    runtime::log(kWarning, core_->config.name + ": remote candidate ignored: " + error);
    return AddResult::kMalformed;
  }
  return addRemoteCandidate(*candidate);
}

LineTransport::AddResult LineTransport::addRemoteCandidate(const Candidate& candidate) {
  Core& c = *core_;
  if (candidate.transport != "udp" || (candidate.component != 1 && candidate.component != 2) ||
      candidate.address.port() == 0 || candidate.address.isUnspecified()) {
    return AddResult::kIgnored;
  }
  std::lock_guard lock(c.mutex);
  if (c.closed) return AddResult::kIgnored;
  auto& latest = c.remoteCandidates[static_cast<std::size_t>(candidate.component - 1)];
  if (latest && latest->address == candidate.address && latest->networkId == candidate.networkId) {
    return AddResult::kDuplicate;
  }
  latest = candidate;
  if (c.mode == TransportMode::kForcedPair) {
    std::vector<Core::Notice> notices;
    c.applyForced(candidate, notices);
    c.maybeComplete(notices);
    c.post(std::move(notices));
  }
  return AddResult::kAdded;
}

bool LineTransport::send(int component, std::span<const uint8_t> data) {
  Core& c = *core_;
  std::shared_ptr<UdpSocket> socket;
  SocketAddress to;
  {
    std::lock_guard lock(c.mutex);
    if (c.closed || (component != 1 && component != 2)) return false;
    if (component == 2 && c.rtcpMux) component = 1;
    const Path& p = c.paths[static_cast<std::size_t>(component - 1)];
    if (p.endpoint >= 0) {
      socket = c.endpoints[static_cast<std::size_t>(p.endpoint)].socket;
      to = p.remote;
    }
  }
  // The send runs without the lock; the socket stays open while it is held.
  if (!socket || !socket->sendTo(data, to)) {
    c.counters.sendFailures.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  c.counters.packetsSent.fetch_add(1, std::memory_order_relaxed);
  c.counters.bytesSent.fetch_add(data.size(), std::memory_order_relaxed);
  return true;
}

TransportMode LineTransport::mode() const {
  std::lock_guard lock(core_->mutex);
  return core_->mode;
}

std::optional<std::pair<SocketAddress, SocketAddress>> LineTransport::pair(int component) const {
  const Core& c = *core_;
  std::lock_guard lock(c.mutex);
  if (component != 1 && component != 2) return std::nullopt;
  const Path& p = c.paths[static_cast<std::size_t>(component - 1)];
  if (p.endpoint < 0) return std::nullopt;
  return std::make_pair(c.endpoints[static_cast<std::size_t>(p.endpoint)].candidate.address, p.remote);
}

int LineTransport::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

TransportStats LineTransport::stats() const {
  const auto& k = core_->counters;
  TransportStats s;
  s.rtpReceived = k.rtpReceived.load();
  s.rtcpReceived = k.rtcpReceived.load();
  s.bytesReceived = k.bytesReceived.load();
  s.packetsSent = k.packetsSent.load();
  s.bytesSent = k.bytesSent.load();
  s.sendFailures = k.sendFailures.load();
  s.stunAnswered = k.stunAnswered.load();
  s.stunRefused = k.stunRefused.load();
  s.stunIndications = k.stunIndications.load();
  s.latches = k.latches.load();
  s.droppedDtls = k.droppedDtls.load();
  s.droppedStun = k.droppedStun.load();
  s.droppedUnknown = k.droppedUnknown.load();
  s.droppedTruncated = k.droppedTruncated.load();
  s.droppedRejected = k.droppedRejected.load();
  return s;
}

void LineTransport::close() {
  Core& c = *core_;
  c.observer.set(nullptr);
  std::vector<Endpoint> endpoints;
  {
    std::lock_guard lock(c.mutex);
    if (c.closed) return;
    c.closed = true;
    endpoints = std::move(c.endpoints);
    c.endpoints.clear();
    for (auto& p : c.paths) p = Path{};
  }
  for (const auto& e : endpoints) c.thread.remove(e.socket->fd());
}

void LineTransport::Core::onReadable(std::size_t index) {
  std::shared_ptr<UdpSocket> socket;
  SocketAddress localAddress;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= endpoints.size()) return;
    socket = endpoints[index].socket;
    localAddress = endpoints[index].candidate.address;
  }
  std::array<uint8_t, kReceiveBuffer> buffer;
  for (int i = 0; i < kReadsPerWakeup; ++i) {
    std::size_t size = 0;
    SocketAddress from;
    const auto result = socket->receive(buffer, size, from);
    if (result == UdpSocket::Receive::kEmpty || result == UdpSocket::Receive::kError) return;
    if (result == UdpSocket::Receive::kTruncated) {
      counters.droppedTruncated.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const std::span<const uint8_t> data(buffer.data(), size);
    switch (const auto kind = rtp::PacketDemux::classify(data)) {
      case rtp::PacketKind::kStun:
        onStun(index, socket, data, from);
        break;
      case rtp::PacketKind::kDtls:
        onDtls(index, data, from, localAddress);
        break;
      case rtp::PacketKind::kRtp:
      case rtp::PacketKind::kRtcp:
        onMedia(index, kind, data, from, localAddress);
        break;
      case rtp::PacketKind::kUnknown:
        counters.droppedUnknown.fetch_add(1, std::memory_order_relaxed);
        break;
    }
  }
}

void LineTransport::Core::onDtls(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from,
                                 const SocketAddress& localAddress) {
  ReceivedPacket packet;
  packet.kind = rtp::PacketKind::kDtls;
  packet.data = data;
  packet.from = from;
  packet.local = localAddress;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= endpoints.size()) return;
    packet.component = endpoints[index].candidate.component;
  }
  bool taken = false;
  observer.call([&](LineTransportObserver* o) { taken = o->onDtls(packet); });
  if (!taken) counters.droppedDtls.fetch_add(1, std::memory_order_relaxed);
}

void LineTransport::Core::onMedia(std::size_t index, rtp::PacketKind kind, std::span<const uint8_t> data,
                                  const SocketAddress& from, const SocketAddress& localAddress) {
  // An RTP fixed header, or an RTCP header with one SSRC.
  if (data.size() < (kind == rtp::PacketKind::kRtp ? 12u : 8u)) {
    counters.droppedUnknown.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  (kind == rtp::PacketKind::kRtp ? counters.rtpReceived : counters.rtcpReceived)
      .fetch_add(1, std::memory_order_relaxed);
  counters.bytesReceived.fetch_add(data.size(), std::memory_order_relaxed);
  ReceivedPacket packet;
  packet.kind = kind;
  packet.data = data;
  packet.from = from;
  packet.local = localAddress;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= endpoints.size()) return;
    packet.component = endpoints[index].candidate.component;
  }
  bool valid = false;
  observer.call([&](LineTransportObserver* o) { valid = o->onPacket(packet); });
  if (!valid) {
    counters.droppedRejected.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // RTP moves component 1, RTCP on its own socket moves component 2.
  const int component = kind == rtp::PacketKind::kRtp ? 1 : 2;
  if (packet.component != component) return;
  std::lock_guard lock(mutex);
  if (closed || mode == TransportMode::kNone || (component == 2 && rtcpMux)) return;
  const Path& p = paths[static_cast<std::size_t>(component - 1)];
  if (p.endpoint == static_cast<int>(index) && p.remote == from) return;
  std::vector<Notice> notices;
  setPath(component, static_cast<int>(index), from, true, notices);
  counters.latches.fetch_add(1, std::memory_order_relaxed);
  runtime::log(kInfo, config.name + ": component " + std::to_string(component) + " latched to " + from.toString());
  maybeComplete(notices);
  post(std::move(notices));
}

void LineTransport::Core::onStun(std::size_t index, const std::shared_ptr<UdpSocket>& socket,
                                 std::span<const uint8_t> data, const SocketAddress& from) {
  StunMessage request;
  if (StunMessage::parse(data, request) != StunMessage::ParseError::kNone) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (StunMessage::method(request.type) != 0x001) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (StunMessage::isIndication(request.type)) {
    counters.stunIndications.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // We send no requests, so responses are strays.
  if (!StunMessage::isRequest(request.type)) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  IceCredentials credentials;
  TransportMode current;
  int component;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= endpoints.size()) return;
    credentials = local;
    current = mode;
    component = endpoints[index].candidate.component;
  }
  // Only where the peer has ICE credentials may it check us.
  if (credentials.ufrag.empty() || credentials.pwd.empty() || current == TransportMode::kForcedPair ||
      current == TransportMode::kPlain) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  StunMessage response;
  response.transactionId = request.transactionId;
  const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(credentials.pwd.data()),
                                     credentials.pwd.size());
  auto refuse = [&](int code, std::string_view reason, bool authenticated) {
    response.type = StunMessage::kBindingError;
    response.addErrorCode(code, reason);
    const auto bytes = authenticated ? response.serialize(key) : response.serialize();
    counters.stunRefused.fetch_add(1, std::memory_order_relaxed);
    socket->sendTo(bytes, from);
  };
  // RFC 5389 section 10.1.2: the short-term credential checks, in order.
  const auto username = request.text(StunMessage::kUsername);
  if (!request.hasIntegrity() || !username) {
    refuse(400, "Bad Request", false);
    return;
  }
  const std::string prefix = credentials.ufrag + ":";
  if (username->compare(0, prefix.size(), prefix) != 0 || username->size() == prefix.size()) {
    refuse(401, "Unauthorized", false);
    return;
  }
  if (request.checkIntegrity(key) != StunMessage::Integrity::kGood) {
    refuse(401, "Unauthorized", false);
    return;
  }
  if (const auto unknown = request.unknownRequired(); !unknown.empty()) {
    std::vector<uint8_t> list;
    for (const uint16_t t : unknown) {
      list.push_back(static_cast<uint8_t>(t >> 8));
      list.push_back(static_cast<uint8_t>(t));
    }
    response.add(StunMessage::kUnknownAttributes, list);
    refuse(420, "Unknown Attribute", true);
    return;
  }
  response.type = StunMessage::kBindingSuccess;
  response.addXorAddress(StunMessage::kXorMappedAddress, from);
  counters.stunAnswered.fetch_add(1, std::memory_order_relaxed);
  socket->sendTo(response.serialize(key), from);

  // An authenticated nomination is as good as accepted media: the peer will
  // send from there and expects us to answer there.
  if (request.find(StunMessage::kUseCandidate) == nullptr) return;
  std::lock_guard lock(mutex);
  if (closed || mode != TransportMode::kIceStub || (component == 2 && rtcpMux)) return;
  const Path& p = paths[static_cast<std::size_t>(component - 1)];
  if (p.endpoint == static_cast<int>(index) && p.remote == from) return;
  std::vector<Notice> notices;
  setPath(component, static_cast<int>(index), from, true, notices);
  counters.latches.fetch_add(1, std::memory_order_relaxed);
  maybeComplete(notices);
  post(std::move(notices));
}

} // namespace libwebrtc::transport
