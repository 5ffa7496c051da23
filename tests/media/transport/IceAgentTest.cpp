// Two agents wired to each other in memory on a fake clock: what needs time
// (timeouts, consent) runs without waiting.
#include <gtest/gtest.h>

#include <functional>

#include "transport/IceAgent.h"

namespace {

using namespace libwebrtc::transport;
using namespace std::chrono_literals;

// All candidates share the foundation "1", unlike real ones; `ip` must be numeric because the
// parse result is dereferenced.
Candidate hostCandidate(const char* ip, uint16_t port, int component, uint16_t localPreference) {
  Candidate c;
  c.foundation = "1";
  c.component = component;
  c.address = *SocketAddress::parse(ip, port);
  c.priority = Candidate::priorityFor(CandidateType::kHost, localPreference, component);
  return c;
}

struct Side {
  Side(uint64_t tieBreaker, const char* ip, IceCredentials credentials)
      : agent(IceAgent::Config{}, tieBreaker), ip(ip), credentials(std::move(credentials)) {}
  IceAgent agent;
  const char* ip;
  IceCredentials credentials;
  std::vector<IceAgent::Local> locals() const {
    // Endpoint 0 is port 4000 for component 1, and endpoint 1 is port 4001 for component 2.
    // IceAgentTest::deliver relies on this numbering to map ports to endpoints and back.
    return {{0, hostCandidate(ip, 4000, 1, 65535)}, {1, hostCandidate(ip, 4001, 2, 65535)}};
  }
};

class IceAgentTest : public ::testing::Test {
 protected:
  // The role conflict test depends on b having the larger tie-breaker.
  IceAgentTest() : a(1000, "10.0.0.1", {"aaaa", "pwd-of-a-for-this-test"}), b(2000, "10.0.0.2", {"bbbb", "pwd-of-b-for-this-test"}) {}

  // Both agents are started before either learns the other's candidates. A test may call this
  // again to start a new session on the same agents; the clock is not reset.
  void start(bool aControls, bool bControls, bool rtcpMux = false) {
    a.agent.start(a.credentials, b.credentials, aControls, a.locals(), rtcpMux, now);
    b.agent.start(b.credentials, a.credentials, bControls, b.locals(), rtcpMux, now);
    for (const auto& l : b.locals()) a.agent.addRemote(l.candidate);
    for (const auto& l : a.locals()) b.agent.addRemote(l.candidate);
  }

  // Delivers datagrams between the sides until none is left; `drop` may eat
  // some on the way.
  void deliver(Side& from, std::vector<IceAgent::Datagram> out) {
    while (!out.empty()) {
      // A copy, because the erase below would leave a reference dangling.
      const auto d = out.front();
      out.erase(out.begin());
      // The sender is not told of the loss; it only sees that no answer comes.
      if (drop && drop(d)) continue;
      Side& to = &from == &a ? b : a;
      StunMessage m;
      // Whatever an agent sends must parse as STUN. A failure leaves only this call of deliver,
      // not the test.
      ASSERT_EQ(StunMessage::parse(d.bytes, m), StunMessage::ParseError::kNone);
      const int endpoint = d.to.port() == 4000 ? 0 : 1;
      const SocketAddress source = *SocketAddress::parse(from.ip, static_cast<uint16_t>(4000 + d.endpoint));
      // Replies are delivered recursively at the same clock time, so a round trip takes no time;
      // the recursion ends when onStun has nothing more to send.
      deliver(to, to.agent.onStun(endpoint, source, m, now));
    }
  }
  // Runs both agents for `duration` in steps of 10 ms.
  void run(std::chrono::milliseconds duration) {
    // `now` is the fixture's clock and keeps its value, so a second run continues where the first
    // stopped. One second is 100 steps, and both agents see the same time in each.
    for (auto end = now + duration; now < end; now += 10ms) {
      deliver(a, a.agent.tick(now));
      deliver(b, b.agent.tick(now));
    }
  }

