/*
 * Carries RTP, RTCP, DTLS and STUN for one media line over host sockets and, where servers are
 * configured, through TURN relays. gather() binds the sockets and asks the servers; applyRemote()
 * and addRemoteCandidate() choose a path per component by signalling or ICE; send() uses that
 * path. Input arrives on the network thread, is sorted by dispatch(), and relayed data passes
 * through dispatch() again under its relay's endpoint. Core's mutex guards the shared state, while
 * received packets reach the observer without it. Changes are posted as notices, and close() must
 * detach the callbacks from the thread.
 */
#include "transport/LineTransport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include <openssl/rand.h>

#include "runtime/CallbackSlot.h"
#include "runtime/Log.h"
#include "transport/NetworkThread.h"
#include "transport/PeriodicTimer.h"
#include "transport/ServerStream.h"
#include "transport/StunMessage.h"
#include "transport/UdpSocket.h"

namespace libwebrtc::transport {

namespace line_detail {

constexpr std::size_t kReceiveBuffer = 2048;  // more than any media datagram on a 1500 MTU
constexpr int kReadsPerWakeup = 64;           // the other sockets get their turn

// Endpoints are known by their index in Core::endpoints: paths, server links, the ICE agent and
// the socket callbacks store it. Entries may therefore be appended but not removed or reordered
// before close().
struct Endpoint {
  std::shared_ptr<UdpSocket> socket;  // a relayed endpoint shares its base's
  Candidate candidate;  // ufrag filled in when reported
  int link = -1;        // relayed: the server link it goes through
};

// One host socket's conversation with one configured server.
struct ServerLink {
  // Index of the host endpoint the server is reached from. One server gets a link per matching
  // host endpoint, so RTP and RTCP sockets have separate allocations.
  std::size_t endpoint = 0;
  IceServerClient client;
  // Stays -1 until the allocation has succeeded and finishGathering() has added the relayed
  // endpoint; relayed data that comes earlier is dropped.
  int relayEndpoint = -1;
  // Keeps a failed server from being warned about again at the next gathering.
  bool logged = false;
  std::shared_ptr<ServerStream> stream;  // TCP or TLS servers
  // True while the network thread watches the stream's descriptor. It is cleared before the loss
  // is handled, so one lost connection is processed once.
  bool streamWatched = false;
};

// Where a component sends; endpoint -1 means nowhere yet. `latched` marks a remote learned from
// received media rather than from signalling, which signal() uses to decide whether a repeated
// description may move it.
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
    case TransportMode::kIce: return "ICE";
  }
  return "none";
}

} // namespace line_detail
using namespace line_detail;

// Held by shared_ptr and captured weakly in the callbacks given to the network thread, so a
// callback that runs after the transport is gone finds nothing to lock and returns.
struct LineTransport::Core : std::enable_shared_from_this<LineTransport::Core> {
  using Notice = std::function<void(LineTransportObserver&)>;

  // The agent reads config.ice, which works because `config` is declared, and so initialised,
  // before `agent`.
  Core(NetworkThread& t, Config c) : thread(t), config(std::move(c)), agent(config.ice, randomTieBreaker()) {}

  static uint64_t randomTieBreaker() {
    uint64_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return v;
  }

  NetworkThread& thread;
  const Config config;
  runtime::CallbackSlot<LineTransportObserver*> observer;

  // Guards the members below it except the atomic counters. It isn't recursive, so code that ends
  // in dispatch() or another locking method must release it first.
  mutable std::mutex mutex;
  bool closed = false;
  bool bound = false;
  std::vector<Endpoint> endpoints;
  IceCredentials local;
  std::string preferredNetworkId;
  std::string preferredAddress;
  TransportMode mode = TransportMode::kNone;
  bool rtcpMux = false;
  // Indexed by component minus one: slot 0 for RTP, slot 1 for RTCP.
  std::array<Path, 2> paths;
  std::array<std::optional<SocketAddress>, 2> signalled;  // what signalling last gave
  std::array<std::optional<Candidate>, 2> remoteCandidates;
  // The number passed to onStateChanged: 0 before anything happened, 1 while checking, 3 when
  // complete, 4 when ICE failed. 2 is reported on the way to 3 and isn't stored.
  int state = 0;
  IceAgent agent;
  std::vector<ServerLink> links;
  std::vector<Candidate> reflexive;  // server-reflexive candidates (not endpoints: they send from their base)
  bool reportDue = false;            // a gathering waits for the servers
  std::vector<Candidate> trickled;  // remote candidates given one by one, for ICE
  std::unique_ptr<PeriodicTimer> timer;
  IceAgent::Ms timerPeriod{0};
  bool failedReported = false;

  struct Counters {
    std::atomic<uint64_t> rtpReceived{0}, rtcpReceived{0}, bytesReceived{0}, packetsSent{0}, bytesSent{0},
        sendFailures{0}, checksSent{0}, relayedSent{0}, relayedOnChannel{0}, relayedReceived{0}, droppedRelayed{0}, stunAnswered{0}, stunRefused{0}, stunIndications{0}, latches{0}, droppedDtls{0},
        droppedStun{0}, droppedUnknown{0}, droppedTruncated{0}, droppedRejected{0};
  } counters;

  // Posts notices in the order the changes happened: callers hold `mutex`.
  void post(std::vector<Notice> notices) {
    if (notices.empty()) return;
    // The queued task holds Core weakly, so a pending notice doesn't keep the transport alive.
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
      // Relayed endpoints are left out: a signalled destination is reached from a host socket, and
      // a relay is chosen through applyForced() or the ICE agent.
      if (endpoints[i].link < 0 && c.component == component && c.address.family() == remote.family()) {
        fit.push_back(static_cast<int>(i));
      }
    }
    if (fit.empty()) return -1;
    if (!networkId.empty()) {
      for (int i : fit) {
        if (endpoints[static_cast<std::size_t>(i)].candidate.networkId == networkId) return i;
      }
    }
    // A loopback remote should be reached from a loopback address, and a routable one from a
    // routable address. If no endpoint is on the right side, the whole `fit` list is used instead
    // of giving up.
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
    // Larger than any rank below, so the first matching endpoint is taken whatever its rank.
    int bestRank = 100;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      const Candidate& c = endpoints[i].candidate;
      if (c.component != component || endpoints[i].link >= 0) continue;
      int rank;
      // Lower ranks win: the preferred network, the preferred address, routable IPv4, routable
      // IPv6, loopback IPv4, loopback IPv6. The strict comparison below keeps the earliest
      // endpoint among equals.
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

