/*
 * Runs the checks of one media line as a state machine driven by its owner: tick sends what is
 * due, onStun takes what arrived, and both return datagrams. Candidates given to start, addLocal
 * and addRemote become entries of pairs_; a check leaves a record in transactions_, through which
 * onResponse finds the pair again, and select stores the winner of component c at index c - 1.
 * session_ ties transactions and selections to one start call. Since transactions_ and triggered_
 * hold indices into pairs_, pairs are appended and not moved or removed within a session.
 */
#include "transport/IceAgent.h"

#include <openssl/rand.h>

#include <algorithm>

namespace libwebrtc::transport {

namespace {

std::vector<uint8_t> be64(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v);
  return out;
}

// A missing attribute or one that is not exactly 8 bytes gives nothing, so onRequest then skips
// its tie-breaker comparison.
std::optional<uint64_t> readBe64(const StunMessage::Attribute* a) {
  if (a == nullptr || a->value.size() != 8) return std::nullopt;
  uint64_t v = 0;
  for (uint8_t b : a->value) v = (v << 8) | b;
  return v;
}

// The span borrows the string's memory, so the string must outlive its use and stay unchanged
// meanwhile.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The consent interval varied by up to a fifth either way (RFC 7675 section 5.1).
IceAgent::Ms jittered(IceAgent::Ms interval) {
  // Scales one random byte over the range: for 5000 ms the span is 1000, so 0 gives 4000 and 255
  // gives 6000. The starting value 128 gives 5003, close to the plain interval, should the byte be
  // left unwritten.
  uint8_t r = 128;
  RAND_bytes(&r, 1);
  const auto span = interval.count() / 5;
  return IceAgent::Ms(interval.count() - span + (span * 2 * r) / 255);
}

} // namespace

const char* toString(IceAgent::State state) {
  switch (state) {
    case IceAgent::State::kIdle: return "idle";
    case IceAgent::State::kChecking: return "checking";
    case IceAgent::State::kCompleted: return "completed";
    case IceAgent::State::kFailed: return "failed";
  }
  return "idle";
}

IceAgent::IceAgent(Config config, uint64_t tieBreaker) : config_(config), tieBreaker_(tieBreaker) {}

void IceAgent::setLocalCredentials(const IceCredentials& local) { local_ = local; }

void IceAgent::start(const IceCredentials& local, const IceCredentials& remote, bool controlling,
                     std::vector<Local> locals, bool rtcpMux, Time now) {
  started_ = true;
  // A new number makes onResponse drop answers to requests of the previous session, and lets
  // select replace an older selection whatever its priority.
  ++session_;
  local_ = local;
  remote_ = remote;
  controlling_ = controlling;
  rtcpMux_ = rtcpMux;
  locals_ = std::move(locals);
  // Remote candidates are cleared here, so those of the new session have to be added after start.
  // Ordinary transactions must go together with pairs_, because their pair indices would otherwise
  // point into the new checklist.
  remotes_.clear();
  pairs_.clear();
  triggered_.clear();
  // Consent checks of the kept pairs go on under the new credentials.
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    it = it->second.consent ? std::next(it) : transactions_.erase(it);
  }
  firstValid_ = {};
  consentLost_ = false;
  // Lets the next tick send a check at once instead of waiting out the pacing left from the
  // previous session.
  nextCheck_ = now;
  state_ = State::kChecking;
}

void IceAgent::setRtcpMux(bool rtcpMux) {
  rtcpMux_ = rtcpMux;
  // Turning mux on drops the need for component 2, which can complete the session at once if
  // component 1 already has its pair.
  updateState();
}

