// The transport of one media line: components 1 (RTP) and 2 (RTCP), one UDP
// socket per host address and component (and a connection of each to a TURN
// server reached over TCP or TLS), and the road its packets take.
//
// Modes, set from the applied descriptions:
//  - forced pair: a synthetic remote candidate pairs with the local candidate
//    of its component and network-id (with the relayed one for "typ relay");
//    no connectivity checks;
//  - plain: the remote c=, m= port and a=rtcp are the destinations;
//  - ICE: connectivity checks (IceAgent) over the local candidates and the
//    remote ones of the description or trickled; media goes on the
//    nominated pair only, and received media never moves it.
// In the first two modes media goes to the signalled address at once, and
// later to the source of received media that the observer accepted as valid
// (latching).
//
// Threads: every operation may be called from any thread. Observer calls run
// on the network thread, one at a time and in the order the changes
// happened; no lock of the transport is held while they run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc_types.h"
#include "rtp/PacketDemux.h"
#include "transport/Candidate.h"
#include "transport/HostAddresses.h"
#include "transport/IceAgent.h"
#include "transport/IceServerClient.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

class NetworkThread;

enum class TransportMode : uint8_t { kNone, kForcedPair, kPlain, kIce };

struct ReceivedPacket {
  int component = Candidate::kRtp;  // of the socket it came in on
  rtp::PacketKind kind = rtp::PacketKind::kRtp;  // kRtp, kRtcp, or kDtls
  std::span<const uint8_t> data;  // valid during the call only
  SocketAddress from;
  SocketAddress local;
};

class LineTransportObserver {
 public:
  virtual ~LineTransportObserver() = default;
  // Gathering: each local candidate, then completion.
  virtual void onCandidate(const Candidate& candidate) = 0;
  virtual void onGatheringComplete() = 0;
  // The pair a component now sends on.
  virtual void onPairChanged(const SocketAddress& local, const SocketAddress& remote, int component) = 0;
  // 1 checking, 2 connected, 3 completed, 4 failed.
  virtual void onStateChanged(int state) = 0;
  // An RTP or RTCP datagram. Return true only for media the receiver found
  // valid (it parsed, it carries the expected SSRC and payload types, and for
  // SRTP it authenticated): only such a packet may move the destination to
  // its source. False counts it as rejected.
  virtual bool onPacket(const ReceivedPacket& packet) = 0;
  // A DTLS datagram (kind kDtls). False counts it as dropped: no DTLS runs.
  virtual bool onDtls(const ReceivedPacket&) { return false; }
};

// What the applied local and remote descriptions say about this line.
struct RemoteTransport {
  TransportMode mode = TransportMode::kNone;
  // Plain: c= with the m= port, and a=rtcp. Unset, unspecified
  // (0.0.0.0) or port 0 means no destination; an unset `rtcp` is the RTP
  // address with the next port (RFC 3550 section 11).
  std::optional<SocketAddress> rtp;
  std::optional<SocketAddress> rtcp;
  // Both applied descriptions carry a=rtcp-mux: RTCP is sent on component 1;
  // component 2 keeps receiving.
  bool rtcpMux = false;
  // ICE: the remote credentials and candidates, and whether this side
  // controls (the offerer of the session; kept until an ICE restart).
  IceCredentials remoteIce;
  std::vector<Candidate> candidates;
  bool controlling = false;
};