  // The one place that changes a path's endpoint while the transport is open, so each real change
  // yields one pair notice. Setting the same pair again updates just `latched`. Endpoint -1 clears
  // the path without a notice, since there is no pair to report.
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
    // No usable address, as when RTCP is multiplexed or the mode is kNone, forgets the signalled
    // destination and clears the path, a latched one too.
    if (!usable(to)) {
      last.reset();
      setPath(component, -1, SocketAddress{}, false, notices);
      return;
    }
    // Signalling that repeats the address keeps the latched remote; a different address falls
    // through and replaces it.
    if (p.latched && last && *last == *to) return;
    last = to;
    const int endpoint = pickEndpoint(component, *to, networkId);
    if (endpoint < 0) {
      runtime::log(kWarning, config.name + ": no local address of the family of " + to->toString());
    }
    setPath(component, endpoint, *to, false, notices);
  }

  // Safe to call after any change, as it returns unless the component paths are there and
  // completion hasn't been reported. With rtcp-mux the RTP path is enough.
  void maybeComplete(std::vector<Notice>& notices) {
    if (state == 3 || mode == TransportMode::kNone) return;
    if (mode == TransportMode::kIce && agent.state() != IceAgent::State::kCompleted) return;
    // Checks that completed without a pair for component 2 had a peer that
    // does not use RTCP: it listed no candidate of that component.
    const bool needsRtcp = !rtcpMux && (mode != TransportMode::kIce || agent.selected(2).has_value());
    if (paths[0].endpoint < 0 || (needsRtcp && paths[1].endpoint < 0)) return;
    // The pair report comes before the completion it belongs to.
    for (int component = 1; component <= 2; ++component) {
      Path& p = paths[static_cast<std::size_t>(component - 1)];
      // Paths that setPath() already announced are skipped. What is left are paths unchanged
      // across an ICE restart: gather() or applyRemote() cleared `reported`, and setPath() saw no
      // difference to announce.
      if (p.endpoint < 0 || p.reported) continue;
      p.reported = true;
      const SocketAddress localAddress = endpoints[static_cast<std::size_t>(p.endpoint)].candidate.address;
      const SocketAddress remote = p.remote;
      notices.push_back([localAddress, remote, component](LineTransportObserver& o) {
        o.onPairChanged(localAddress, remote, component);
      });
    }
    // Reports the states in between too: from 0 the observer gets 1, 2 and 3, and from 1 it gets 2
    // and 3.
    for (int s = state + 1; s <= 3; ++s) {
      notices.push_back([s](LineTransportObserver& o) { o.onStateChanged(s); });
    }
    state = 3;
  }

  // A synthetic relay candidate means the system wrote our relayed address
  // for the peer: media goes out through the relay too, which also opens
  // the relay's permission for the peer.
  void applyForced(const Candidate& c, std::vector<Notice>& notices) {
    if (c.type == CandidateType::kRelay) {
      for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const Candidate& l = endpoints[i].candidate;
        // The relay must serve the same component and address family as the candidate. When none
        // does, the candidate is handled below like an ordinary signalled address.
        if (endpoints[i].link < 0 || l.component != c.component || l.address.family() != c.address.family()) continue;
        // Recorded as signal() would do it, so that `signalled` matches the path whichever route
        // set it.
        signalled[static_cast<std::size_t>(c.component - 1)] = c.address;
        setPath(c.component, static_cast<int>(i), c.address, false, notices);
        ServerLink& link = links[static_cast<std::size_t>(endpoints[i].link)];
        std::vector<Outgoing> out;
        for (auto& request : link.client.permit(c.address, IceServerClient::Clock::now())) {
          toServer(link, std::move(request), out);
        }
        send(out);
        return;
      }
    }
    signal(c.component, c.address, c.networkId, notices);
  }

  // ICE: the agent's datagrams go out, its selected pairs become the paths,
  // and its state the reports. Callers hold `mutex`; the datagrams are sent
  // by the caller after unlocking.
  struct Outgoing {
    // The shared pointers keep socket and stream open from the moment the list is built until it
    // is sent, even if close() runs in between.
    std::shared_ptr<UdpSocket> socket;
    SocketAddress to;
    std::vector<uint8_t> bytes;
    std::shared_ptr<ServerStream> stream;  // instead of the socket
  };
  // A message for a link's server: on its stream, or from its host socket.
  void toServer(const ServerLink& link, std::vector<uint8_t> bytes, std::vector<Outgoing>& out) {
    // Clients return empty bytes when there is nothing to say, such as release() for a STUN
    // server; nothing is queued for those.
    if (bytes.empty()) return;
    if (link.stream) {
      out.push_back({nullptr, {}, std::move(bytes), link.stream});
    } else if (link.endpoint < endpoints.size()) {
      out.push_back({endpoints[link.endpoint].socket, link.client.server().address, std::move(bytes), nullptr});
    }
  }
  void take(std::vector<IceAgent::Datagram> datagrams, std::vector<Outgoing>& out) {
    for (auto& d : datagrams) {
      if (d.endpoint >= 0) route(static_cast<std::size_t>(d.endpoint), d.to, std::move(d.bytes), out);
    }
  }
  // A datagram from an endpoint; a relayed one goes to its server in a Send
  // indication, after the permission for the peer.
  bool route(std::size_t endpoint, const SocketAddress& to, std::vector<uint8_t> bytes, std::vector<Outgoing>& out) {
    if (endpoint >= endpoints.size()) return false;
    const Endpoint& e = endpoints[endpoint];
    if (e.link < 0) {
      out.push_back({e.socket, to, std::move(bytes), nullptr});
      return true;
    }
    ServerLink& link = links[static_cast<std::size_t>(e.link)];
    // Queued ahead of the data, so that the relay hears about the peer before it is asked to
    // forward to it. Most calls return nothing because the permission already exists.
    for (auto& request : link.client.permit(to, IceServerClient::Clock::now())) {
      toServer(link, std::move(request), out);
    }
    auto wrapped = link.client.wrap(to, bytes);
    // The link's client isn't ready, for instance after its server was lost; send() counts this as
    // a failure.
    if (wrapped.empty()) return false;
    // ChannelData starts with the high byte of its channel number, 0x40 to 0x4F, while a STUN
    // message starts with two zero bits, so the first byte tells which form wrap() chose.
    if (wrapped[0] >= 0x40 && wrapped[0] <= 0x4F) counters.relayedOnChannel.fetch_add(1, std::memory_order_relaxed);
    toServer(link, std::move(wrapped), out);
    counters.relayedSent.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool serversPending() const {
    return std::any_of(links.begin(), links.end(), [](const ServerLink& l) {
      return l.client.state() == IceServerClient::State::kPending;
    });
  }
  // Once every server answered or gave up: the relayed endpoints, then the
  // report of every candidate and the completion.
  void finishGathering(std::vector<Notice>& notices) {
    // Called after each event that could settle a server. reportDue makes it act once per
    // gather(), and with no servers configured it acts within gather() itself.
    if (!reportDue || serversPending()) return;
    reportDue = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      ServerLink& link = links[i];
      // A copy, not a reference: the push_back further down may reallocate `endpoints` and would
      // leave a reference dangling.
      const Candidate base = endpoints[link.endpoint].candidate;
      const std::string server = link.client.server().address.toString();
      if (link.client.state() == IceServerClient::State::kFailed) {
        if (!link.logged) {
          runtime::log(kWarning, config.name + ": no candidate from " + server + ": " + link.client.failure());
        }
        link.logged = true;
        continue;
      }
      if (link.client.state() != IceServerClient::State::kReady) continue;
      // An allocation over UDP also tells our address as the server saw it;
      // over a stream that is the connection's, of no use for media.
      if (link.client.mapped() &&
          (link.client.server().kind == IceServer::Kind::kStun || !link.client.server().stream())) {
        Candidate c;
        c.type = CandidateType::kSrflx;
        c.component = base.component;
        c.address = *link.client.mapped();
        c.related = base.address;
        c.networkId = base.networkId;
        c.foundation = Candidate::foundationFor(CandidateType::kSrflx, base.address);
        // Takes the base's local preference back out of its priority, which RFC 8445 keeps in bits
        // 8 to 23, so the reflexive candidate ranks among its kind as its base does among host
        // candidates.
        c.priority = Candidate::priorityFor(CandidateType::kSrflx, static_cast<uint16_t>((base.priority >> 8) & 0xFFFF),
                                            base.component);
        // Two servers often see the same mapped address, and a later gathering walks the links
        // again; either would otherwise list the candidate twice.
        const bool seen = std::any_of(reflexive.begin(), reflexive.end(), [&](const Candidate& r) {
          return r.component == c.component && r.address == c.address;
        });
        if (!seen) reflexive.push_back(c);
      }
      // The relayEndpoint test keeps a second gathering from adding the same relay again. A ready
      // TURN client has a relayed address, because an answer without one fails it.
      if (link.client.server().kind == IceServer::Kind::kTurn && link.relayEndpoint < 0) {
        Endpoint e;
        e.socket = endpoints[link.endpoint].socket;
        e.link = static_cast<int>(i);
        e.candidate.type = CandidateType::kRelay;
        e.candidate.component = base.component;
        e.candidate.address = *link.client.relayed();
        if (link.client.mapped()) e.candidate.related = link.client.mapped();
        e.candidate.networkId = base.networkId;
        e.candidate.foundation = Candidate::foundationFor(CandidateType::kRelay, base.address);
        e.candidate.priority = Candidate::priorityFor(
            CandidateType::kRelay, static_cast<uint16_t>((base.priority >> 8) & 0xFFFF), base.component);
        // Taken before the push_back, when the size is still the index the new endpoint will get.
        link.relayEndpoint = static_cast<int>(endpoints.size());
        endpoints.push_back(e);
        // An agent already running must be told of the late candidate. One started later receives
        // the relay from applyRemote(), which passes the whole endpoint list.
        if (mode == TransportMode::kIce && agent.started()) {
          agent.addLocal({link.relayEndpoint, e.candidate});
        }
        runtime::log(kInfo, config.name + ": relayed candidate " + e.candidate.address.toString() + " from " + server);
      }
    }
    // Host candidates first, then server-reflexive, then relayed, the order localCandidates() uses
    // too. The ufrag is written now because the credentials may have changed since the sockets
    // were bound.
    std::vector<Candidate> all;
    for (auto& e : endpoints) {
      if (e.link >= 0) continue;
      e.candidate.ufrag = local.ufrag;
      all.push_back(e.candidate);
    }
    for (auto& r : reflexive) {
      r.ufrag = local.ufrag;
      all.push_back(r);
    }
    for (auto& e : endpoints) {
      if (e.link < 0) continue;
      e.candidate.ufrag = local.ufrag;
      all.push_back(e.candidate);
    }
    for (const auto& candidate : all) {
      notices.push_back([candidate](LineTransportObserver& o) { o.onCandidate(candidate); });
    }
    notices.push_back([](LineTransportObserver& o) { o.onGatheringComplete(); });
  }
  // Carries the agent's view over to paths and state. It is meant to follow anything that could
  // move the agent, such as a tick, a STUN message or a new candidate, and it re-arms the timer at
  // the end.
  void syncAgent(std::vector<Notice>& notices) {
    if (mode != TransportMode::kIce || !agent.started()) return;
    for (int component = 1; component <= 2; ++component) {
      if (component == 2 && rtcpMux) continue;
      const auto selected = agent.selected(component);
      if (selected) {
        setPath(component, selected->endpoint, selected->remote, false, notices);
      } else if (agent.state() == IceAgent::State::kFailed) {
        // A path is cleared just on failure. While checks run without a selected pair, the
        // previous one stays in use, so media continues during a restart.
        setPath(component, -1, SocketAddress{}, false, notices);
      }
    }
    switch (agent.state()) {
      case IceAgent::State::kCompleted:
        failedReported = false;
        maybeComplete(notices);
        break;
      case IceAgent::State::kFailed:
        if (failedReported) break;
        failedReported = true;
        state = 4;
        runtime::log(kWarning, config.name + ": ICE connectivity checks failed");
        notices.push_back([](LineTransportObserver& o) { o.onStateChanged(4); });
        break;
      case IceAgent::State::kChecking:
        // Starts from the idle or the failed state only; a completed transport isn't set back to
        // checking by this call.
        if (state == 0 || state == 4) {
          state = 1;
          failedReported = false;
          notices.push_back([](LineTransportObserver& o) { o.onStateChanged(1); });
        }
        break;
      case IceAgent::State::kIdle:
        break;
    }
    rearm();
  }
  // Paced checks while checking or asking servers; consent and refreshes
  // need far fewer wakeups.
  void rearm() {
    if (!timer) return;
    // Fast pacing is needed while checks run or servers haven't answered, because retransmissions
    // start after 100 ms by default. After that 250 ms is enough for refreshes that lie minutes
    // apart.
    const bool busy = (mode == TransportMode::kIce && agent.state() == IceAgent::State::kChecking) || serversPending();
    const IceAgent::Ms period = busy ? config.ice.pacing : IceAgent::Ms(250);
    // Called after nearly every event, so the timer is touched only when the period really
    // changes.
    if (period != timerPeriod) {
      timerPeriod = period;
      timer->arm(period);
    }
  }
  static void send(const std::vector<Outgoing>& out) {
    for (const auto& o : out) {
      if (o.stream) {
        o.stream->write(o.bytes);
      } else if (o.socket) {
        o.socket->sendTo(o.bytes, o.to);
      }
    }
  }
  void ensureTimer() {
    if (timer) return;
    timer = PeriodicTimer::create();
    std::weak_ptr<Core> weak = weak_from_this();
    // On failure the timer is dropped again, so a later call makes a new attempt and rearm() does
    // nothing meanwhile.
    if (!timer || !thread.add(timer->fd(), [weak] {
          if (auto self = weak.lock()) self->onTimer();
        })) {
      runtime::log(kError, config.name + ": no timer for the ICE checks");
      timer.reset();
    }
    // No real period is zero, so the next rearm() sees a difference and arms the new timer.
    timerPeriod = IceAgent::Ms(0);
  }
  void onTimer();
  // A message from a configured server on that socket: its answer, or data
  // relayed from a peer. False when it is not one.
  bool serverMessage(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from);
  // After a server's answer (callers hold `mutex`): what it made necessary,
  // and the gathering or checks it may complete.
  void afterAnswer(ServerLink& link, std::vector<Outgoing>& out);
  // ChannelData from a server on a host socket; false when it is not from one.
  bool channelData(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from);
  // What a TCP or TLS link's server sent, and the link's end.
  void onStreamReadable(std::size_t link);
  void onStreamFrame(std::size_t link, std::span<const uint8_t> frame);
  void watchStream(std::size_t link);
  void onReadable(std::size_t index);
  void dispatch(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from,
                const SocketAddress& localAddress);
  void onStun(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from);
  void onDtls(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from,
              const SocketAddress& localAddress);
  void onMedia(std::size_t index, rtp::PacketKind kind, std::span<const uint8_t> data, const SocketAddress& from,
               const SocketAddress& localAddress);
};