uint64_t IceAgent::pairPriority(const Candidate& local, const Candidate& remote) const {
  // RFC 8445 section 6.1.2.3.
  const uint64_t g = controlling_ ? local.priority : remote.priority;
  // g is the controlling side's priority and d the controlled side's, so two agents with opposite
  // roles compute the same number. With g = 5 and d = 3 the result is (3 << 32) + 11; swapped, it
  // is (3 << 32) + 10.
  const uint64_t d = controlling_ ? remote.priority : local.priority;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

void IceAgent::addRemote(const Candidate& candidate) {
  if (candidate.address.port() == 0 || candidate.address.isUnspecified() ||
      (candidate.component != 1 && candidate.component != 2)) {
    return;
  }
  for (const auto& r : remotes_) {
    // A peer-reflexive candidate learnt earlier also counts as a repeat, so a later description of
    // the same address leaves its type and priority as they were.
    if (r.component == candidate.component && r.address == candidate.address) return;
  }
  remotes_.push_back(candidate);
  for (std::size_t i = 0; i < locals_.size(); ++i) {
    const Candidate& l = locals_[i].candidate;
    // A pair needs the same component and address family on both sides; an IPv4 socket is not
    // paired with an IPv6 candidate.
    if (l.component == candidate.component && l.address.family() == candidate.address.family()) addPair(i, candidate);
  }
  updateState();
}

void IceAgent::addLocal(const Local& local) {
  // One local candidate per endpoint: localFor and findPair identify a local by its socket number,
  // so a second entry for it could not be told apart.
  if (localFor(local.endpoint)) return;
  locals_.push_back(local);
  for (const auto& r : remotes_) {
    if (r.component == local.candidate.component && r.address.family() == local.candidate.address.family()) {
      addPair(locals_.size() - 1, r);
    }
  }
  updateState();
}

void IceAgent::addPair(std::size_t local, const Candidate& remote) {
  for (const auto& p : pairs_) {
    // Keeps one pair per local and remote address, so a repeat cannot reset the state of a check
    // already running.
    if (p.local == static_cast<int>(local) && p.remote.address == remote.address) return;
  }
  Pair p;
  p.local = static_cast<int>(local);
  p.remote = remote;
  p.priority = pairPriority(locals_[local].candidate, remote);
  pairs_.push_back(std::move(p));
}

// Component 2 counts only without mux and when both sides have a candidate for it. A peer that
// offers component 1 alone can therefore complete with a single pair, while a later component 2
// candidate can take the state from completed back to checking.
std::vector<int> IceAgent::neededComponents() const {
  std::vector<int> out{1};
  if (rtcpMux_) return out;
  const bool remote2 = std::any_of(remotes_.begin(), remotes_.end(), [](const Candidate& c) { return c.component == 2; });
  const bool local2 = std::any_of(locals_.begin(), locals_.end(), [](const Local& l) { return l.candidate.component == 2; });
  if (remote2 && local2) out.push_back(2);
  return out;
}

std::optional<std::size_t> IceAgent::localFor(int endpoint) const {
  for (std::size_t i = 0; i < locals_.size(); ++i) {
    if (locals_[i].endpoint == endpoint) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> IceAgent::findPair(int endpoint, const SocketAddress& remote) const {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (locals_[static_cast<std::size_t>(pairs_[i].local)].endpoint == endpoint && pairs_[i].remote.address == remote) {
      return i;
    }
  }
  return std::nullopt;
}

void IceAgent::sendRequest(int endpoint, const SocketAddress& to, uint32_t priority, std::optional<std::size_t> pair,
                           bool useCandidate, bool consent, int component, Time now, std::vector<Datagram>& out) {
  StunMessage m;
  m.type = StunMessage::kBindingRequest;
  m.transactionId = StunMessage::newTransactionId();
  // The receiver's fragment comes first, which is the order onRequest expects of the peer. The
  // request is signed with the receiver's password too, and onResponse verifies the answer with
  // that same password.
  m.addText(StunMessage::kUsername, remote_.ufrag + ":" + local_.ufrag);
  const std::vector<uint8_t> p{static_cast<uint8_t>(priority >> 24), static_cast<uint8_t>(priority >> 16),
                               static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority)};
  m.add(StunMessage::kPriority, p);
  m.add(controlling_ ? StunMessage::kIceControlling : StunMessage::kIceControlled, be64(tieBreaker_));
  if (useCandidate) m.add(StunMessage::kUseCandidate, {});
  Transaction t;
  t.pair = pair;
  t.endpoint = endpoint;
  t.remote = to;
  t.component = component;
  t.useCandidate = useCandidate;
  t.consent = consent;
  t.sends = 1;
  t.rto = config_.firstRto;
  t.next = now + t.rto;
  // The message is serialised once and retransmitted byte for byte, so an answer to any of the
  // copies carries the one transaction id stored below.
  t.bytes = m.serialize(bytesOf(remote_.pwd));
  t.session = session_;
  // The bytes are copied into the datagram before the transaction is moved into the map.
  out.push_back({endpoint, to, t.bytes});
  ++stats_.checksSent;
  transactions_[m.transactionId] = std::move(t);
}

void IceAgent::sendCheck(std::size_t index, bool useCandidate, Time now, std::vector<Datagram>& out) {
  Pair& p = pairs_[index];
  const Local& l = locals_[static_cast<std::size_t>(p.local)];
  // This also applies to a succeeded pair being nominated: it returns to succeeded with the
  // answer, or fails if the nominating check does.
  p.state = PairState::kInProgress;
  if (useCandidate) p.nominating = true;
  // The priority a peer-reflexive candidate learnt from this check would have.
  const auto localPreference = static_cast<uint16_t>((l.candidate.priority >> 8) & 0xFFFF);
  const uint32_t priority = Candidate::priorityFor(CandidateType::kPrflx, localPreference, l.candidate.component);
  sendRequest(l.endpoint, p.remote.address, priority, index, useCandidate, false, l.candidate.component, now, out);
}

std::vector<IceAgent::Datagram> IceAgent::tick(Time now) {
  std::vector<Datagram> out;
  if (!started_) return out;

  // Retransmissions and timeouts.
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    Transaction& t = it->second;
    if (t.next > now) {
      ++it;
      continue;
    }
    // With the default settings the sends fall at 0, 100, 300, 700, 1500, 3100 and 4700 ms, and
    // the check is given up at 6300 ms. The last send thus still gets a full timeout for its
    // answer.
    if (t.sends >= config_.maxSends) {
      // Consent checks carry no pair, so their timeout only drops the transaction; losing consent
      // is decided by the clock below.
      if (t.pair && t.session == session_) {
        Pair& p = pairs_[*t.pair];
        p.state = PairState::kFailed;
        p.nominating = false;
      }
      it = transactions_.erase(it);
      continue;
    }
    ++t.sends;
    t.rto = std::min(t.rto * 2, config_.maxRto);
    t.next = now + t.rto;
    out.push_back({t.endpoint, t.remote, t.bytes});
    ++stats_.checksSent;
    ++it;
  }

  // Consent of the selected pairs.
  for (int c = 1; c <= 2; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    if (!selected_[i]) continue;
    // Measured from the last good answer, not from lost requests, so several checks in a row may
    // fail before the 30 second default runs out. Expiry clears the selection and makes the whole
    // agent failed through consentLost_.
    if (now - consentLast_[i] > config_.consentTimeout) {
      selected_[i].reset();
      consentLost_ = true;
      ++stats_.consentLost;
      continue;
    }
    if (now < consentNext_[i]) continue;
    consentNext_[i] = now + jittered(config_.consentInterval);
    const auto localIndex = localFor(selected_[i]->endpoint);
    // After a restart the kept pair's socket may no longer be among locals_; the check still goes
    // out, with local preference 0.
    const uint32_t priority =
        localIndex ? Candidate::priorityFor(CandidateType::kPrflx,
                                            static_cast<uint16_t>((locals_[*localIndex].candidate.priority >> 8) & 0xFFFF), c)
                   : Candidate::priorityFor(CandidateType::kPrflx, 0, c);
    sendRequest(selected_[i]->endpoint, selected_[i]->remote, priority, std::nullopt, false, true, c, now, out);
  }

  // One ordinary or triggered check per Ta; once every component has its
  // nominated pair only the peer's checks trigger more.
  if (now >= nextCheck_) {
    std::optional<std::size_t> next;
    // The peer's triggers go ahead of ordinary checks. Entries whose pair has left the waiting
    // state since it was queued are discarded here, so a stale or repeated index does no more than
    // get popped.
    while (!triggered_.empty() && !next) {
      const std::size_t i = triggered_.front();
      triggered_.pop_front();
      if (i < pairs_.size() && pairs_[i].state == PairState::kWaiting) next = i;
    }
    if (!next && state_ != State::kCompleted) {
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        // Scans for the highest priority, since priorities change when the role switches; on a tie
        // the earlier pair wins.
        if (pairs_[i].state == PairState::kWaiting && (!next || pairs_[i].priority > pairs_[*next].priority)) next = i;
      }
    }
    if (next) {
      sendCheck(*next, false, now, out);
      // Moves on only when a check was sent, so an idle agent can check a newly arrived candidate
      // on its next tick.
      nextCheck_ = now + config_.pacing;
    }
  }

  // Runs after the ordinary check and outside its pacing, so one tick can send both a check and a
  // nomination.
  if (controlling_) nominate(now, out);
  updateState();
  return out;
}