struct TransportStats {
  uint64_t rtpReceived = 0;
  uint64_t rtcpReceived = 0;
  uint64_t bytesReceived = 0;
  uint64_t packetsSent = 0;
  uint64_t bytesSent = 0;
  uint64_t sendFailures = 0;    // no pair yet, or the system refused
  uint64_t stunAnswered = 0;    // binding success responses sent
  uint64_t stunRefused = 0;     // binding error responses sent (400, 401, 420)
  uint64_t stunIndications = 0; // keepalives
  uint64_t checksSent = 0;      // our connectivity and consent checks, retransmissions included
  uint64_t relayedSent = 0;     // datagrams sent through a TURN server
  uint64_t relayedOnChannel = 0; // of those, in ChannelData on a bound channel
  uint64_t relayedReceived = 0; // datagrams received through a TURN server
  uint64_t droppedRelayed = 0;  // ChannelData cut short, too long, or on no channel of ours
  uint64_t latches = 0;         // destination moved to a received source
  // Dropped on arrival:
  uint64_t droppedDtls = 0;      // DTLS while the line runs none
  uint64_t droppedStun = 0;      // unreadable, unexpected or unanswerable STUN
  uint64_t droppedUnknown = 0;   // not STUN, DTLS, RTP or RTCP by RFC 7983, or too short
  uint64_t droppedTruncated = 0; // larger than any media datagram
  uint64_t droppedRejected = 0;  // the observer found the media invalid, or none was set
};

class ORVANE_MEDIA_API LineTransport {
 public:
  struct Config {
    std::string name = "line";       // names the line in log lines
    std::vector<HostAddress> hosts;  // empty: every host address
    IceAgent::Config ice;
    // STUN servers give server-reflexive candidates, TURN servers relayed
    // ones (and, over UDP, server-reflexive ones too); each is asked from the
    // host sockets of its family on its side of loopback, a TCP or TLS server
    // over a connection of each such socket's own.
    std::vector<IceServer> servers;
  };

  LineTransport(NetworkThread& thread, Config config);
  // Closes.
  ~LineTransport();
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  // Returns once no call to the previous observer is in flight (except from
  // inside that call itself). nullptr clears.
  void setObserver(LineTransportObserver* observer);

  // Binds the sockets the first time and asks the configured servers, and
  // once they answered or gave up reports every local candidate (host, then
  // server-reflexive, then relayed) with `local`'s ufrag, then completion. Again (an ICE restart): the same
  // sockets and candidates with the new credentials, and the next applied
  // remote side completes once more (pairs, then states 1, 2, 3). False when
  // no socket could be bound (completion still follows).
  bool gather(const IceCredentials& local);
  std::vector<Candidate> localCandidates() const;
  // The credentials binding requests must carry: those of the applied local
  // description, which may differ from the gathered ones (one set copied to
  // every line). Reports nothing.
  void setLocalCredentials(const IceCredentials& local);
  IceCredentials localCredentials() const;

  // Where the default local candidate lies when there is no pair yet: the
  // system's preferred network-id or local address (either may be empty).
  void setPreferred(const std::string& networkId, const std::string& address);
  // The candidate for c=/m= (component 1) and a=rtcp (component 2): the local
  // side of the component's pair, else the preferred one, else the first
  // non-loopback IPv4, IPv6, then loopback candidate.
  std::optional<Candidate> defaultCandidate(int component) const;

  void applyRemote(const RemoteTransport& remote);

  enum class AddResult : uint8_t { kAdded, kDuplicate, kIgnored, kMalformed };
  // A remote candidate's text. In forced-pair mode the latest one of each
  // component is the pair; in ICE mode each one is checked. Port 0, other
  // transports and components, and a repeat of the current one are ignored;
  // a malformed text is logged.
  AddResult addRemoteCandidate(const std::string& text);
  AddResult addRemoteCandidate(const Candidate& candidate);

  // One datagram on the component's pair (component 2 goes on component 1's
  // pair under rtcp-mux). False when there is no pair or the send failed.
  bool send(int component, std::span<const uint8_t> data);

  TransportMode mode() const;
  // The local and remote address the component sends on.
  std::optional<std::pair<SocketAddress, SocketAddress>> pair(int component) const;
  int state() const;
  TransportStats stats() const;
  // ICE mode: whether this side controls now (a role conflict may switch it).
  bool controlling() const;

  // Stops receiving and sending; waits for observer calls and socket
  // handlers in flight (except the caller's own). Idempotent.
  void close();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

} // namespace libwebrtc::transport
