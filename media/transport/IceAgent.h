// The connectivity checks of one media line (RFC 8445 sections 6 to 8, 11;
// RFC 7675 consent): a checklist of candidate pairs, checks paced by Ta with
// retransmissions, triggered checks, peer-reflexive remote candidates, role
// conflicts (487), regular nomination by the controlling agent, and consent
// checks on the selected pairs.
//
// No sockets and no clock of its own: the owner feeds it the STUN messages
// that arrived and the current time, and sends the datagrams it returns.
// Not thread-safe; the owner serialises the calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "transport/Candidate.h"
#include "transport/SocketAddress.h"
#include "transport/StunMessage.h"

namespace libwebrtc::transport {

struct IceCredentials {
  std::string ufrag;
  std::string pwd;  // never logged

  bool operator==(const IceCredentials&) const = default;
};

class ORVANE_MEDIA_API IceAgent {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Ms = std::chrono::milliseconds;

  struct Config {
    Ms pacing{20};            // Ta
    Ms firstRto{100};         // doubled on each retransmission
    Ms maxRto{1600};
    int maxSends = 7;         // Rc
    // The controlling agent nominates a component's best valid pair once no
    // better pair is still waiting or in progress, or this long after its
    // first valid pair.
    Ms nominationWait{500};
    Ms consentInterval{5000};  // varied by up to a fifth either way
    Ms consentTimeout{30000};
  };

  // A local candidate and the socket (endpoint) its checks leave from.
  struct Local {
    int endpoint = -1;
    Candidate candidate;
  };
  struct Datagram {
    int endpoint = -1;
    SocketAddress to;
    std::vector<uint8_t> bytes;
  };
  struct Selected {
    int endpoint = -1;
    SocketAddress remote;
    bool operator==(const Selected&) const = default;
  };
  enum class State : uint8_t { kIdle, kChecking, kCompleted, kFailed };

  struct Stats {
    uint64_t checksSent = 0;      // requests, retransmissions included
    uint64_t answered = 0;        // success responses sent
    uint64_t refused = 0;         // error responses sent (400, 401, 420, 487)
    uint64_t dropped = 0;         // responses that match nothing or fail integrity
    uint64_t roleSwitches = 0;
    uint64_t consentLost = 0;
  };

  IceAgent(Config config, uint64_t tieBreaker);

  // A new session (the first, or an ICE restart): new credentials, role and
  // local candidates; the checklist starts over, and the selected pairs are
  // kept until a new nomination replaces them.
  void start(const IceCredentials& local, const IceCredentials& remote, bool controlling,
             std::vector<Local> locals, bool rtcpMux, Time now);
  bool started() const { return started_; }
  // Before the first session: the credentials incoming checks must carry,
  // so that they are answered while the remote side is not known yet.
  void setLocalCredentials(const IceCredentials& local);
  const IceCredentials& localCredentials() const { return local_; }
  const IceCredentials& remoteCredentials() const { return remote_; }
  // Under rtcp-mux only component 1 needs a pair.
  void setRtcpMux(bool rtcpMux);

  // A local candidate bound after the session started.
  void addLocal(const Local& local);
  // A remote candidate from the description or trickled; repeats are ignored.
  void addRemote(const Candidate& candidate);

  // Due checks, retransmissions, nominations and consent checks.
  std::vector<Datagram> tick(Time now);
  // A STUN message that arrived on `endpoint` from `from`; returns what to
  // send back. Binding requests and responses only; the rest is the owner's.
  std::vector<Datagram> onStun(int endpoint, const SocketAddress& from, const StunMessage& message, Time now);

  std::optional<Selected> selected(int component) const;
  State state() const { return state_; }
  bool controlling() const { return controlling_; }
  const Stats& stats() const { return stats_; }
  std::size_t pairCount() const { return pairs_.size(); }

 private:
  enum class PairState : uint8_t { kWaiting, kInProgress, kSucceeded, kFailed };
  struct Pair {
    int local = -1;  // index into locals_
    Candidate remote;
    uint64_t priority = 0;
    PairState state = PairState::kWaiting;
    bool nominated = false;
    bool nominateOnSuccess = false;  // the controlled side saw USE-CANDIDATE first
    bool nominating = false;         // our check with USE-CANDIDATE is in flight
  };
  struct Transaction {
    std::optional<std::size_t> pair;  // none for consent checks
    int endpoint = -1;
    SocketAddress remote;
    int component = 1;
    bool useCandidate = false;
    bool consent = false;
    int sends = 0;
    Ms rto{0};
    Time next{};
    std::vector<uint8_t> bytes;
    uint64_t session = 0;
  };
  using TransactionId = std::array<uint8_t, 12>;

  uint64_t pairPriority(const Candidate& local, const Candidate& remote) const;
  void addPair(std::size_t local, const Candidate& remote);
  std::vector<int> neededComponents() const;
  void sendRequest(int endpoint, const SocketAddress& to, uint32_t priority, std::optional<std::size_t> pair,
                   bool useCandidate, bool consent, int component, Time now, std::vector<Datagram>& out);
  void sendCheck(std::size_t pair, bool useCandidate, Time now, std::vector<Datagram>& out);
  void onRequest(int endpoint, const SocketAddress& from, const StunMessage& request, Time now,
                 std::vector<Datagram>& out);
  void onResponse(int endpoint, const SocketAddress& from, const StunMessage& response, Time now);
  void nominate(Time now, std::vector<Datagram>& out);
  void select(std::size_t pair, Time now);
  void updateState();
  void switchRole();
  std::optional<std::size_t> findPair(int endpoint, const SocketAddress& remote) const;
  std::optional<std::size_t> localFor(int endpoint) const;

  const Config config_;
  const uint64_t tieBreaker_;
  bool started_ = false;
  uint64_t session_ = 0;
  IceCredentials local_;
  IceCredentials remote_;
  bool controlling_ = false;
  bool rtcpMux_ = false;
  std::vector<Local> locals_;
  std::vector<Candidate> remotes_;
  std::vector<Pair> pairs_;  // highest priority first
  std::deque<std::size_t> triggered_;
  std::map<TransactionId, Transaction> transactions_;
  std::array<std::optional<Selected>, 2> selected_;
  std::array<uint64_t, 2> selectedPriority_{};
  std::array<uint64_t, 2> selectedSession_{};
  bool consentLost_ = false;
  std::array<Time, 2> consentNext_{};
  std::array<Time, 2> consentLast_{};
  std::array<std::optional<Time>, 2> firstValid_;
  Time nextCheck_{};
  State state_ = State::kIdle;
  Stats stats_;
};

ORVANE_MEDIA_API const char* toString(IceAgent::State state);

} // namespace libwebrtc::transport