LineTransport::LineTransport(NetworkThread& thread, Config config)
    : core_(std::make_shared<Core>(thread, std::move(config))) {}

LineTransport::~LineTransport() { close(); }

void LineTransport::setObserver(LineTransportObserver* observer) { core_->observer.set(observer); }

// The first call binds sockets and contacts the servers; later ones keep both and prepare an ICE
// restart with new credentials. Candidates come through the observer, at once without servers and
// otherwise when the last has answered or failed. The result says whether any endpoint exists, not
// whether gathering is finished.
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
      // A host address is used with both sockets or not at all: if the RTCP bind fails, leaving
      // this scope closes the RTP socket as well.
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
      // Steps of 4096 keep the three groups apart, and `order` separates addresses within them. A
      // routable IPv4 address in second place gets 65535 - 4096 - 1 = 61438. Addresses that failed
      // to bind use up no number.
      const auto localPreference = static_cast<uint16_t>(65535 - rank * 4096 - order++);
      for (int component = 1; component <= 2; ++component) {
        Endpoint e;
        e.socket = std::move(pair[static_cast<std::size_t>(component - 1)]);
        e.candidate.foundation = Candidate::foundationFor(CandidateType::kHost, host.address);
        e.candidate.component = component;
        e.candidate.priority = Candidate::priorityFor(CandidateType::kHost, localPreference, component);
        // Read back from the socket, so the candidate carries the address and port it is really
        // bound to.
        e.candidate.address = e.socket->local();
        e.candidate.networkId = std::to_string(host.networkId);
        c.endpoints.push_back(std::move(e));
      }
    }
    std::weak_ptr<Core> weak = core_;
    for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
      // Captures the index, not a reference, as `endpoints` may still grow and move when relays
      // are added.
      const bool watched = c.thread.add(c.endpoints[i].socket->fd(), [weak, i] {
        if (auto self = weak.lock()) self->onReadable(i);
      });
      if (!watched) runtime::log(kError, c.config.name + ": the network thread does not run");
      // The answerer applies its session before it binds.
      if (c.mode == TransportMode::kIce && c.agent.started()) {
        c.agent.addLocal({static_cast<int>(i), c.endpoints[i].candidate});
      }
    }
    const auto now = IceServerClient::Clock::now();
    for (const auto& server : c.config.servers) {
      for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
        const SocketAddress& base = c.endpoints[i].candidate.address;
        // A server is asked only from sockets that can plausibly reach it: same address family and
        // same side of loopback. The list holds host endpoints alone at this point, so no relay
        // becomes the base of another link.
        if (base.family() != server.address.family() || base.isLoopback() != server.address.isLoopback()) continue;
        ServerLink link{i, IceServerClient(server), -1, false, nullptr, false};
        if (server.stream()) {
          std::string error;
          link.stream = ServerStream::open(server, base, error);
          // Failing the client before start() makes start() return nothing and lets the gathering
          // finish without this server, with the reason logged there.
          if (!link.stream) link.client.lose("no connection to the server: " + error);
        }
        c.links.push_back(std::move(link));
        std::vector<Core::Outgoing> out;
        for (auto& request : c.links.back().client.start(now)) c.toServer(c.links.back(), std::move(request), out);
        c.send(out);
        // Done after the link is in the vector, since the callback finds it by index.
        c.watchStream(c.links.size() - 1);
      }
    }
    if (!c.links.empty() || (c.mode == TransportMode::kIce && c.agent.started())) {
      c.ensureTimer();
      c.rearm();
    }
  } else {
    // An ICE restart: same sockets, new credentials; the next remote side
    // completes again.
    c.state = 0;
    // Unchanged paths are announced again when the restarted session completes.
    for (auto& p : c.paths) p.reported = false;
  }
  std::vector<Core::Notice> notices;
  c.reportDue = true;
  c.finishGathering(notices);
  c.post(std::move(notices));
  return !c.endpoints.empty();
}