void IceAgent::nominate(Time now, std::vector<Datagram>& out) {
  for (int c : neededComponents()) {
    std::optional<std::size_t> best;
    bool busy = false;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const Pair& p = pairs_[i];
      if (locals_[static_cast<std::size_t>(p.local)].candidate.component != c) continue;
      // One nomination per component at a time. If the nominating check fails, the flag is cleared
      // and the pair is no longer succeeded, so a later tick picks the next best valid pair.
      busy = busy || p.nominated || p.nominating;
      if (p.state == PairState::kSucceeded && (!best || p.priority > pairs_[*best].priority)) best = i;
    }
    if (busy || !best) continue;
    const auto& first = firstValid_[static_cast<std::size_t>(c - 1)];
    const bool better = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
      return locals_[static_cast<std::size_t>(p.local)].candidate.component == c && p.priority > pairs_[*best].priority &&
             (p.state == PairState::kWaiting || p.state == PairState::kInProgress);
    });
    // If the first pair became valid at 1000 ms and a better one is still in progress, nomination
    // holds off until 1500 ms by default; without such a pair it goes ahead at once.
    if (better && first && now < *first + config_.nominationWait) continue;
    sendCheck(*best, true, now, out);
  }
}

std::vector<IceAgent::Datagram> IceAgent::onStun(int endpoint, const SocketAddress& from, const StunMessage& message,
                                                 Time now) {
  std::vector<Datagram> out;
  // 0x001 is the Binding method. Binding indications pass through without a reply or a count.
  if (StunMessage::method(message.type) != 0x001) {
    ++stats_.dropped;
  } else if (StunMessage::isRequest(message.type)) {
    onRequest(endpoint, from, message, now, out);
  } else if (!StunMessage::isIndication(message.type)) {
    onResponse(endpoint, from, message, now);
  }
  updateState();
  return out;
}

