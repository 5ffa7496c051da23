/*
 * Exercises the TURN client without a socket or a real clock: requests and answers are byte
 * vectors handed between IceServerClient and a scripted server. A test gets requests from start,
 * permit or tick, lets TurnServerScript build the answer, feeds it back and collects follow-up
 * requests with takePending. The script and the fake time `now` live in the fixture, so changing
 * the nonce or the time affects the answers and checks that come after. An allocation is made
 * ready before permit is called, and the first channel request for an address follows its granted
 * permission. A separate test covers how frames are found in a byte stream.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/IceServerClient.h"
#include "transport/StunMessage.h"

namespace {

using namespace libwebrtc::transport;
using Bytes = std::vector<uint8_t>;
using Time = IceServerClient::Time;
using namespace std::chrono_literals;

constexpr uint16_t kErrorCodeAttr = 0x0009;
constexpr uint16_t kChannelNumberAttr = 0x000C;
constexpr uint16_t kLifetimeAttr = 0x000D;
constexpr uint16_t kXorPeerAttr = 0x0012;
constexpr uint16_t kRealmAttr = 0x0014;
constexpr uint16_t kNonceAttr = 0x0015;
constexpr uint16_t kXorRelayedAttr = 0x0016;

// A STUN type interleaves method and class: method bits 0 to 3 stay in place, bits 4 to 6 move up
// by one and bits 7 to 11 by two, which leaves bits 4 and 8 free for the class. Method 0x003 with
// the error class 0x0110 gives 0x0113.
uint16_t typeOf(uint16_t method, uint16_t klass) {
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) | klass);
}

// The server side of the conversation, made from our own STUN messages.
struct TurnServerScript {
  std::string user = "orvane";
  std::string password = "turn-test-password";
  std::string realm = "orvane.test";
  std::string nonce = "nonce-1";
  SocketAddress mapped = *SocketAddress::parse("192.0.2.7", 40000);
  SocketAddress relayed = *SocketAddress::parse("127.0.0.1", 50000);

  // The long-term credential key is the MD5 digest of "user:realm:password", hence the 16 octets.
  // The client has to arrive at the same key from the realm in the challenge, so a wrong realm or
  // password shows up as failed integrity in `authenticated`.
  Bytes key() const {
    const std::string text = user + ":" + realm + ":" + password;
    Bytes k(16);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), k.data(), &length, EVP_md5(), nullptr);
    return k;
  }
  static StunMessage read(const Bytes& bytes) {
    StunMessage m;
    EXPECT_EQ(StunMessage::parse(bytes, m), StunMessage::ParseError::kNone);
    return m;
  }
  // A request that carries our credentials and the current nonce.
  bool authenticated(const StunMessage& m) const {
    // The nonce is compared with its present value, so once a test changes `nonce`, a request
    // still carrying the former one no longer counts as authenticated.
    return m.checkIntegrity(key()) == StunMessage::Integrity::kGood && m.text(kNonceAttr) == nonce;
  }
  StunMessage reply(const StunMessage& request, uint16_t klass) const {
    StunMessage r;
    r.type = typeOf(StunMessage::method(request.type), klass);
    // The transaction ID ties a STUN response to its request, so it has to be copied for the
    // client to recognise the answer.
    r.transactionId = request.transactionId;
    return r;
  }
  // 401 or 438 with realm and nonce, without integrity.
  Bytes challenge(const Bytes& request, int code) const {
    StunMessage r = reply(read(request), 0x0110);
    r.addErrorCode(code, code == 438 ? "Stale Nonce" : "Unauthorized");
    r.addText(kRealmAttr, realm);
    r.addText(kNonceAttr, nonce);
    return r.serialize();
  }
  // Unlike a challenge this refusal is signed with the long-term key, because it answers a request
  // that already carried credentials.
  Bytes error(const Bytes& request, int code) const {
    StunMessage r = reply(read(request), 0x0110);
    r.addErrorCode(code, "Refused");
    return r.serialize(key());
  }
  Bytes success(const Bytes& request) const {
    const StunMessage q = read(request);
    StunMessage r = reply(q, 0x0100);
    // Just the Allocate answer carries addresses and a lifetime. The answers to Refresh,
    // CreatePermission and ChannelBind have no attributes besides what serialize adds, so the
    // client must go on with the lifetimes it already knows.
    if (StunMessage::method(q.type) == IceServerClient::kAllocate) {
      r.addXorAddress(kXorRelayedAttr, relayed);
      r.addXorAddress(StunMessage::kXorMappedAddress, mapped);
      r.add(kLifetimeAttr, Bytes{0, 0, 0x02, 0x58});  // 600 s
    }
    return r.serialize(key());
  }
};

uint16_t methodOf(const Bytes& bytes) { return StunMessage::method(TurnServerScript::read(bytes).type); }

class IceServerClientTest : public ::testing::Test {
 protected:
  static IceServer turn(IceServer::Transport transport = IceServer::Transport::kUdp) {
    IceServer s;
    s.kind = IceServer::Kind::kTurn;
    s.transport = transport;
    s.address = *SocketAddress::parse("127.0.0.1", 3478);
    s.username = "orvane";
    s.password = "turn-test-password";
    return s;
  }
  // False means either that the bytes do not parse or that the client did not take the response as
  // its own. The response is timed with the fixture's `now`, so a test that moves time has to set
  // `now` before it feeds an answer.
  bool feed(IceServerClient& c, const Bytes& bytes) {
    StunMessage m;
    if (StunMessage::parse(bytes, m) != StunMessage::ParseError::kNone) return false;
    return c.onResponse(m, now);
  }
  // Allocate, challenged once, then granted.
  void allocate(IceServerClient& c) {
    // The first Allocate is answered with 401 because the client cannot know realm and nonce yet;
    // the repeat must be authenticated with them. The ASSERT macros return from this helper alone,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto first = c.start(now);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(feed(c, server.challenge(first[0], 401)));
    const auto again = c.takePending();
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(server.authenticated(TurnServerScript::read(again[0])));
    ASSERT_TRUE(feed(c, server.success(again[0])));
    ASSERT_EQ(c.state(), IceServerClient::State::kReady);
  }
  // Permission granted, then the channel it brings.
  uint16_t bindChannel(IceServerClient& c, const SocketAddress& peer) {
    // ASSERT macros need a void function, so this helper uses EXPECT with early returns. It yields
    // 0 when no request came, which cannot be mistaken for a channel, since channel numbers start
    // at 0x4000.
    const auto permission = c.permit(peer, now);
    EXPECT_EQ(permission.size(), 1u);
    if (permission.empty()) return 0;
    EXPECT_EQ(methodOf(permission[0]), IceServerClient::kCreatePermission);
    EXPECT_TRUE(feed(c, server.success(permission[0])));
    const auto bind = c.takePending();
    EXPECT_EQ(bind.size(), 1u);
    if (bind.empty()) return 0;
    const StunMessage m = TurnServerScript::read(bind[0]);
    EXPECT_EQ(StunMessage::method(m.type), IceServerClient::kChannelBind);
    EXPECT_TRUE(server.authenticated(m));
    EXPECT_EQ(m.xorAddress(kXorPeerAttr), peer);
    const auto* number = m.find(kChannelNumberAttr);
    EXPECT_TRUE(number != nullptr && number->value.size() == 4);
    EXPECT_TRUE(feed(c, server.success(bind[0])));
    // The number is the first two of the four octets in network order: 0x40, 0x00 reads as 0x4000.
    // The other two are reserved.
    return number == nullptr ? 0 : static_cast<uint16_t>((number->value[0] << 8) | number->value[1]);
  }

  TurnServerScript server;
  // The client takes the time as an argument, so lifetimes of many minutes pass here by adding
  // seconds, without sleeping.
  Time now = Time{} + 1000s;
  const SocketAddress peer = *SocketAddress::parse("127.0.0.1", 6000);
};

TEST_F(IceServerClientTest, ChannelFollowsTheFirstPermissionAndCarriesDataBothWays) {
  IceServerClient c(turn());
  ASSERT_NO_FATAL_FAILURE(allocate(c));
  EXPECT_EQ(c.mapped(), server.mapped);
  EXPECT_EQ(c.relayed(), server.relayed);
  const Bytes payload{0x80, 0, 0, 1, 9, 9, 9};

  // Before the channel: a Send indication.
  const auto permission = c.permit(peer, now);
  ASSERT_EQ(permission.size(), 1u);
  // Data can be wrapped while the permission is still unanswered; until a channel is bound it
  // travels as a Send indication that names the peer.
  const StunMessage send = TurnServerScript::read(c.wrap(peer, payload));
  EXPECT_EQ(send.type, typeOf(IceServerClient::kSend, 0x0010));
  EXPECT_TRUE(c.permit(peer, now).empty()) << "asked twice";
  ASSERT_TRUE(feed(c, server.success(permission[0])));
  const auto bind = c.takePending();
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_FALSE(c.channel(peer)) << "bound before the server said so";
  ASSERT_TRUE(feed(c, server.success(bind[0])));
  ASSERT_EQ(c.channel(peer), 0x4000);

  // After: ChannelData, unpadded on UDP.
  EXPECT_EQ(c.wrap(peer, payload), (Bytes{0x40, 0x00, 0x00, 0x07, 0x80, 0, 0, 1, 9, 9, 9}));
  // The length field says 3 while four octets follow the header. The last one is padding and must
  // not appear in the payload handed back.
  const Bytes fromPeer{0x40, 0x00, 0x00, 0x03, 1, 2, 3, 0};
  const auto in = c.unwrapChannel(fromPeer);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->first, peer);
  EXPECT_EQ(Bytes(in->second.begin(), in->second.end()), (Bytes{1, 2, 3}));

  // Another port of a permitted address gets its own channel at once.
  const SocketAddress rtcp = *SocketAddress::parse("127.0.0.1", 6001);
  const auto second = c.permit(rtcp, now);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(methodOf(second[0]), IceServerClient::kChannelBind);
  ASSERT_TRUE(feed(c, server.success(second[0])));
  // Numbers are given out upwards from 0x4000, and a second binding leaves the first one as it
  // was.
  EXPECT_EQ(c.channel(rtcp), 0x4001);
  EXPECT_EQ(c.channel(peer), 0x4000);
}

TEST_F(IceServerClientTest, OnAStreamChannelDataIsPaddedAndRequestsAreNotRepeated) {
  IceServerClient c(turn(IceServer::Transport::kTcp));
  ASSERT_NO_FATAL_FAILURE(allocate(c));
  ASSERT_EQ(bindChannel(c, peer), 0x4000);
  // Header and payload make 4 + 5 = 9 octets, padded to 12 so that the next frame on the stream
  // starts on a multiple of four. The length field stays 5, which is how the receiver knows what
  // is padding.
  EXPECT_EQ(c.wrap(peer, Bytes{1, 2, 3, 4, 5}), (Bytes{0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0}));
  // The stream carries a lost request; only Ti ends it.
  const auto permission = c.permit(*SocketAddress::parse("127.0.0.2", 7000), now);
  ASSERT_EQ(permission.size(), 1u);
  // Ticks run from 0 s to 38 s after the request, stopping short of the 39 s limit. On UDP the
  // same silence would bring retransmissions.
  for (auto t = now; t < now + 39s; t += 1s) EXPECT_TRUE(c.tick(t).empty());
}

TEST_F(IceServerClientTest, AllocationPermissionAndChannelAreRefreshedBeforeTheyExpire) {
  IceServerClient c(turn());
  ASSERT_NO_FATAL_FAILURE(allocate(c));
  ASSERT_EQ(bindChannel(c, peer), 0x4000);
  const Time start = now;
  // Lifetimes: allocation 600 s, permission 300 s, channel 600 s.
  struct Row {
    std::chrono::seconds at;
    std::multiset<uint16_t> methods;
  };
  // Requests fall due 60 s before expiry: a permission at 300 - 60 = 240 s and then every 240 s,
  // allocation and channel at 600 - 60 = 540 s and again at 1080 s. One client goes through all
  // rows, so they must stay in rising order of time. At 1080 s no permission is due, because the
  // last was renewed at 960 s.
  const Row rows[] = {
      {1s, {}},
      {239s, {}},
      {240s, {IceServerClient::kCreatePermission}},
      {479s, {}},
      {480s, {IceServerClient::kCreatePermission}},
      {539s, {}},
      {540s, {IceServerClient::kRefresh, IceServerClient::kChannelBind}},
      {720s, {IceServerClient::kCreatePermission}},
      {960s, {IceServerClient::kCreatePermission}},
      {1080s, {IceServerClient::kRefresh, IceServerClient::kChannelBind}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at.count());
    now = start + row.at;
    std::multiset<uint16_t> sent;
    for (const auto& bytes : c.tick(now)) {
      const StunMessage m = TurnServerScript::read(bytes);
      EXPECT_TRUE(server.authenticated(m));
      sent.insert(StunMessage::method(m.type));
      if (StunMessage::method(m.type) == IceServerClient::kChannelBind) {
        // A refresh has to repeat the same number for the same peer. The low octet of 0x4000 is
        // 0x00, and a newly allocated number would differ there.
        EXPECT_EQ(m.find(kChannelNumberAttr)->value[1], 0x00);
        EXPECT_EQ(m.xorAddress(kXorPeerAttr), peer);
      }
      // The answer arrives at the same fake instant as the request, so the next lifetime counts
      // from this row's time.
      EXPECT_TRUE(feed(c, server.success(bytes)));
    }
    EXPECT_EQ(sent, row.methods);
    EXPECT_EQ(c.channel(peer), 0x4000);
  }
}

TEST_F(IceServerClientTest, ErrorResponsesAreRetriedOrEndWhatTheyRefuse) {
  enum class Stage { kAllocate, kRefresh, kPermission, kChannel };
  enum class Outcome { kRetriedWithNewNonce, kFailed, kStillReady };
  struct Row {
    const char* name;
    Stage stage;
    int code;
    Outcome outcome;
    const char* failure;
  };
  const Row rows[] = {
      {"stale nonce on allocate", Stage::kAllocate, 438, Outcome::kRetriedWithNewNonce, ""},
      {"stale nonce on refresh", Stage::kRefresh, 438, Outcome::kRetriedWithNewNonce, ""},
      {"stale nonce on channel bind", Stage::kChannel, 438, Outcome::kRetriedWithNewNonce, ""},
      {"401 with new nonce on permission", Stage::kPermission, 401, Outcome::kRetriedWithNewNonce, ""},
      {"mismatch on allocate", Stage::kAllocate, 437, Outcome::kFailed, "the server refused (437)"},
      {"quota", Stage::kAllocate, 486, Outcome::kFailed, "the server refused (486)"},
      {"capacity", Stage::kAllocate, 508, Outcome::kFailed, "the server refused (508)"},
      {"allocation gone", Stage::kRefresh, 437, Outcome::kFailed, "the allocation was lost (437)"},
      {"no channel left", Stage::kChannel, 508, Outcome::kStillReady, ""},
      {"no permission", Stage::kPermission, 508, Outcome::kStillReady, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The script outlives a row, and a retry row leaves "nonce-2" behind, so the starting nonce is
    // set again for the new client.
    server.nonce = "nonce-1";
    IceServerClient c(turn());
    Bytes request;
    if (row.stage == Stage::kAllocate) {
      const auto first = c.start(now);
      ASSERT_TRUE(feed(c, server.challenge(first[0], 401)));
      // The request under test is the authenticated repeat, not the first Allocate, so the row's
      // error meets a request that already had credentials.
      request = c.takePending().at(0);
    } else {
      ASSERT_NO_FATAL_FAILURE(allocate(c));
      if (row.stage == Stage::kRefresh) {
        // No permission or channel exists on this path, so the Refresh is the request that falls
        // due at 540 s.
        request = c.tick(now + 540s).at(0);
      } else {
        request = c.permit(peer, now).at(0);
        if (row.stage == Stage::kChannel) {
          ASSERT_TRUE(feed(c, server.success(request)));
          request = c.takePending().at(0);
        }
      }
    }
    const uint16_t method = methodOf(request);
    if (row.outcome == Outcome::kRetriedWithNewNonce) {
      // The nonce changes before the challenge is built. The retry passes `authenticated` only if
      // the client took up the new nonce rather than resending the old request.
      server.nonce = "nonce-2";
      ASSERT_TRUE(feed(c, server.challenge(request, row.code)));
      const auto again = c.takePending();
      ASSERT_EQ(again.size(), 1u);
      EXPECT_EQ(methodOf(again[0]), method);
      EXPECT_TRUE(server.authenticated(TurnServerScript::read(again[0])));
      EXPECT_EQ(c.stats().retried, 2u);  // the first challenge, then this one
      continue;
    }
    ASSERT_TRUE(feed(c, server.error(request, row.code)));
    EXPECT_EQ(c.stats().refused, 1u);
    if (row.outcome == Outcome::kFailed) {
      EXPECT_EQ(c.state(), IceServerClient::State::kFailed);
      EXPECT_EQ(c.failure(), row.failure);
      // Failure is final: nothing is wrapped any more, and even a tick 2000 s later starts no new
      // request.
      EXPECT_TRUE(c.wrap(peer, Bytes{1}).empty());
      EXPECT_TRUE(c.tick(now + 2000s).empty());
    } else {
      EXPECT_EQ(c.state(), IceServerClient::State::kReady);
      EXPECT_TRUE(c.takePending().empty()) << "no channel without a permission, nor asked again";
      EXPECT_FALSE(c.channel(peer));
      // A refused permission or channel does not end the allocation; data for this peer is still
      // wrapped, as a Send indication.
      EXPECT_EQ(TurnServerScript::read(c.wrap(peer, Bytes{1})).type, typeOf(IceServerClient::kSend, 0x0010));
    }
  }
}

TEST_F(IceServerClientTest, CredentialsRefusedAgainAndAgainEndTheAllocation) {
  IceServerClient c(turn());
  auto request = c.start(now).at(0);
  // Three challenges in a row are each met with another attempt, and the fourth one ends the
  // allocation. The limit keeps a wrong password from looping for ever.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(feed(c, server.challenge(request, 401)));
    request = c.takePending().at(0);
  }
  ASSERT_TRUE(feed(c, server.challenge(request, 401)));
  EXPECT_TRUE(c.takePending().empty());
  EXPECT_EQ(c.state(), IceServerClient::State::kFailed);
  EXPECT_EQ(c.failure(), "the server refused the credentials");
}

TEST_F(IceServerClientTest, ChannelDataThatDoesNotReadIsDropped) {
  IceServerClient c(turn());
  ASSERT_NO_FATAL_FAILURE(allocate(c));
  ASSERT_EQ(bindChannel(c, peer), 0x4000);
  struct Row {
    const char* name;
    Bytes data;
  };
  // Channel numbers run from 0x4000 to 0x4FFF here, so 0x3FFF and 0x5000 are the nearest misses on
  // both sides. The length rows claim 9 and 65535 octets while 4 and 1 are present.
  const Row rows[] = {
      {"empty", {}},
      {"truncated header", {0x40, 0x00, 0x00}},
      {"unknown channel", {0x40, 0x05, 0x00, 0x01, 7}},
      {"below the channel range", {0x3F, 0xFF, 0x00, 0x01, 7}},
      {"above the channel range", {0x50, 0x00, 0x00, 0x01, 7}},
      {"length beyond the datagram", {0x40, 0x00, 0x00, 0x09, 1, 2, 3, 4}},
      {"length at the limit", {0x40, 0x00, 0xFF, 0xFF, 1}},
  };
  // Counting starts from the present value, and each row must add exactly one drop.
  uint64_t dropped = c.stats().dropped;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(c.unwrapChannel(row.data));
    EXPECT_EQ(c.stats().dropped, ++dropped);
  }
  // An empty payload is still data.
  const auto empty = c.unwrapChannel(Bytes{0x40, 0x00, 0x00, 0x00});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->second.empty());
}

TEST(IceServerClientFrameTest, StreamFramesAreFoundWhole) {
  using Kind = IceServerClient::Frame::Kind;
  struct Row {
    const char* name;
    Bytes buffered;
    Kind kind;
    std::size_t size;
  };
  // The length field 0x0008 counts what follows the 20-octet STUN header, so the whole message is
  // 28 octets; resize fills the rest with zeros.
  Bytes stun{0x01, 0x01, 0x00, 0x08, 0x21, 0x12, 0xA4, 0x42};
  stun.resize(28);
  Bytes stunPart = stun;
  stunPart.resize(27);
  // `size` is the length of the whole frame, also when more octets are needed, and 0 while fewer
  // than four have come. ChannelData of length 5 takes 4 + 5 = 9, rounded up to 12; the thirteenth
  // octet in that row belongs to the next frame and is not counted. For a bad frame the size is
  // not compared.
  const Row rows[] = {
      {"nothing", {}, Kind::kNeedMore, 0},
      {"three octets", {0x40, 0x00, 0x00}, Kind::kNeedMore, 0},
      {"whole STUN", stun, Kind::kStun, 28},
      {"STUN cut short", stunPart, Kind::kNeedMore, 20 + 8},
      {"ChannelData padded to four", {0x40, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0, 0x40}, Kind::kChannelData, 12},
      {"ChannelData without its padding yet", {0x40, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5}, Kind::kNeedMore, 12},
      {"RTP is no frame", {0x80, 0x00, 0x00, 0x01}, Kind::kBad, 0},
      {"reserved channel octet", {0x50, 0x00, 0x00, 0x00}, Kind::kBad, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = IceServerClient::streamFrame(row.buffered);
    EXPECT_EQ(f.kind, row.kind);
    if (row.kind != Kind::kBad) {
      EXPECT_EQ(f.size, row.size);
    }
  }
}

} // namespace