// Before gathering has completed, the reflexive and relayed parts may be missing and the ufrags
// still unset or old, as finishGathering() fills them in.
std::vector<Candidate> LineTransport::localCandidates() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Candidate> out;
  for (const auto& e : core_->endpoints) {
    if (e.link < 0) out.push_back(e.candidate);
  }
  out.insert(out.end(), core_->reflexive.begin(), core_->reflexive.end());
  for (const auto& e : core_->endpoints) {
    if (e.link >= 0) out.push_back(e.candidate);
  }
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

// Affects later choices only; a path that is already set stays where it is.
void LineTransport::setPreferred(const std::string& networkId, const std::string& address) {
  std::lock_guard lock(core_->mutex);
  core_->preferredNetworkId = networkId;
  core_->preferredAddress = address;
}

// Prefers the endpoint media really uses and falls back to the ranking while there is no path, so
// the answer can change once a pair is selected.
std::optional<Candidate> LineTransport::defaultCandidate(int component) const {
  const Core& c = *core_;
  std::lock_guard lock(c.mutex);
  if (component != 1 && component != 2) return std::nullopt;
  int index = c.paths[static_cast<std::size_t>(component - 1)].endpoint;
  if (index < 0) index = c.preferredEndpoint(component);
  if (index < 0) return std::nullopt;
  return c.endpoints[static_cast<std::size_t>(index)].candidate;
}