void IceAgent::onRequest(int endpoint, const SocketAddress& from, const StunMessage& request, Time now,
                         std::vector<Datagram>& out) {
  StunMessage response;
  response.transactionId = request.transactionId;
  const auto key = bytesOf(local_.pwd);
  // The first three refusals go out unsigned because the sender has not yet proved it knows the
  // password; later ones are signed with the local password.
  auto refuse = [&](int code, std::string_view reason, bool authenticated) {
    response.type = StunMessage::kBindingError;
    response.addErrorCode(code, reason);
    ++stats_.refused;
    out.push_back({endpoint, from, authenticated ? response.serialize(key) : response.serialize()});
  };
  // RFC 5389 section 10.1.2: the short-term credential checks, in order.
  const auto username = request.text(StunMessage::kUsername);
  if (!request.hasIntegrity() || !username) return refuse(400, "Bad Request", false);
  const std::string prefix = local_.ufrag + ":";
  // With local fragment "ab", the name "ab:xy" passes while "abc:xy" and "ab:" do not. The colon
  // in the prefix stops a longer fragment from matching, and an empty local fragment refuses
  // everything.
  if (local_.ufrag.empty() || username->compare(0, prefix.size(), prefix) != 0 || username->size() == prefix.size()) {
    return refuse(401, "Unauthorized", false);
  }
  if (request.checkIntegrity(key) != StunMessage::Integrity::kGood) return refuse(401, "Unauthorized", false);
  if (const auto unknown = request.unknownRequired(); !unknown.empty()) {
    std::vector<uint8_t> list;
    for (const uint16_t t : unknown) {
      // Each unknown type is written as two bytes, high byte first: 0x1234 becomes 0x12, 0x34.
      list.push_back(static_cast<uint8_t>(t >> 8));
      list.push_back(static_cast<uint8_t>(t));
    }
    response.add(StunMessage::kUnknownAttributes, list);
    return refuse(420, "Unknown Attribute", true);
  }

  // Role conflicts (RFC 8445 section 7.3.1.1).
  if (started_) {
    if (const auto theirs = readBe64(request.find(StunMessage::kIceControlling)); theirs && controlling_) {
      // Two controlling agents: with ours 9 and theirs 5 we keep the role and send 487; with the
      // numbers reversed we give way and go on to answer. In the controlled case below, the larger
      // number takes over the controlling role instead.
      if (tieBreaker_ >= *theirs) return refuse(487, "Role Conflict", true);
      switchRole();
    } else if (const auto theirs2 = readBe64(request.find(StunMessage::kIceControlled)); theirs2 && !controlling_) {
      if (tieBreaker_ >= *theirs2) {
        switchRole();
      } else {
        return refuse(487, "Role Conflict", true);
      }
    }
  }

  response.type = StunMessage::kBindingSuccess;
  response.addXorAddress(StunMessage::kXorMappedAddress, from);
  ++stats_.answered;
  out.push_back({endpoint, from, response.serialize(key)});

  const auto local = localFor(endpoint);
  // A check that arrives before start is answered but leaves no pair behind, because there is no
  // checklist to put it in.
  if (!started_ || !local) return;
  auto index = findPair(endpoint, from);
  if (!index) {
    // A peer-reflexive remote candidate (RFC 8445 section 7.3.1.3), unless
    // the address is a known candidate not yet paired with this socket.
    const int component = locals_[*local].candidate.component;
    Candidate remote;
    bool known = false;
    for (const auto& r : remotes_) {
      if (r.component == component && r.address == from) {
        // Reusing the known candidate keeps the priority the peer signalled instead of the one in
        // this request.
        remote = r;
        known = true;
      }
    }
    if (!known) {
      remote.type = CandidateType::kPrflx;
      remote.component = component;
      remote.address = from;
      remote.foundation = Candidate::foundationFor(CandidateType::kPrflx, from);
      const auto* p = request.find(StunMessage::kPriority);
      // The request's priority is what the sender assigns to a peer-reflexive candidate found by
      // this check; a missing or malformed value falls back to a computed one with local
      // preference 0.
      remote.priority = p != nullptr && p->value.size() == 4
                            ? (static_cast<uint32_t>(p->value[0]) << 24) | (static_cast<uint32_t>(p->value[1]) << 16) |
                                  (static_cast<uint32_t>(p->value[2]) << 8) | p->value[3]
                            : Candidate::priorityFor(CandidateType::kPrflx, 0, component);
      remotes_.push_back(remote);
    }
    addPair(*local, remote);
    index = findPair(endpoint, from);
    if (!index) return;
  }
  // The reference is taken after addPair, whose push_back may move the vector's storage.
  Pair& p = pairs_[*index];
  if (request.find(StunMessage::kUseCandidate) != nullptr && !controlling_) {
    if (p.state == PairState::kSucceeded) {
      select(*index, now);
    } else {
      // The peer may nominate before our own check has succeeded; the wish is remembered, and
      // onResponse selects the pair once it does.
      p.nominateOnSuccess = true;
    }
  }
  // A triggered check (RFC 8445 section 7.3.1.4).
  if (p.state == PairState::kWaiting || p.state == PairState::kFailed) {
    // A failed pair is revived, since the peer's check shows a path in its direction. The state
    // must be waiting or tick would discard the queued index; pairs in progress or succeeded are
    // left alone.
    p.state = PairState::kWaiting;
    if (std::find(triggered_.begin(), triggered_.end(), *index) == triggered_.end()) triggered_.push_back(*index);
  }
}

