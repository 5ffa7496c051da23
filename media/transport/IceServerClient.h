// The conversation of one local socket with one configured ICE server:
//  - STUN (RFC 8489): a binding request whose XOR-MAPPED-ADDRESS is the
//    server-reflexive candidate;
//  - TURN (RFC 8656) over UDP, TCP or TLS: an allocation with long-term
//    credentials (401 with REALM and NONCE, then MESSAGE-INTEGRITY keyed
//    with MD5(username:realm:password); 438 takes the new nonce), refreshed
//    before its lifetime ends; permissions for the peers, refreshed while in
//    use; a channel bound to each peer once its permission holds, refreshed
//    before it expires; data in Send and Data indications until the channel
//    is bound, in ChannelData after.
//
// No socket and no clock: the owner sends the returned messages to the
// server (framed as they are on a stream) and feeds in what comes from it.
// Not thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc_types.h"
#include "transport/SocketAddress.h"
#include "transport/StunMessage.h"

namespace libwebrtc::transport {

struct ORVANE_MEDIA_API IceServer {
  enum class Kind : uint8_t { kStun, kTurn };
  enum class Transport : uint8_t { kUdp, kTcp, kTls };
  Kind kind = Kind::kStun;
  Transport transport = Transport::kUdp;
  SocketAddress address;
  std::string host;  // as configured: the name a TLS server's certificate must carry
  std::string username;
  std::string password;  // never logged
  // TLS: a PEM file of the authorities to trust; empty: the system's.
  std::string caFile;

  bool stream() const { return transport != Transport::kUdp; }

  // "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]" or
  // "turns:host[:port][?transport=tcp]" (TLS, port 5349 by default) with a
  // numeric or resolvable host. Nothing and the reason in `error` otherwise.
  static std::optional<IceServer> parse(const std::string& uri, const std::string& username,
                                        const std::string& password, std::string& error);
};

class ORVANE_MEDIA_API IceServerClient {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Ms = std::chrono::milliseconds;

  // TURN methods and attributes beyond the binding ones.
  static constexpr uint16_t kAllocate = 0x003;
  static constexpr uint16_t kRefresh = 0x004;
  static constexpr uint16_t kSend = 0x006;
  static constexpr uint16_t kData = 0x007;
  static constexpr uint16_t kCreatePermission = 0x008;
  static constexpr uint16_t kChannelBind = 0x009;

  // What a stream to the server starts with (RFC 8656 section 12.5).
  struct Frame {
    enum class Kind : uint8_t { kNeedMore, kStun, kChannelData, kBad };
    Kind kind = Kind::kNeedMore;
    std::size_t size = 0;  // of the whole frame, padding included
  };
  static Frame streamFrame(std::span<const uint8_t> buffered);

  struct Stats {
    uint64_t retried = 0;   // requests asked again with new credentials
    uint64_t refused = 0;   // error responses that ended a request
    uint64_t dropped = 0;   // answers that failed integrity, unreadable ChannelData
  };

  enum class State : uint8_t { kIdle, kPending, kReady, kFailed };

  IceServerClient(IceServer server, Ms firstRto = Ms(100), int maxSends = 6);

  const IceServer& server() const { return server_; }
  State state() const { return state_; }
  // Why the client failed, for the log (never a credential).
  const std::string& failure() const { return failure_; }
  // Our address as the server saw it (both kinds), and the relayed one (TURN).
  const std::optional<SocketAddress>& mapped() const { return mapped_; }
  const std::optional<SocketAddress>& relayed() const { return relayed_; }

  std::vector<std::vector<uint8_t>> start(Time now);
  // Retransmissions, refreshes and permission refreshes.
  std::vector<std::vector<uint8_t>> tick(Time now);
  // True when the message was one of ours (a response to our request).
  bool onResponse(const StunMessage& message, Time now);
  // Requests that a response made necessary (asking again with credentials).
  std::vector<std::vector<uint8_t>> takePending();
  // A permission for `peer` (TURN), asked for once and kept fresh.
  std::vector<std::vector<uint8_t>> permit(const SocketAddress& peer, Time now);
  // `data` to `peer`: ChannelData on its bound channel, else a Send
  // indication; empty before the allocation.
  std::vector<uint8_t> wrap(const SocketAddress& peer, std::span<const uint8_t> data) const;
  // The peer and data of a Data indication; nothing for anything else.
  static std::optional<std::pair<SocketAddress, std::vector<uint8_t>>> unwrap(const StunMessage& message);
  // The peer and data of a ChannelData message on one of our channels;
  // nothing (counted as dropped) when it is cut short, longer than what
  // came, or names no channel of ours.
  std::optional<std::pair<SocketAddress, std::span<const uint8_t>>> unwrapChannel(std::span<const uint8_t> data);
  // The channel bound to `peer`, when the server confirmed it.
  std::optional<uint16_t> channel(const SocketAddress& peer) const;
  // Gives the allocation back (lifetime 0); nothing for STUN.
  std::vector<uint8_t> release();
  // The connection to the server failed or closed (stream transports).
  void lose(std::string why);
  const Stats& stats() const { return stats_; }

 private:
  struct Transaction {
    uint16_t method = 0;
    std::optional<SocketAddress> peer;  // CreatePermission, ChannelBind
    std::optional<uint16_t> channel;    // ChannelBind
    std::vector<uint8_t> bytes;
    int sends = 1;
    Ms rto{0};
    Time next{};
  };

  std::vector<uint8_t> request(uint16_t method, StunMessage m, Time now, std::optional<SocketAddress> peer = {});
  std::vector<uint8_t> allocate(Time now);
  std::vector<uint8_t> refresh(Time now, uint32_t lifetime);
  std::vector<uint8_t> createPermission(const SocketAddress& peer, Time now);
  std::vector<uint8_t> channelBind(const SocketAddress& peer, uint16_t number, Time now);
  std::vector<uint8_t> peerRequest(uint16_t method, const SocketAddress& peer, std::optional<uint16_t> channel,
                                   Time now);
  void authenticate(StunMessage& m) const;
  void fail(std::string why);

  const IceServer server_;
  const Ms firstRto_;
  const int maxSends_;
  State state_ = State::kIdle;
  std::string failure_;
  std::string realm_;
  std::string nonce_;
  std::vector<uint8_t> key_;  // MD5(username:realm:password)
  int authAttempts_ = 0;
  std::optional<SocketAddress> mapped_;
  std::optional<SocketAddress> relayed_;
  Time refreshAt_{};
  std::map<std::array<uint8_t, 12>, Transaction> transactions_;
  struct Permission {
    Time refreshAt{};
    bool granted = false;
  };
  std::map<std::string, Permission> permissions_;  // by peer ip
  struct Channel {
    uint16_t number = 0;
    SocketAddress peer;
    bool bound = false;    // the server confirmed it
    bool refused = false;  // Send indications for good
    Time refreshAt{};
  };
  std::map<std::string, Channel> channels_;  // by peer address
  uint16_t nextChannel_ = 0x4000;
  std::vector<std::vector<uint8_t>> pending_;
  Stats stats_;
};

} // namespace libwebrtc::transport
