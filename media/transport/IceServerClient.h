// The conversation of one local socket with one configured ICE server:
//  - STUN (RFC 8489): a binding request whose XOR-MAPPED-ADDRESS is the
//    server-reflexive candidate;
//  - TURN (RFC 8656) over UDP: an allocation with long-term credentials
//    (401 with REALM and NONCE, then MESSAGE-INTEGRITY keyed with
//    MD5(username:realm:password); 438 takes the new nonce), refreshed before
//    its lifetime ends; permissions for the peers, refreshed while in use;
//    data to and from peers in Send and Data indications.
//
// No socket and no clock: the owner sends the returned datagrams to the
// server and feeds in what comes from it. Not thread-safe.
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
  Kind kind = Kind::kStun;
  SocketAddress address;
  std::string username;
  std::string password;  // never logged

  // "stun:host[:port]" or "turn:host[:port][?transport=udp]" with a numeric
  // or resolvable host; TURN over TCP or TLS is not read. Nothing and the
  // reason in `error` otherwise.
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
  // A Send indication carrying `data` to `peer`; empty before the allocation.
  std::vector<uint8_t> wrap(const SocketAddress& peer, std::span<const uint8_t> data) const;
  // The peer and data of a Data indication; nothing for anything else.
  static std::optional<std::pair<SocketAddress, std::vector<uint8_t>>> unwrap(const StunMessage& message);
  // Gives the allocation back (lifetime 0); nothing for STUN.
  std::vector<uint8_t> release();

 private:
  struct Transaction {
    uint16_t method = 0;
    std::optional<SocketAddress> peer;  // CreatePermission
    std::vector<uint8_t> bytes;
    int sends = 1;
    Ms rto{0};
    Time next{};
  };

  std::vector<uint8_t> request(uint16_t method, StunMessage m, Time now, std::optional<SocketAddress> peer = {});
  std::vector<uint8_t> allocate(Time now);
  std::vector<uint8_t> refresh(Time now, uint32_t lifetime);
  std::vector<uint8_t> createPermission(const SocketAddress& peer, Time now);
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
  std::map<std::string, Time> permissions_;  // peer ip -> when to refresh
  std::vector<std::vector<uint8_t>> pending_;
};

} // namespace libwebrtc::transport