void IceAgent::onResponse(int endpoint, const SocketAddress& from, const StunMessage& response, Time now) {
  const auto it = transactions_.find(response.transactionId);
  if (it == transactions_.end() || it->second.session != session_) {
    ++stats_.dropped;
    return;
  }
  // Only the peer can vouch for its answer; a forged one changes nothing and
  // the genuine one may still come.
  if (response.checkIntegrity(bytesOf(remote_.pwd)) != StunMessage::Integrity::kGood) {
    ++stats_.dropped;
    return;
  }
  // Taken out of the map before erase invalidates the iterator. A second copy of the same answer
  // then finds no transaction and is counted as dropped.
  const Transaction t = std::move(it->second);
  transactions_.erase(it);
  // The answer has to come back on the same socket and from the address the request was sent to;
  // otherwise the pair fails, even with a good signature.
  const bool symmetric = endpoint == t.endpoint && from == t.remote;
  const bool success = response.type == StunMessage::kBindingSuccess;

  if (t.consent) {
    const auto i = static_cast<std::size_t>(t.component - 1);
    // Renews consent only if the checked pair is still the selected one, so a late answer for a
    // replaced pair cannot keep its successor alive.
    if (success && symmetric && selected_[i] && selected_[i]->endpoint == t.endpoint && selected_[i]->remote == t.remote) {
      consentLast_[i] = now;
    }
    return;
  }
  if (!t.pair || *t.pair >= pairs_.size()) return;
  Pair& p = pairs_[*t.pair];
  // Cleared before the outcome is examined, so a refused nomination does not leave nominate
  // waiting on this component.
  p.nominating = false;
  if (!symmetric) {
    p.state = PairState::kFailed;
    return;
  }
  if (!success) {
    if (response.errorCode() == 487) {
      // Our role was wrong: switch and check the pair again.
      switchRole();
      p.state = PairState::kWaiting;
      triggered_.push_back(*t.pair);
    } else {
      p.state = PairState::kFailed;
    }
    return;
  }
  p.state = PairState::kSucceeded;
  auto& first = firstValid_[static_cast<std::size_t>(t.component - 1)];
  // Set by the first success alone, as nominate measures its waiting time from here; later
  // successes must not extend it.
  if (!first) first = now;
  if ((controlling_ && t.useCandidate) || (!controlling_ && p.nominateOnSuccess)) select(*t.pair, now);
}