// Applies a description from signalling and may be called repeatedly. The mode decides where paths
// come from: remembered remote candidates for a forced pair, the agent under ICE, the plain
// addresses otherwise.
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
    case TransportMode::kIce: {
      // New credentials on either side mean a restart, as ICE defines it. If both are unchanged,
      // the running agent keeps its checks and pairs and merely learns of rtcp-mux and more
      // candidates.
      const bool restart = !c.agent.started() || !(c.agent.localCredentials() == c.local) ||
                           !(c.agent.remoteCredentials() == remote.remoteIce);
      if (restart) {
        std::vector<IceAgent::Local> locals;
        for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
          // Relayed endpoints are included, each under its index, which the agent hands back in
          // its datagrams and selected pairs.
          locals.push_back({static_cast<int>(i), c.endpoints[i].candidate});
        }
        if (c.agent.started()) {
          c.state = 0;
          for (auto& p : c.paths) p.reported = false;
        }
        c.agent.start(c.local, remote.remoteIce, remote.controlling, std::move(locals), remote.rtcpMux,
                      IceAgent::Clock::now());
        c.trickled.clear();
        runtime::log(kInfo, c.config.name + (remote.controlling ? ": ICE checks as controlling agent"
                                                                : ": ICE checks as controlled agent"));
      } else {
        c.agent.setRtcpMux(remote.rtcpMux);
      }
      for (const auto& candidate : remote.candidates) c.agent.addRemote(candidate);
      // A peer that lists no candidates still has its default destination
      // (RFC 8839 section 4.2.1.1).
      if (remote.candidates.empty()) {
        const std::optional<SocketAddress> defaults[2] = {remote.rtp, remote.rtcpMux ? std::nullopt : remote.rtcp};
        for (int component = 1; component <= 2; ++component) {
          const auto& address = defaults[component - 1];
          if (!usable(address)) continue;
          Candidate d;
          d.component = component;
          d.address = *address;
          d.foundation = Candidate::foundationFor(CandidateType::kHost, *address);
          d.priority = Candidate::priorityFor(CandidateType::kHost, 0, component);
          c.agent.addRemote(d);
        }
      }
      c.ensureTimer();
      c.syncAgent(notices);
      break;
    }
    case TransportMode::kPlain: {
      std::optional<SocketAddress> rtcp = remote.rtcp;
      // Without an explicit RTCP address the RTP port plus one is used, so 5004 gives 5005. Port
      // 65535 has no successor, and RTCP then gets no destination.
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

// Remembers the latest candidate per component, then acts on it if the mode allows. In the other
// modes it is just stored, and a later switch to a forced pair picks it up.
LineTransport::AddResult LineTransport::addRemoteCandidate(const Candidate& candidate) {
  Core& c = *core_;
  if (candidate.transport != "udp" || (candidate.component != 1 && candidate.component != 2) ||
      candidate.address.port() == 0 || candidate.address.isUnspecified()) {
    return AddResult::kIgnored;
  }
  std::lock_guard lock(c.mutex);
  if (c.closed) return AddResult::kIgnored;
  auto& latest = c.remoteCandidates[static_cast<std::size_t>(candidate.component - 1)];
  // Compared with the latest one for the component only, so an address that returns after a
  // different one counts as new.
  if (latest && latest->address == candidate.address && latest->networkId == candidate.networkId) {
    return AddResult::kDuplicate;
  }
  latest = candidate;
  if (c.mode == TransportMode::kIce) {
    c.agent.addRemote(candidate);
    std::vector<Core::Notice> notices;
    c.syncAgent(notices);
    c.post(std::move(notices));
  } else if (c.mode == TransportMode::kForcedPair) {
    std::vector<Core::Notice> notices;
    c.applyForced(candidate, notices);
    c.maybeComplete(notices);
    c.post(std::move(notices));
  }
  return AddResult::kAdded;
}

// Wraps or routes the data under the lock and sends without it. The result is false when there is
// no path, when the relay isn't ready, or when a write fails.
bool LineTransport::send(int component, std::span<const uint8_t> data) {
  Core& c = *core_;
  std::vector<Core::Outgoing> out;
  bool routed = false;
  {
    std::lock_guard lock(c.mutex);
    if (c.closed || (component != 1 && component != 2)) return false;
    // With rtcp-mux, RTCP shares the RTP path, and component 2 has none of its own.
    if (component == 2 && c.rtcpMux) component = 1;
    const Path& p = c.paths[static_cast<std::size_t>(component - 1)];
    if (p.endpoint >= 0) {
      routed = c.route(static_cast<std::size_t>(p.endpoint), p.remote, std::vector<uint8_t>(data.begin(), data.end()),
                       out);
    }
  }
  // The sends run without the lock; the sockets stay open while they are held.
  bool sent = routed;
  // The write stands left of `&& sent`, so each entry is still sent after an earlier one has
  // failed.
  for (const auto& o : out) sent = (o.stream ? o.stream->write(o.bytes) : o.socket->sendTo(o.bytes, o.to)) && sent;
  if (!sent) {
    c.counters.sendFailures.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  c.counters.packetsSent.fetch_add(1, std::memory_order_relaxed);
  // Counts the caller's bytes, without the TURN framing a relay adds.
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

bool LineTransport::controlling() const {
  std::lock_guard lock(core_->mutex);
  return core_->agent.controlling();
}

int LineTransport::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

// Needs no lock because the counters are atomic. They are read one after another, so numbers taken
// during traffic may not add up exactly.
TransportStats LineTransport::stats() const {
  const auto& k = core_->counters;
  TransportStats s;
  s.rtpReceived = k.rtpReceived.load();
  s.rtcpReceived = k.rtcpReceived.load();
  s.bytesReceived = k.bytesReceived.load();
  s.packetsSent = k.packetsSent.load();
  s.bytesSent = k.bytesSent.load();
  s.sendFailures = k.sendFailures.load();
  s.checksSent = k.checksSent.load();
  s.relayedSent = k.relayedSent.load();
  s.relayedOnChannel = k.relayedOnChannel.load();
  s.relayedReceived = k.relayedReceived.load();
  s.droppedRelayed = k.droppedRelayed.load();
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

// Can be called more than once; the destructor does so too. It takes what must be released out of
// Core under the lock, then sends and detaches without it, since the callbacks on the network
// thread take that same lock.
void LineTransport::close() {
  Core& c = *core_;
  c.observer.set(nullptr);
  std::vector<Endpoint> endpoints;
  std::unique_ptr<PeriodicTimer> timer;
  std::vector<Core::Outgoing> out;
  std::vector<std::shared_ptr<ServerStream>> streams;
  {
    std::lock_guard lock(c.mutex);
    if (c.closed) return;
    for (auto& link : c.links) {
      // Must come before the endpoints are moved out, because a UDP link finds its socket through
      // them.
      c.toServer(link, link.client.release(), out);
      if (link.stream && link.streamWatched) streams.push_back(link.stream);
    }
    c.closed = true;
    // The local vector keeps the sockets open until they are removed from the network thread; they
    // are released when this method returns.
    endpoints = std::move(c.endpoints);
    c.endpoints.clear();
    for (auto& p : c.paths) p = Path{};
    timer = std::move(c.timer);
  }
  // The allocations are given back; a stream's close follows its last write.
  Core::send(out);
  for (const auto& s : streams) c.thread.remove(s->fd());
  for (const auto& e : endpoints) c.thread.remove(e.socket->fd());
  if (timer) c.thread.remove(timer->fd());
}

void LineTransport::Core::onReadable(std::size_t index) {
  std::shared_ptr<UdpSocket> socket;
  SocketAddress localAddress;
  {
    // The socket is copied out so that reading runs without the lock. Should close() run
    // meanwhile, the copy keeps the descriptor valid, and the handlers check `closed` again.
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
    // The buffer is reused for the next datagram, so the span handed on is valid only until
    // dispatch() returns.
    dispatch(index, std::span<const uint8_t>(buffer.data(), size), from, localAddress);
  }
}

// Called with the lock released, both for datagrams from a socket and for data unpacked from a
// relay. In the second case `index` is the relayed endpoint and `from` the peer, so the handlers
// treat both alike.
void LineTransport::Core::dispatch(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from,
                                   const SocketAddress& localAddress) {
  switch (const auto kind = rtp::PacketDemux::classify(data)) {
    case rtp::PacketKind::kStun:
      onStun(index, data, from);
      break;
    case rtp::PacketKind::kDtls:
      onDtls(index, data, from, localAddress);
      break;
    case rtp::PacketKind::kRtp:
    case rtp::PacketKind::kRtcp:
      onMedia(index, kind, data, from, localAddress);
      break;
    case rtp::PacketKind::kUnknown:
      // ChannelData is none of the known kinds and is recognised by its first byte. Inside relayed
      // data it ends up as unknown, because no server link has a relayed endpoint as its base.
      if (!data.empty() && data[0] >= 0x40 && data[0] <= 0x4F && channelData(index, data, from)) break;
      counters.droppedUnknown.fetch_add(1, std::memory_order_relaxed);
      break;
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
  // The observer runs without the lock, so it may call back into the transport. `taken` stays
  // false unless it accepts the packet, and the packet's data is valid only during the call.
  observer.call([&](LineTransportObserver* o) { taken = o->onDtls(packet); });
  if (!taken) counters.droppedDtls.fetch_add(1, std::memory_order_relaxed);
}

// Counts the packet, offers it to the observer, and may then move the path to where it came from.
// That happens only for packets the observer accepted, and only outside ICE.
void LineTransport::Core::onMedia(std::size_t index, rtp::PacketKind kind, std::span<const uint8_t> data,
                                  const SocketAddress& from, const SocketAddress& localAddress) {
  // An RTP fixed header, or an RTCP header with one SSRC.
  if (data.size() < (kind == rtp::PacketKind::kRtp ? 12u : 8u)) {
    // Too short for the header its kind needs, 12 bytes for RTP and 8 for RTCP, so it counts as
    // unknown and the observer doesn't see it.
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
  // RTCP that arrives on the RTP socket says nothing about the RTCP path, so it moves neither.
  if (packet.component != component) return;
  // The lock was released during the observer's call, so `closed`, mode and path have to be looked
  // at afresh.
  std::lock_guard lock(mutex);
  // Under ICE only checks move a pair.
  if (closed || mode == TransportMode::kNone || mode == TransportMode::kIce || (component == 2 && rtcpMux)) return;
  const Path& p = paths[static_cast<std::size_t>(component - 1)];
  if (p.endpoint == static_cast<int>(index) && p.remote == from) return;
  std::vector<Notice> notices;
  // Replies now go to the observed source, from the endpoint it arrived on. The latched flag
  // protects this choice when signalling repeats the old address.
  setPath(component, static_cast<int>(index), from, true, notices);
  counters.latches.fetch_add(1, std::memory_order_relaxed);
  runtime::log(kInfo, config.name + ": component " + std::to_string(component) + " latched to " + from.toString());
  maybeComplete(notices);
  post(std::move(notices));
}

void LineTransport::Core::onTimer() {
  std::vector<Outgoing> out;
  std::vector<std::size_t> streams;
  {
    std::lock_guard lock(mutex);
    // close() may have taken the timer while this callback was on its way.
    if (closed || !timer) return;
    timer->acknowledge();
    const auto now = IceAgent::Clock::now();
    std::vector<Notice> notices;
    // The clients tick first because a timeout there can be what finishes the gathering, and a
    // relay added by it is known to the agent before the agent's own tick.
    for (std::size_t i = 0; i < links.size(); ++i) {
      for (auto& request : links[i].client.tick(now)) toServer(links[i], std::move(request), out);
      if (links[i].streamWatched) streams.push_back(i);
    }
    finishGathering(notices);
    if (mode == TransportMode::kIce) {
      // The agent keeps a running total, so the difference across the tick is what gets added.
      const uint64_t before = agent.stats().checksSent;
      take(agent.tick(now), out);
      counters.checksSent.fetch_add(agent.stats().checksSent - before, std::memory_order_relaxed);
      syncAgent(notices);
    } else {
      rearm();
    }
    post(std::move(notices));
  }
  send(out);
  // Connections and handshakes advance, and what waited goes out.
  for (const std::size_t link : streams) onStreamReadable(link);
}

// True means the message is used up, even if it was dropped; false sends onStun() on to the ICE
// agent. Relayed STUN also gets false, as no link has the relayed endpoint as its base, and so
// peers can run checks through the relay.
bool LineTransport::Core::serverMessage(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from) {
  StunMessage message;
  if (StunMessage::parse(data, message) != StunMessage::ParseError::kNone) return false;
  std::optional<std::pair<SocketAddress, std::vector<uint8_t>>> inner;
  std::size_t relay = 0;
  SocketAddress relayAddress;
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex);
    if (closed) return true;
    // Several servers may share an address (STUN and TURN on one port): the
    // transaction tells whose answer it is.
    ServerLink* link = nullptr;
    bool answered = false;
    for (auto& l : links) {
      if (l.endpoint != index || !(l.client.server().address == from)) continue;
      // Default owner for a message that answers nothing, such as a Data indication: a link with a
      // relay is preferred over a plain STUN link at the same address.
      if (!link || l.relayEndpoint >= 0) link = &l;
      // Once one client has recognised its transaction the others aren't asked, so an answer is
      // handled a single time.
      if (!answered && l.client.onResponse(message, IceServerClient::Clock::now())) {
        link = &l;
        answered = true;
      }
    }
    if (link == nullptr) return false;
    if (answered) {
      afterAnswer(*link, out);
    } else if (auto unwrapped = IceServerClient::unwrap(message)) {
      if (link->relayEndpoint < 0) {
        counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
      inner = std::move(unwrapped);
      relay = static_cast<std::size_t>(link->relayEndpoint);
      relayAddress = endpoints[relay].candidate.address;
    } else {
      return false;
    }
  }
  send(out);
  if (inner) {
    counters.relayedReceived.fetch_add(1, std::memory_order_relaxed);
    // Called after the lock is released, because dispatch() leads to handlers that take it again.
    dispatch(relay, inner->second, inner->first, relayAddress);
  }
  return true;
}

// Follow-up requests are collected first, so an authenticated retry goes out with this call. A
// client that is being challenged is still pending, which keeps finishGathering() from reporting
// too early.
void LineTransport::Core::afterAnswer(ServerLink& link, std::vector<Outgoing>& out) {
  for (auto& request : link.client.takePending()) toServer(link, std::move(request), out);
  std::vector<Notice> notices;
  finishGathering(notices);
  if (mode == TransportMode::kIce) {
    syncAgent(notices);
  } else {
    rearm();
  }
  post(std::move(notices));
}

bool LineTransport::Core::channelData(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from) {
  std::optional<std::pair<SocketAddress, std::span<const uint8_t>>> inner;
  std::size_t relay = 0;
  SocketAddress relayAddress;
  {
    std::lock_guard lock(mutex);
    if (closed) return true;
    ServerLink* link = nullptr;
    for (auto& l : links) {
      // Stream links are excluded, since their ChannelData comes through onStreamFrame() and not
      // from a datagram socket.
      if (l.endpoint == index && !l.stream && l.relayEndpoint >= 0 && l.client.server().address == from) link = &l;
    }
    if (link == nullptr) return false;
    inner = link->client.unwrapChannel(data);
    // Reported as handled, so that dispatch() doesn't count the same datagram as unknown as well.
    if (!inner) {
      counters.droppedRelayed.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    relay = static_cast<std::size_t>(link->relayEndpoint);
    relayAddress = endpoints[relay].candidate.address;
  }
  counters.relayedReceived.fetch_add(1, std::memory_order_relaxed);
  dispatch(relay, inner->second, inner->first, relayAddress);
  return true;
}

// Callers hold the mutex. UDP links and streams that failed to open have nothing to watch.
void LineTransport::Core::watchStream(std::size_t index) {
  ServerLink& link = links[index];
  if (!link.stream) return;
  std::weak_ptr<Core> weak = weak_from_this();
  link.streamWatched = thread.add(link.stream->fd(), [weak, index] {
    if (auto self = weak.lock()) self->onStreamReadable(index);
  });
  if (!link.streamWatched) link.client.lose("the network thread does not run");
}

// Runs when the descriptor is ready and also from each timer tick. pump() works without the lock,
// and the complete frames it returns are handled before a lost connection is, so final answers
// still count.
void LineTransport::Core::onStreamReadable(std::size_t index) {
  std::shared_ptr<ServerStream> stream;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= links.size() || !links[index].streamWatched) return;
    stream = links[index].stream;
  }
  std::vector<std::vector<uint8_t>> frames;
  const bool alive = stream->pump(frames);
  for (const auto& frame : frames) onStreamFrame(index, frame);
  if (alive) return;
  {
    std::lock_guard lock(mutex);
    // Handling the frames released and retook the lock, so the transport may have been closed
    // meanwhile.
    if (closed || !links[index].streamWatched) return;
    links[index].streamWatched = false;
    ServerLink& link = links[index];
    runtime::log(kWarning, config.name + ": TURN server " + link.client.server().address.toString() + ": " +
                               stream->failure());
    link.client.lose(stream->failure());
    // The warning was given just above; this keeps finishGathering() from repeating it.
    link.logged = true;
    std::vector<Notice> notices;
    finishGathering(notices);
    if (mode != TransportMode::kIce) rearm();
    post(std::move(notices));
  }
  // Detached without the lock, which the stream's callback needs.
  thread.remove(stream->fd());
}

// The stream counterpart of serverMessage() and channelData(): the link is known from the stream,
// so no address has to be matched. It expects a frame with at least one byte.
void LineTransport::Core::onStreamFrame(std::size_t index, std::span<const uint8_t> frame) {
  std::optional<std::pair<SocketAddress, std::vector<uint8_t>>> inner;
  std::size_t relay = 0;
  SocketAddress relayAddress;
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    ServerLink& link = links[index];
    if (frame[0] >= 0x40 && frame[0] <= 0x4F) {
      const auto channel = link.client.unwrapChannel(frame);
      if (!channel || link.relayEndpoint < 0) {
        counters.droppedRelayed.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      // Copied because `inner` owns its bytes, which lets both frame kinds share the dispatch at
      // the end.
      inner.emplace(channel->first, std::vector<uint8_t>(channel->second.begin(), channel->second.end()));
    } else {
      StunMessage message;
      if (StunMessage::parse(frame, message) != StunMessage::ParseError::kNone) {
        counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      if (link.client.onResponse(message, IceServerClient::Clock::now())) {
        afterAnswer(link, out);
      } else if (auto unwrapped = IceServerClient::unwrap(message); unwrapped && link.relayEndpoint >= 0) {
        inner = std::move(unwrapped);
      } else {
        counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (inner) {
      relay = static_cast<std::size_t>(link.relayEndpoint);
      relayAddress = endpoints[relay].candidate.address;
    }
  }
  send(out);
  if (inner) {
    counters.relayedReceived.fetch_add(1, std::memory_order_relaxed);
    dispatch(relay, inner->second, inner->first, relayAddress);
  }
}

void LineTransport::Core::onStun(std::size_t index, std::span<const uint8_t> data, const SocketAddress& from) {
  StunMessage message;
  if (StunMessage::parse(data, message) != StunMessage::ParseError::kNone) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Servers come first: TURN answers and Data indications use methods the Binding test below would
  // drop.
  if (serverMessage(index, data, from)) return;
  if (StunMessage::method(message.type) != 0x001) {
    counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (StunMessage::isIndication(message.type)) {
    // Binding indications serve as keepalives and want no reply, so they are just counted.
    counters.stunIndications.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex);
    if (closed || index >= endpoints.size()) return;
    // Only where the peer has ICE credentials may it check us.
    if (local.ufrag.empty() || local.pwd.empty() || mode == TransportMode::kForcedPair ||
        mode == TransportMode::kPlain) {
      // Forced-pair and plain modes don't use the agent, and without local credentials a check
      // can't be verified. Mode kNone is let through, as a check may arrive before the remote
      // description.
      counters.droppedStun.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // Checks may come before our own side of the session is applied.
    if (!agent.started()) agent.setLocalCredentials(local);
    // A copy, whereas `after` is a reference to the live totals; two references would make the
    // differences zero.
    const IceAgent::Stats before = agent.stats();
    take(agent.onStun(static_cast<int>(index), from, message, IceAgent::Clock::now()), out);
    const IceAgent::Stats& after = agent.stats();
    counters.stunAnswered.fetch_add(after.answered - before.answered, std::memory_order_relaxed);
    counters.stunRefused.fetch_add(after.refused - before.refused, std::memory_order_relaxed);
    counters.droppedStun.fetch_add(after.dropped - before.dropped, std::memory_order_relaxed);
    std::vector<Notice> notices;
    // A check can select a pair or complete the agent, so paths and state are brought up to date
    // before the lock is released.
    syncAgent(notices);
    post(std::move(notices));
  }
  send(out);
}

} // namespace libwebrtc::transport