  IceAgent::Time now{};
  Side a;
  Side b;
  // Empty means that nothing is lost. Returning true eats the datagram, and the function may also
  // inject others, as the forged response test does.
  std::function<bool(const IceAgent::Datagram&)> drop;
};

TEST_F(IceAgentTest, RegularNominationSelectsTheSamePairOnBothSides) {
  start(true, false);
  run(1s);
  ASSERT_EQ(a.agent.state(), IceAgent::State::kCompleted);
  ASSERT_EQ(b.agent.state(), IceAgent::State::kCompleted);
  for (int component : {1, 2}) {
    EXPECT_EQ(a.agent.selected(component)->remote.port(), 4000 + component - 1);
    EXPECT_EQ(b.agent.selected(component)->remote.ip(), "10.0.0.1");
  }
  EXPECT_TRUE(a.agent.controlling());
  EXPECT_FALSE(b.agent.controlling());
}

TEST_F(IceAgentTest, RoleConflictIsSettledByTheTieBreaker) {
  // b's tie-breaker is larger: as both controlling, b stays controlling;
  // as both controlled, b becomes controlling.
  for (const bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "both controlling" : "both controlled");
    start(controlling, controlling, true);
    run(1s);
    ASSERT_EQ(a.agent.state(), IceAgent::State::kCompleted);
    ASSERT_EQ(b.agent.state(), IceAgent::State::kCompleted);
    EXPECT_FALSE(a.agent.controlling());
    EXPECT_TRUE(b.agent.controlling());
    // Summed over both sides because a different one switches in each case: a gives up control
    // when both had it, and b takes it when neither had.
    EXPECT_GT(a.agent.stats().roleSwitches + b.agent.stats().roleSwitches, 0u);
  }
}

TEST_F(IceAgentTest, ForgedResponsesChangeNothing) {
  start(true, false, true);
  // Every response b sends is replaced by one keyed with another password.
  drop = [&](const IceAgent::Datagram& d) {
    StunMessage m;
    if (d.to.ip() != "10.0.0.1") return false;
    // Requests from b pass untouched, so a can still answer them; only the answers to a's own
    // checks are replaced.
    if (StunMessage::parse(d.bytes, m) != StunMessage::ParseError::kNone || StunMessage::isRequest(m.type)) return false;
    // Type and transaction id stay, and the mapped address is the right one, so the key is the
    // only thing wrong with the message.
    m.attributes.clear();
    m.addXorAddress(StunMessage::kXorMappedAddress, d.to);
    const std::string wrong = "not-the-password-of-b!";
    const auto forged = m.serialize({reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()});
    StunMessage back;
    // Parsing succeeds because it does not check the key; the refusal has to come from onStun.
    EXPECT_EQ(StunMessage::parse(forged, back), StunMessage::ParseError::kNone);
    a.agent.onStun(0, *SocketAddress::parse("10.0.0.2", 4000), back, now);
    return true;
  };
  run(10s);
  EXPECT_FALSE(a.agent.selected(1));
  EXPECT_GT(a.agent.stats().dropped, 0u);
  // Every check timed out: failed, visibly.
  EXPECT_EQ(a.agent.state(), IceAgent::State::kFailed);
}

TEST_F(IceAgentTest, OneComponentWithoutAWorkingPairFailsTheSession) {
  start(true, false);
  // Both sides use port 4001 for component 2, so this cuts it in both directions while component 1
  // connects. Without rtcp-mux both components are needed.
  drop = [](const IceAgent::Datagram& d) { return d.to.port() == 4001; };
  run(15s);
  EXPECT_TRUE(a.agent.selected(1));
  EXPECT_FALSE(a.agent.selected(2));
  EXPECT_EQ(a.agent.state(), IceAgent::State::kFailed);
}

TEST_F(IceAgentTest, ConsentChecksKeepThePairAndItsLossEndsIt) {
  start(true, false, true);
  run(1s);
  ASSERT_EQ(a.agent.state(), IceAgent::State::kCompleted);
  // Taken after the connection is up, so the checks that built it do not count. One in five
  // seconds gives about 12 in the next 60; the bounds leave room for uneven spacing.
  const uint64_t checks = a.agent.stats().checksSent;
  run(60s);
  EXPECT_EQ(a.agent.state(), IceAgent::State::kCompleted);
  // About one every five seconds.
  EXPECT_GE(a.agent.stats().checksSent - checks, 9u);
  EXPECT_LE(a.agent.stats().checksSent - checks, 16u);

  // The peer goes silent: after 30 s the pair is gone.
  drop = [](const IceAgent::Datagram&) { return true; };
  // 20 seconds of silence are within the 30, so the pair must still be selected; the next 15 bring
  // it to 35, past the limit.
  run(20s);
  EXPECT_TRUE(a.agent.selected(1));
  run(15s);
  EXPECT_FALSE(a.agent.selected(1));
  EXPECT_EQ(a.agent.state(), IceAgent::State::kFailed);
  EXPECT_EQ(a.agent.stats().consentLost, 1u);
}

} // namespace