void IceAgent::select(std::size_t index, Time now) {
  Pair& p = pairs_[index];
  p.nominated = true;
  const int component = locals_[static_cast<std::size_t>(p.local)].candidate.component;
  const auto i = static_cast<std::size_t>(component - 1);
  // Within one session a nomination replaces the selection only with a higher priority. A
  // selection kept from an earlier session gives way to any.
  if (selected_[i] && selectedSession_[i] == session_ && selectedPriority_[i] >= p.priority) return;
  const Selected s{locals_[static_cast<std::size_t>(p.local)].endpoint, p.remote.address};
  // A changed pair starts with fresh consent, as its check has just succeeded. If a restart
  // selects the same socket and address, the running timers carry on.
  if (!selected_[i] || !(*selected_[i] == s)) {
    consentLast_[i] = now;
    consentNext_[i] = now + jittered(config_.consentInterval);
  }
  selected_[i] = s;
  selectedPriority_[i] = p.priority;
  selectedSession_[i] = session_;
}

void IceAgent::switchRole() {
  controlling_ = !controlling_;
  ++stats_.roleSwitches;
  // Pair priority depends on which side is controlling, so each one is recomputed to match the
  // order the peer now uses.
  for (auto& p : pairs_) p.priority = pairPriority(locals_[static_cast<std::size_t>(p.local)].candidate, p.remote);
}

void IceAgent::updateState() {
  if (!started_) {
    state_ = State::kIdle;
    return;
  }
  // Lost consent outranks any pair that still works, and the agent stays failed until start clears
  // the flag.
  if (consentLost_) {
    state_ = State::kFailed;
    return;
  }
  const auto needed = neededComponents();
  const bool complete = !remotes_.empty() && std::all_of(needed.begin(), needed.end(), [&](int c) {
    const auto i = static_cast<std::size_t>(c - 1);
    // A selection kept across a restart can still be read through selected, but does not complete
    // the new session.
    return selected_[i] && selectedSession_[i] == session_;
  });
  if (complete) {
    state_ = State::kCompleted;
    return;
  }
  // Failed once a component the session needs has nothing left to try and
  // nothing that worked.
  bool failed = false;
  for (int c : needed) {
    // No remote candidate of the component yet (more may be trickled), or no
    // local one (the sockets may be bound after the session started).
    bool hope = std::none_of(remotes_.begin(), remotes_.end(), [c](const Candidate& r) { return r.component == c; }) ||
                std::none_of(locals_.begin(), locals_.end(), [c](const Local& l) { return l.candidate.component == c; });
    for (const auto& p : pairs_) {
      if (locals_[static_cast<std::size_t>(p.local)].candidate.component != c) continue;
      // A pair that is waiting, in progress or succeeded keeps the component going. If both sides
      // have candidates but none could be paired, as with IPv4 against IPv6, the state is failed
      // until a later candidate makes a usable pair.
      hope = hope || p.state != PairState::kFailed;
    }
    failed = failed || !hope;
  }
  state_ = failed ? State::kFailed : State::kChecking;
}

std::optional<IceAgent::Selected> IceAgent::selected(int component) const {
  // Other component numbers have no slot in the two-element array, so they are turned away before
  // the index is computed.
  if (component != 1 && component != 2) return std::nullopt;
  return selected_[static_cast<std::size_t>(component - 1)];
}

} // namespace libwebrtc::transport
