/*
 * Runs LineTransport on real loopback sockets, from gathering through fixed pairs, address
 * latching and ICE checks to paths relayed by a coturn server. A test makes a transport with a
 * Recorder as its observer, gathers, applies the remote description, waits for the reported states
 * and then sends media. Callbacks can come from the network thread, so the Recorder keeps them
 * under a mutex and the test waits on it instead of sleeping. Remote descriptions need the other
 * side's candidates, so both sides gather before either is applied. Tests with the coturn fixture
 * are skipped when its binary is absent.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "support/Coturn.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "rtp/RtpPacket.h"
#include "transport/HostAddresses.h"
#include "transport/LineTransport.h"
#include "transport/NetworkThread.h"
#include "transport/StunMessage.h"
#include "transport/UdpSocket.h"

namespace {

using namespace libwebrtc::transport;
using libwebrtc::rtp::PacketKind;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// An upper bound for a single wait. Waits end as soon as their condition holds, so a passing test
// rarely comes near it, and a slow machine gets room.
constexpr auto kWait = 5s;

// Stores what the transport reports and wakes the waiting test. The transport is given a plain
// pointer to it, so tests declare the Recorder before the transport and it is destroyed after it.
// `events` holds the order across kinds of callback, which the separate vectors cannot show.
class Recorder : public LineTransportObserver {
 public:
  struct Packet {
    int component;
    PacketKind kind;
    Bytes data;
    SocketAddress from;
  };
  struct Pair {
    SocketAddress local;
    SocketAddress remote;
    int component;
  };

  void onCandidate(const Candidate& c) override { add([&] { candidates.push_back(c); }, "candidate"); }
  void onGatheringComplete() override { add([&] { ++completions; }, "complete"); }
  void onPairChanged(const SocketAddress& local, const SocketAddress& remote, int component) override {
    add([&] { pairs.push_back({local, remote, component}); }, "pair" + std::to_string(component));
  }
  void onStateChanged(int state) override {
    add([&] { states.push_back(state); }, "state" + std::to_string(state));
  }
  bool onPacket(const ReceivedPacket& p) override {
    bool ok;
    {
      // `accept` runs with the mutex held, so it must not call `read` or `waitFor`, which would
      // lock the same mutex again. `offered` counts refused packets too, while `packets` holds the
      // accepted ones, and the returned verdict tells the transport whether to count and latch on
      // the packet.
      std::lock_guard lock(mutex_);
      ok = !accept || accept(p);
      if (ok) packets.push_back({p.component, p.kind, Bytes(p.data.begin(), p.data.end()), p.from});
      ++offered;
    }
    cv_.notify_all();
    return ok;
  }

  template <typename Pred>
  bool waitFor(Pred pred) {
    // The predicate is evaluated under the lock, so it reads the fields directly; calling `read`
    // from inside it would deadlock.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, pred);
  }
  template <typename Fn>
  auto read(Fn fn) {
    // The `auto` return type drops references, so the caller gets a copy taken under the lock and
    // can keep using it while callbacks go on.
    std::lock_guard lock(mutex_);
    return fn();
  }

  // Guarded by the recorder's mutex; read through `read` or `waitFor`.
  std::vector<std::string> events;
  std::vector<Candidate> candidates;
  int completions = 0;
  std::vector<Pair> pairs;
  // In these tests 1, 2, 3 is the run that ends with usable pairs, and 4 follows 1 when no check
  // was answered.
  std::vector<int> states;
  std::vector<Packet> packets;
  int offered = 0;
  std::function<bool(const ReceivedPacket&)> accept;

 private:
  template <typename Fn>
  void add(Fn fn, const std::string& event) {
    {
      // Field and event name change under one lock, so a waiting predicate never sees one without
      // the other.
      std::lock_guard lock(mutex_);
      fn();
      events.push_back(event);
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
};

// The interface name is fixed to "lo" for whatever address is given, and the network ID is derived
// from that name and the address family.
HostAddress host(const char* ip) {
  const auto address = *SocketAddress::parse(ip);
  return {address, "lo", HostAddresses::networkIdFor("lo", address.family())};
}

// Tries a real bind rather than looking at interfaces, since a system can have IPv6 built in and
// still no usable ::1. The probing socket is not kept.
bool haveIpv6Loopback() {
  std::string error;
  return UdpSocket::bind(*SocketAddress::parse("::1"), error) != nullptr;
}

// The same arguments give the same bytes, so a test can rebuild a packet and compare whole
// datagrams. The timestamp advances by the 160 samples of one payload: sequence 3 gives 480.
Bytes plainRtp(uint32_t ssrc, uint16_t sequence) {
  libwebrtc::rtp::RtpPacket p;
  p.payloadType = 0;
  p.sequenceNumber = sequence;
  p.timestamp = sequence * 160u;
  p.ssrc = ssrc;
  p.payload.assign(160, 0xFF);
  return p.serialize();
}

// The smallest receiver report: type 201 with no report blocks. The length field counts 32-bit
// words minus one, so 1 stands for two words, the eight octets returned here.
Bytes rtcp(uint32_t ssrc) {
  return {0x80, 201, 0, 1, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
}

// The SSRC starts at octet 8 of an RTP header and at octet 4 of an RTCP one. A packet too short to
// hold it gives 0, which no test uses as an expected SSRC.
uint32_t ssrcOf(const ReceivedPacket& p) {
  const std::size_t at = p.kind == PacketKind::kRtp ? 8 : 4;
  if (p.data.size() < at + 4) return 0;
  return (uint32_t{p.data[at]} << 24) | (uint32_t{p.data[at + 1]} << 16) | (uint32_t{p.data[at + 2]} << 8) |
         p.data[at + 3];
}

// Polls for things the Recorder is not told about, such as the counters in stats(). The predicate
// runs again on each round, about a millisecond apart, so one that sends packets sends more of
// them while it waits.
template <typename Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Describes a peer without ICE; credentials, candidates and role keep their defaults. An absent
// `rtcp` address is meaningful: in plain mode without rtcp-mux the transport then uses the port
// after the RTP one.
RemoteTransport remoteOf(libwebrtc::transport::TransportMode mode, std::optional<SocketAddress> rtp, std::optional<SocketAddress> rtcp,
                         bool rtcpMux) {
  RemoteTransport r;
  r.mode = mode;
  r.rtp = rtp;
  r.rtcp = rtcp;
  r.rtcpMux = rtcpMux;
  return r;
}

// A raw peer of the test's own.
struct RawPeer {
  // Just an IP is given, so the port has to be read back with `address()`. A constructor cannot
  // return early with ASSERT, hence the EXPECT.
  explicit RawPeer(const char* ip = "127.0.0.1") {
    std::string error;
    socket = UdpSocket::bind(*SocketAddress::parse(ip), error);
    EXPECT_TRUE(socket) << error;
  }
  SocketAddress address() const { return socket->local(); }
  void send(const Bytes& bytes, const SocketAddress& to) const { EXPECT_TRUE(socket->sendTo(bytes, to)); }
  // One datagram within the bounded wait; empty when none came.
  Bytes receive(std::chrono::milliseconds limit = kWait) const {
    // Timeout, poll error and a failed read all come back as an empty vector, so a comparison with
    // the expected packet fails instead of hanging. An empty datagram would look the same.
    pollfd p{socket->fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
    Bytes buffer(4096);
    std::size_t size = 0;
    SocketAddress from;
    if (socket->receive(buffer, size, from) != UdpSocket::Receive::kDatagram) return {};
    buffer.resize(size);
    return buffer;
  }
  std::unique_ptr<UdpSocket> socket;
};

class LineTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net.start()); }

  std::unique_ptr<LineTransport> make(const std::string& name, std::vector<HostAddress> hosts, Recorder& r,
                                      IceAgent::Config ice = {}) {
    // The observer is set before the transport is returned, so it is in place before gathering
    // starts and no candidate report is missed. The last member of the configuration, left empty
    // here, is the server list.
    auto t = std::make_unique<LineTransport>(net, LineTransport::Config{name, std::move(hosts), ice, {}});
    t->setObserver(&r);
    return t;
  }
  static void gather(LineTransport& t, Recorder& r, const IceCredentials& credentials) {
    // The count is read first and the wait is for a higher one, so the helper also works for a
    // second gathering on the same Recorder, as an ICE restart needs.
    const int before = r.read([&] { return r.completions; });
    ASSERT_TRUE(t.gather(credentials));
    ASSERT_TRUE(r.waitFor([&] { return r.completions > before; }));
  }
  static Candidate local(const LineTransport& t, int component, int family) {
    // Takes the first match, so when several candidates share component and family, the order of
    // localCandidates() decides which one is returned.
    for (const auto& c : t.localCandidates()) {
      if (c.component == component && c.address.family() == family) return c;
    }
    ADD_FAILURE() << "no local candidate";
    return {};
  }
  // The text the system writes for a peer without ICE.
  static std::string synthetic(const Candidate& remote, const std::string& localNetworkId) {
    // The network ID at the end names the local address the pair is to use, although the rest of
    // the line describes the remote one. The ufrag is a fixed filler and does not match the
    // credentials given to gather.
    return "candidate:orvane_no_ice " + std::to_string(remote.component) + " UDP 555 " + remote.address.ip() + " " +
           std::to_string(remote.address.port()) + " typ host ufrag Zx9q network-id " + localNetworkId;
  }
  static bool received(Recorder& r, int component, PacketKind kind, const Bytes& data, const SocketAddress& from) {
    // Looks through everything recorded so far, so unrelated packets in between do no harm.
    // Component, kind, bytes and source must all agree, which makes a packet from the wrong socket
    // fail even when its content is right.
    return r.waitFor([&] {
      for (const auto& p : r.packets) {
        if (p.component == component && p.kind == kind && p.data == data && p.from == from) return true;
      }
      return false;
    });
  }

  // Being a fixture member, the thread outlives the transports a test creates as locals, and also
  // those held by derived fixtures, whose members are destroyed first.
  NetworkThread net{"net-test"};
};

TEST_F(LineTransportTest, ForcedPairCarriesBothComponents) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    const bool v6 = std::string(ip) == "::1";
    // By the time this skips, the IPv4 round has already run and its checks have counted.
    if (v6 && !haveIpv6Loopback()) {
      GTEST_SKIP() << "no IPv6 loopback here";
    }
    const int family = v6 ? AF_INET6 : AF_INET;
    Recorder ra;
    Recorder rb;
    auto a = make("a", {host("127.0.0.1"), host("::1")}, ra);
    auto b = make("b", {host("127.0.0.1"), host("::1")}, rb);
    gather(*a, ra, {"aaaa", "pwd-of-a-for-this-test"});
    gather(*b, rb, {"bbbb", "pwd-of-b-for-this-test"});
    const auto gathered = ra.read([&] { return ra.candidates; });
    // Two host addresses times two components.
    EXPECT_EQ(gathered.size(), 4u);
    EXPECT_EQ(ra.read([&] { return ra.events.back(); }), "complete");
    {
      for (const auto& c : gathered) {
        EXPECT_EQ(c.ufrag, "aaaa");
        EXPECT_NE(c.address.port(), 0);
        std::string error;
        const auto back = Candidate::parse(c.toText(), error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->address, c.address);
        EXPECT_EQ(back->networkId, c.networkId);
      }
    }

    // Forced-pair mode gets no addresses in the description; the pairs come from the candidate
    // texts added below, which is why the mode has to be applied first.
    a->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kForcedPair, std::nullopt, std::nullopt, false));
    b->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kForcedPair, std::nullopt, std::nullopt, false));
    for (int component = 1; component <= 2; ++component) {
      const Candidate ofB = local(*b, component, family);
      const Candidate ofA = local(*a, component, family);
      EXPECT_EQ(a->addRemoteCandidate(synthetic(ofB, ofA.networkId)), LineTransport::AddResult::kAdded);
      EXPECT_EQ(b->addRemoteCandidate(synthetic(ofA, ofB.networkId)), LineTransport::AddResult::kAdded);
      // Repeats, port 0 and malformed texts change nothing.
      EXPECT_EQ(a->addRemoteCandidate(synthetic(ofB, ofA.networkId)), LineTransport::AddResult::kDuplicate);
      // Same candidate as before except for the port, so the different result can come from port 0
      // alone.
      Candidate zero = ofB;
      zero.address.setPort(0);
      EXPECT_EQ(a->addRemoteCandidate(synthetic(zero, ofA.networkId)), LineTransport::AddResult::kIgnored);
      EXPECT_EQ(a->addRemoteCandidate("candidate:orvane_no_ice 1 UDP"), LineTransport::AddResult::kMalformed);
    }
    for (Recorder* r : {&ra, &rb}) {
      ASSERT_TRUE(r->waitFor([&] { return r->states.size() == 3; }));
      EXPECT_EQ(r->read([&] { return r->states; }), (std::vector<int>{1, 2, 3}));
      // Both pair reports come before the states.
      const auto events = r->read([&] { return r->events; });
      // The last five events are the two pairs and three states. No state is reported after the
      // first pair alone: the run starts when both components have theirs.
      const std::vector<std::string> tail(events.end() - 5, events.end());
      EXPECT_EQ(tail, (std::vector<std::string>{"pair1", "pair2", "state1", "state2", "state3"}));
    }
    EXPECT_EQ(a->pair(1)->first, local(*a, 1, family).address);
    EXPECT_EQ(a->pair(1)->second, local(*b, 1, family).address);
    EXPECT_EQ(a->defaultCandidate(2)->address, local(*a, 2, family).address);

    ASSERT_TRUE(a->send(1, plainRtp(7, 1)));
    ASSERT_TRUE(a->send(2, rtcp(7)));
    ASSERT_TRUE(b->send(1, plainRtp(9, 1)));
    EXPECT_TRUE(received(rb, 1, PacketKind::kRtp, plainRtp(7, 1), local(*a, 1, family).address));
    EXPECT_TRUE(received(rb, 2, PacketKind::kRtcp, rtcp(7), local(*a, 2, family).address));
    EXPECT_TRUE(received(ra, 1, PacketKind::kRtp, plainRtp(9, 1), local(*b, 1, family).address));
    // The counter covers both components: one RTP packet on 1 and one RTCP packet on 2.
    EXPECT_EQ(a->stats().packetsSent, 2u);
  }
}

TEST_F(LineTransportTest, GatheringCoversEveryHostAddressInTheSystemsShape) {
  // Sockets are bound on every host address; no packet leaves loopback.
  Recorder r;
  // An empty host list makes the transport use the addresses of the machine itself, which is what
  // the comparison with HostAddresses::enumerate() relies on.
  auto t = make("line 0", {}, r);
  gather(*t, r, {"Gh7k", "pwd-of-the-gathering!!"});
  const auto hosts = HostAddresses::enumerate();
  const auto candidates = r.read([&] { return r.candidates; });
  // Each address gives one candidate for RTP and one for RTCP.
  ASSERT_EQ(candidates.size(), 2 * hosts.size());
  bool loopback[2] = {false, false};
  for (const auto& c : candidates) {
    const std::string text = c.toText();
    SCOPED_TRACE(text);
    loopback[c.component - 1] = loopback[c.component - 1] || c.address.ip() == "127.0.0.1";
    // As the system reads it: the words after "udp " are priority, address
    // and port; the component is two characters before it.
    const auto udp = text.find("udp ");
    ASSERT_NE(udp, std::string::npos);
    EXPECT_EQ(text[udp - 2], static_cast<char>('0' + c.component));
    // rfind with position 0 matches at the start only, so a result of 0 means that the text after
    // "udp " begins with exactly these words.
    EXPECT_EQ(text.substr(udp + 4).rfind(std::to_string(c.priority) + " " + c.address.ip() + " " +
                                             std::to_string(c.address.port()) + " typ host generation 0",
                                         0),
              0u);
    EXPECT_NE(text.find(" ufrag Gh7k network-id " + c.networkId), std::string::npos);
    EXPECT_FALSE(c.networkId.empty());
    // RTP above RTCP on each address; every address its own preference.
    for (const auto& other : candidates) {
      if (&other == &c) continue;
      EXPECT_NE(other.priority, c.priority);
      if (other.address.sameIp(c.address)) {
        EXPECT_EQ(other.foundation, c.foundation);
        // Compares two truth values, so it holds whichever of the two candidates comes first: for
        // component 1 against 2 both sides are true, the other way round both are false.
        EXPECT_EQ(other.component < c.component, other.priority > c.priority);
      }
    }
  }
  EXPECT_TRUE(loopback[0] && loopback[1]);
}

TEST_F(LineTransportTest, DefaultCandidateFollowsPreferenceThenPair) {
  if (!haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Recorder r;
  // IPv6 is listed first on purpose: with no preference set the IPv4 candidate is still the
  // default, so the choice does not come from list order.
  auto t = make("a", {host("::1"), host("127.0.0.1")}, r);
  gather(*t, r, {"aaaa", "pwd-of-a-for-this-test"});
  const Candidate v4 = local(*t, 2, AF_INET);
  const Candidate v6 = local(*t, 2, AF_INET6);
  EXPECT_EQ(t->defaultCandidate(2)->address, v4.address);
  t->setPreferred(v6.networkId, "");
  EXPECT_EQ(t->defaultCandidate(2)->address, v6.address);
  t->setPreferred("", "127.0.0.1");
  EXPECT_EQ(t->defaultCandidate(2)->address, v4.address);
  // The preference stays on IPv6 from here on. When the pair with the IPv4 peer exists, the
  // default changes to IPv4 all the same, which shows that the pair outranks the preference.
  t->setPreferred("", "::1");
  EXPECT_EQ(t->defaultCandidate(1)->address, local(*t, 1, AF_INET6).address);
  // Once there is a pair, its local side is the default. Without a=rtcp,
  // RTCP goes to the next port.
  RawPeer peer;
  t->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, peer.address(), std::nullopt, false));
  EXPECT_EQ(t->defaultCandidate(2)->address, v4.address);
  SocketAddress next = peer.address();
  // With the peer at port 40000, for example, RTCP is expected to go to 40001.
  next.setPort(static_cast<uint16_t>(next.port() + 1));
  EXPECT_EQ(t->pair(2)->second, next);
  // Only components 1 and 2 exist; asking for another gives an empty result.
  EXPECT_FALSE(t->defaultCandidate(3));
}

TEST_F(LineTransportTest, PlainModeLatchesOnlyToAcceptedMedia) {
  Recorder ra;
  Recorder rb;
  auto a = make("a", {host("127.0.0.1")}, ra);
  auto b = make("b", {host("127.0.0.1")}, rb);
  gather(*a, ra, {"aaaa", "pwd-of-a-for-this-test"});
  gather(*b, rb, {"bbbb", "pwd-of-b-for-this-test"});
  // b only accepts media of the SSRC it expects.
  rb.read([&] { return rb.accept = [](const ReceivedPacket& p) { return ssrcOf(p) == 0xA11CE; }; });
  RawPeer decoyRtp;
  RawPeer decoyRtcp;
  RawPeer attacker;
  // b is told two addresses that are not a's, while a knows b's real ones. So b can reach a only
  // by latching to the source of a's packets.
  const RemoteTransport toDecoy = remoteOf(libwebrtc::transport::TransportMode::kPlain, decoyRtp.address(), decoyRtcp.address(), false);
  b->applyRemote(toDecoy);
  a->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, local(*b, 1, AF_INET).address, local(*b, 2, AF_INET).address, false));
  ASSERT_TRUE(rb.waitFor([&] { return rb.states.size() == 3; }));

  // Media goes to the signalled address at once.
  ASSERT_TRUE(b->send(1, plainRtp(0xB0B, 1)));
  EXPECT_EQ(decoyRtp.receive(), plainRtp(0xB0B, 1));

  // A stranger's packet is refused and moves nothing.
  attacker.send(plainRtp(0xBAD, 1), local(*b, 1, AF_INET).address);
  ASSERT_TRUE(rb.waitFor([&] { return rb.offered == 1; }));
  EXPECT_EQ(b->pair(1)->second, decoyRtp.address());
  // The verdict is counted once the observer has returned.
  EXPECT_TRUE(eventually([&] { return b->stats().droppedRejected == 1; }));

  // The peer's real media moves each component to its source.
  ASSERT_TRUE(a->send(1, plainRtp(0xA11CE, 1)));
  ASSERT_TRUE(a->send(2, rtcp(0xA11CE)));
  // Two reports came from applying the description and one more from each component's latch. Each
  // later move adds another: the fifth is the rebound source, the sixth the return to a.
  ASSERT_TRUE(rb.waitFor([&] { return rb.pairs.size() == 4; }));
  EXPECT_EQ(b->pair(1)->second, local(*a, 1, AF_INET).address);
  EXPECT_EQ(b->pair(2)->second, local(*a, 2, AF_INET).address);
  EXPECT_EQ(b->stats().latches, 2u);
  ASSERT_TRUE(b->send(1, plainRtp(0xB0B, 2)));
  EXPECT_TRUE(received(ra, 1, PacketKind::kRtp, plainRtp(0xB0B, 2), local(*b, 1, AF_INET).address));

  // The peer's source changes (a NAT rebinding): its media follows it.
  RawPeer rebound;
  rebound.send(plainRtp(0xA11CE, 2), local(*b, 1, AF_INET).address);
  ASSERT_TRUE(rb.waitFor([&] { return rb.pairs.size() == 5; }));
  EXPECT_EQ(b->pair(1)->second, rebound.address());
  ASSERT_TRUE(b->send(1, plainRtp(0xB0B, 3)));
  EXPECT_EQ(rebound.receive(), plainRtp(0xB0B, 3));
  // The latch is not fixed after the first move; it follows the source of the latest accepted
  // media, so a packet from a takes the pair back.
  ASSERT_TRUE(a->send(1, plainRtp(0xA11CE, 3)));
  ASSERT_TRUE(rb.waitFor([&] { return rb.pairs.size() == 6; }));
  // Two first latches, one to the rebound socket and one back to a.
  EXPECT_EQ(b->stats().latches, 4u);

  // A description repeating the old address keeps the latch; a new address
  // is followed.
  b->applyRemote(toDecoy);
  // The new description is compared with the one signalled before, not with the pair in use.
  // Comparing with the pair would send media back to the decoy whenever a description is repeated.
  EXPECT_EQ(b->pair(1)->second, local(*a, 1, AF_INET).address);
  RawPeer moved;
  b->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, moved.address(), decoyRtcp.address(), false));
  EXPECT_EQ(b->pair(1)->second, moved.address());
  // Components are judged separately: the RTP address changed and is followed, the RTCP address
  // was repeated, so component 2 keeps its latch.
  EXPECT_EQ(b->pair(2)->second, local(*a, 2, AF_INET).address);
  ASSERT_TRUE(b->send(1, plainRtp(0xB0B, 4)));
  EXPECT_EQ(moved.receive(), plainRtp(0xB0B, 4));
  // Neither latching nor a further description reports the states again.
  EXPECT_EQ(rb.read([&] { return rb.states.size(); }), 3u);
}

TEST_F(LineTransportTest, RtcpMuxSendsOnComponentOneAndStillListensOnTwo) {
  Recorder ra;
  Recorder rb;
  auto a = make("a", {host("127.0.0.1")}, ra);
  auto b = make("b", {host("127.0.0.1")}, rb);
  gather(*a, ra, {"aaaa", "pwd-of-a-for-this-test"});
  gather(*b, rb, {"bbbb", "pwd-of-b-for-this-test"});
  // a has b's component 2 address as well, so the missing second pair below is due to rtcp-mux and
  // not to a lack of an address.
  a->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, local(*b, 1, AF_INET).address, local(*b, 2, AF_INET).address, true));
  ASSERT_TRUE(ra.waitFor([&] { return ra.states.size() == 3; }));
  EXPECT_FALSE(a->pair(2));
  ASSERT_TRUE(a->send(2, rtcp(5)));
  // The component in the report is that of the socket the packet arrived on, so muxed RTCP shows
  // up as component 1 with kind RTCP. b has had no description applied and delivers it all the
  // same.
  EXPECT_TRUE(received(rb, 1, PacketKind::kRtcp, rtcp(5), local(*a, 1, AF_INET).address));
  RawPeer peer;
  peer.send(rtcp(6), local(*a, 2, AF_INET).address);
  EXPECT_TRUE(received(ra, 2, PacketKind::kRtcp, rtcp(6), peer.address()));
}

TEST_F(LineTransportTest, HostileDatagramsAreDroppedAndCounted) {
  Recorder rb;
  auto b = make("b", {host("127.0.0.1")}, rb);
  gather(*b, rb, {"Lq7n", "a-password-of-22-chars"});
  RawPeer attacker;
  // No remote candidates are given, so b has nothing to check at first and its answers to this
  // peer come from the datagrams below.
  b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, {"peer", "pwd-of-the-peer-here!!"}, {}, false});
  const SocketAddress target = local(*b, 1, AF_INET).address;

  StunMessage wrongKey;
  wrongKey.type = StunMessage::kBindingRequest;
  wrongKey.transactionId = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // The username is the one b expects, its own ufrag before the peer's, so the wrong integrity key
  // is the sole reason for refusal.
  wrongKey.addText(StunMessage::kUsername, "Lq7n:peer");
  const std::string notOurs = "not-the-password-at-all";
  StunMessage stray = wrongKey;
  stray.type = StunMessage::kBindingSuccess;

  attacker.send({}, target);                                            // empty: unknown
  attacker.send({0x45, 0x12, 0x99, 0x00, 0x01}, target);                // unknown first octet
  attacker.send(Bytes(40, 0xC3), target);                               // unknown first octet
  attacker.send({0x16, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, target);  // DTLS
  attacker.send({0x00, 0x01, 0x00, 0x00, 0x21, 0x12}, target);          // truncated STUN
  attacker.send(stray.serialize(), target);                             // a response we never asked for
  attacker.send({0x80, 0x00, 0x00, 0x01, 0x00}, target);                // RTP shorter than its header
  attacker.send({0x80, 201, 0x00, 0x01}, target);                       // RTCP shorter than its header
  // Begins as a proper RTP packet and is filled up to 3000 octets, so size is what makes it drop.
  Bytes huge = plainRtp(0xA11CE, 1);
  huge.resize(3000, 0xAB);
  attacker.send(huge, target);                                          // larger than any media datagram
  attacker.send(wrongKey.serialize({reinterpret_cast<const uint8_t*>(notOurs.data()), notOurs.size()}), target);
  attacker.send(plainRtp(0xA11CE, 2), target);                               // the only one delivered

  // The packet waited for was sent last from the same socket. Once it has been delivered, the
  // earlier datagrams have been handled, and the counters can be read without polling.
  ASSERT_TRUE(received(rb, 1, PacketKind::kRtp, plainRtp(0xA11CE, 2), attacker.address()));
  EXPECT_EQ(rb.read([&] { return rb.packets.size(); }), 1u);
  const TransportStats s = b->stats();
  // The eleven datagrams are accounted for one by one. Unknown are the empty one, 0x45, the 0xC3
  // run and the two short media headers; STUN drops are the truncated message and the stray
  // response. One DTLS, one oversized, one refused and one delivered make up the rest.
  EXPECT_EQ(s.droppedUnknown, 5u);
  EXPECT_EQ(s.droppedDtls, 1u);
  EXPECT_EQ(s.droppedStun, 2u);
  EXPECT_EQ(s.droppedTruncated, 1u);
  EXPECT_EQ(s.stunRefused, 1u);
  EXPECT_EQ(s.stunAnswered, 0u);
  EXPECT_EQ(s.rtpReceived, 1u);

  // The wrong key got a 401 without integrity.
  StunMessage answer;
  ASSERT_EQ(StunMessage::parse(attacker.receive(), answer), StunMessage::ParseError::kNone);
  EXPECT_EQ(answer.type, StunMessage::kBindingError);
  EXPECT_EQ(answer.errorCode(), 401);
  EXPECT_FALSE(answer.hasIntegrity());
  EXPECT_TRUE(answer.hasFingerprint());
}

// The request of StunMessageTest, made outside this code: USERNAME
// "Lq7n:rmt9", USE-CANDIDATE, integrity with "a-password-of-22-chars".
const Bytes kRequest = {
    0x00, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
    0x0b, 0x0c, 0x00, 0x06, 0x00, 0x09, 0x4c, 0x71, 0x37, 0x6e, 0x3a, 0x72, 0x6d, 0x74, 0x39, 0x00, 0x00, 0x00,
    0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26,
    0x3b, 0x36, 0x00, 0x25, 0x00, 0x00, 0x00, 0x08, 0x00, 0x14, 0x34, 0x2b, 0x5e, 0x05, 0x7b, 0xff, 0x50, 0x54,
    0x5b, 0xe6, 0xb2, 0xde, 0xc2, 0x64, 0xa8, 0x9c, 0x79, 0xa3, 0x90, 0xda, 0x80, 0x28, 0x00, 0x04, 0xcc, 0x2d,
    0x48, 0x0f};

// The next datagram that is not a request: our own triggered checks may
// come first.
StunMessage answerTo(const RawPeer& peer) {
  // An empty result from `receive` does not parse and ends the loop, so a silent transport costs
  // one wait. The limit of ten stops a transport that sends nothing but requests from holding the
  // test.
  StunMessage m;
  for (int i = 0; i < 10; ++i) {
    const Bytes bytes = peer.receive();
    if (StunMessage::parse(bytes, m) != StunMessage::ParseError::kNone) break;
    if (!StunMessage::isRequest(m.type)) return m;
  }
  ADD_FAILURE() << "no STUN answer";
  return {};
}

TEST_F(LineTransportTest, IceAnswersOnlyAuthenticatedChecks) {
  Recorder rb;
  auto b = make("b", {host("127.0.0.1")}, rb);
  const std::string pwd = "a-password-of-22-chars";
  // ICE uses the password's octets themselves as the integrity key. The span only refers to `pwd`,
  // which therefore has to stay alive and unchanged.
  const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size());
  gather(*b, rb, {"Lq7n", pwd});
  RawPeer checker;
  const SocketAddress target = local(*b, 1, AF_INET).address;

  // Checks may arrive before the remote side is applied; they are answered.
  checker.send(kRequest, target);
  StunMessage early = answerTo(checker);
  EXPECT_EQ(early.type, StunMessage::kBindingSuccess);

  // Controlling, so the checker's (controlled) role is no conflict.
  b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, {"rmt9", "pwd-of-the-checker!!!!"}, {}, true});
  checker.send(kRequest, target);
  StunMessage answer = answerTo(checker);
  EXPECT_EQ(answer.type, StunMessage::kBindingSuccess);
  EXPECT_EQ(answer.transactionId, (std::array<uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(answer.checkIntegrity(key), StunMessage::Integrity::kGood);
  EXPECT_TRUE(answer.hasFingerprint());
  EXPECT_EQ(answer.xorAddress(StunMessage::kXorMappedAddress), checker.address());
  // The checker became a peer-reflexive candidate: a triggered check goes
  // back to it with our credentials, and the checker's password.
  StunMessage check;
  // Answers and triggered checks share one socket and can come in either order, so responses are
  // passed over until a request turns up.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(StunMessage::parse(checker.receive(), check), StunMessage::ParseError::kNone);
    if (StunMessage::isRequest(check.type)) break;
  }
  // The username puts the receiver's ufrag first. The checker sent "Lq7n:rmt9", so a check in the
  // other direction carries the two halves swapped.
  EXPECT_EQ(check.text(StunMessage::kUsername), "rmt9:Lq7n");
  const std::string checkerPwd = "pwd-of-the-checker!!!!";
  EXPECT_EQ(check.checkIntegrity({reinterpret_cast<const uint8_t*>(checkerPwd.data()), checkerPwd.size()}),
            StunMessage::Integrity::kGood);
  EXPECT_NE(check.find(StunMessage::kIceControlling), nullptr);

  struct Case {
    const char* name;
    std::string username;  // empty: none
    std::string password;  // empty: no integrity
    bool unknownAttribute;
    int code;
  };
  // A request lacking username or integrity is malformed and gets 400; one that has both but does
  // not match gets 401. The unknown attribute is reported only for the request that passes
  // authentication, with 420. Attribute types below 0x8000, such as 0x7777, must be understood by
  // the receiver.
  const Case cases[] = {
      {"neither username nor integrity", "", "", false, 400},
      {"no integrity", "Lq7n:rmt9", "", false, 400},
      {"someone else's ufrag", "Xy12:rmt9", pwd, false, 401},
      {"no remote ufrag", "Lq7n:", pwd, false, 401},
      {"wrong password", "Lq7n:rmt9", "wrong-password-for-it!", false, 401},
      {"unknown required attribute", "Lq7n:rmt9", pwd, true, 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StunMessage request;
    request.type = StunMessage::kBindingRequest;
    request.transactionId = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    if (!c.username.empty()) request.addText(StunMessage::kUsername, c.username);
    if (c.unknownAttribute) request.add(0x7777, Bytes{1});
    // An empty password gives an empty key, for which serialize adds no integrity; the first two
    // rows depend on that.
    const std::span<const uint8_t> requestKey(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size());
    checker.send(request.serialize(requestKey), target);
    StunMessage refusal = answerTo(checker);
    EXPECT_EQ(refusal.type, StunMessage::kBindingError);
    EXPECT_EQ(refusal.errorCode(), c.code);
    // Only an authenticated request gets an authenticated refusal.
    EXPECT_EQ(refusal.hasIntegrity(), c.code == 420);
    if (c.code == 420) {
      EXPECT_EQ(refusal.checkIntegrity(key), StunMessage::Integrity::kGood);
      EXPECT_EQ(refusal.find(StunMessage::kUnknownAttributes)->value, (Bytes{0x77, 0x77}));
    }
  }
  // Answered are the early check and the one after applyRemote; refused is one per row of the
  // table.
  EXPECT_EQ(b->stats().stunAnswered, 2u);
  EXPECT_EQ(b->stats().stunRefused, 6u);

  // A peer without ICE gets no STUN answers.
  RawPeer decoy;
  b->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, decoy.address(), decoy.address(), false));
  const uint64_t dropped = b->stats().droppedStun;
  checker.send(kRequest, target);
  // The RTP packet goes out after the STUN request from the same socket, so its arrival shows that
  // the request has been dealt with and the counter is final.
  checker.send(plainRtp(1, 1), target);
  ASSERT_TRUE(received(rb, 1, PacketKind::kRtp, plainRtp(1, 1), checker.address()));
  EXPECT_EQ(b->stats().droppedStun, dropped + 1);
}

// Two ICE transports checking each other on loopback.
class IceLineTest : public LineTransportTest {
 protected:
  void SetUp() override {
    LineTransportTest::SetUp();
    // Both sides gather here because `apply` hands each one the other's candidates and
    // credentials.
    a = make("a", {host("127.0.0.1")}, ra);
    b = make("b", {host("127.0.0.1")}, rb);
    gather(*a, ra, ca);
    gather(*b, rb, cb);
  }
  // Credentials cross over: a gets those of b and the other way round. a may start checking before
  // b has been applied; that is no problem, since a transport answers valid checks from the moment
  // it has gathered.
  void apply(bool aControls, bool bControls, bool rtcpMux = false) {
    a->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, rtcpMux, cb, b->localCandidates(), aControls});
    b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, rtcpMux, ca, a->localCandidates(), bControls});
  }
  static bool completes(Recorder& r, std::size_t states) {
    // The last state alone is not enough after a restart, because it still reads 3 from the former
    // run. The minimum count tells the runs apart: 3 for the first, 6 for the second.
    return r.waitFor([&] { return r.states.size() >= states && r.states.back() == 3; });
  }
  // Media goes both ways on the nominated pairs.
  void mediaFlows(uint16_t sequence) {
    // `received` searches the whole history, so each call in a test needs a new sequence number.
    // With a repeated one a packet from an earlier call would satisfy the check.
    ASSERT_TRUE(a->send(1, plainRtp(0xA, sequence)));
    EXPECT_TRUE(received(rb, 1, PacketKind::kRtp, plainRtp(0xA, sequence), local(*a, 1, AF_INET).address));
    ASSERT_TRUE(b->send(1, plainRtp(0xB, sequence)));
    EXPECT_TRUE(received(ra, 1, PacketKind::kRtp, plainRtp(0xB, sequence), local(*b, 1, AF_INET).address));
  }

  IceCredentials ca{"aaaa", "pwd-of-a-for-this-test"};
  IceCredentials cb{"bbbb", "pwd-of-b-for-this-test"};
  Recorder ra;
  Recorder rb;
  std::unique_ptr<LineTransport> a;
  std::unique_ptr<LineTransport> b;
};

TEST_F(IceLineTest, ChecksNominateBothComponentsAndRestartKeepsTheSockets) {
  apply(true, false);
  ASSERT_TRUE(completes(ra, 3));
  ASSERT_TRUE(completes(rb, 3));
  // Each side reports its pairs before its completion; nothing moves media
  // before the nomination.
  for (Recorder* r : {&ra, &rb}) {
    // Searching only up to "state3" makes find return that position when a pair report is missing
    // or came too late, which is what the two checks test for.
    const auto events = r->read([&] { return r->events; });
    const auto state3 = std::find(events.begin(), events.end(), "state3");
    EXPECT_NE(std::find(events.begin(), state3, "pair1"), state3);
    EXPECT_NE(std::find(events.begin(), state3, "pair2"), state3);
  }
  EXPECT_EQ(a->pair(1)->second, local(*b, 1, AF_INET).address);
  EXPECT_EQ(a->pair(2)->second, local(*b, 2, AF_INET).address);
  EXPECT_EQ(b->pair(1)->second, local(*a, 1, AF_INET).address);
  EXPECT_GT(a->stats().checksSent, 0u);
  mediaFlows(1);

  // A restart: same sockets, new credentials, checks and completion again.
  const auto before = a->localCandidates();
  // Gathering again with other credentials is what starts the restart. Both sides must do it
  // before `apply`, so that the new credentials are the ones exchanged.
  ca = {"cccc", "pwd-after-the-restart!"};
  cb = {"dddd", "pwd-after-its-restart!"};
  gather(*a, ra, ca);
  gather(*b, rb, cb);
  // Taken after gathering, so the tail compared below holds just what the second `apply` caused.
  const std::size_t events = ra.read([&] { return ra.events.size(); });
  apply(true, false);
  ASSERT_TRUE(completes(ra, 6));
  ASSERT_TRUE(completes(rb, 6));
  const auto after = a->localCandidates();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].address, before[i].address);
  const auto all = ra.read([&] { return ra.events; });
  const std::vector<std::string> tail(all.begin() + static_cast<long>(events), all.end());
  // With ICE the pairs are reported after state 1, once checks have found them. In forced-pair
  // mode they come before it.
  EXPECT_EQ(tail, (std::vector<std::string>{"state1", "pair1", "pair2", "state2", "state3"}));
  mediaFlows(2);
}

// A peer with credentials but no candidate lines is checked at its c= and
// m= address.
TEST_F(IceLineTest, DefaultDestinationIsACandidate) {
  // a learns no candidate of b, so the two plain addresses are all it has to check. b knows a's
  // candidates as usual.
  RemoteTransport toB;
  toB.mode = libwebrtc::transport::TransportMode::kIce;
  toB.rtp = local(*b, 1, AF_INET).address;
  toB.rtcp = local(*b, 2, AF_INET).address;
  toB.remoteIce = cb;
  toB.controlling = true;
  a->applyRemote(toB);
  b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, ca, a->localCandidates(), false});
  ASSERT_TRUE(completes(ra, 3));
  ASSERT_TRUE(completes(rb, 3));
  EXPECT_EQ(a->pair(2)->second, local(*b, 2, AF_INET).address);
  mediaFlows(5);
}

// A peer that does not use RTCP lists candidates of component 1 only and
// no rtcp-mux: the checks complete on component 1 alone.
TEST_F(IceLineTest, APeerWithoutRtcpCompletesOnComponentOne) {
  // Both transports have still gathered sockets for component 2; the lists are cut only in what
  // the other side is told. Completing without a second pair is thus decided by the remote
  // description.
  const auto rtpOnly = [](const std::vector<Candidate>& all) {
    std::vector<Candidate> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const Candidate& c) { return c.component == 1; });
    return out;
  };
  a->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, cb, rtpOnly(b->localCandidates()), true});
  b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, ca, rtpOnly(a->localCandidates()), false});
  ASSERT_TRUE(completes(ra, 3));
  ASSERT_TRUE(completes(rb, 3));
  EXPECT_FALSE(a->pair(2));
  EXPECT_FALSE(b->pair(2));
  mediaFlows(6);
}

TEST_F(IceLineTest, RoleConflictsEndWithOneControllingSide) {
  struct Case {
    bool aControls;
    bool bControls;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.aControls ? "both controlling" : "both controlled");
    // A longer ufrag in each round, "aaaax" and then "aaaaxx", makes the second round a restart on
    // the same transports and sockets.
    ca.ufrag += "x";
    cb.ufrag += "x";
    gather(*a, ra, ca);
    gather(*b, rb, cb);
    // The Recorder keeps the states of earlier rounds, so completion is expected three states
    // beyond what is there now.
    const std::size_t aStates = ra.read([&] { return ra.states.size(); }) + 3;
    const std::size_t bStates = rb.read([&] { return rb.states.size(); }) + 3;
    apply(c.aControls, c.bControls, true);
    ASSERT_TRUE(completes(ra, aStates));
    ASSERT_TRUE(completes(rb, bStates));
    // Whoever gives way, the two roles must differ in the end. Equal roles would leave no side, or
    // both, to nominate.
    EXPECT_NE(a->controlling(), b->controlling());
    EXPECT_FALSE(a->pair(2));
    mediaFlows(c.aControls ? 3 : 4);
  }
}

TEST_F(LineTransportTest, IceFailsVisiblyWhenNoCheckIsAnswered) {
  // Two sends with a first timeout of 5 ms make the agent give up quickly. With one remote
  // candidate and rtcp-mux there is a single pair to check, so the total is exactly two checks.
  IceAgent::Config quick;
  quick.firstRto = 5ms;
  quick.maxSends = 2;
  Recorder ra;
  auto a = make("a", {host("127.0.0.1")}, ra, quick);
  gather(*a, ra, {"aaaa", "pwd-of-a-for-this-test"});
  RawPeer silent;
  Candidate remote;
  remote.foundation = "1";
  remote.priority = 2130706431;
  remote.address = silent.address();
  a->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, true, {"ssss", "pwd-of-a-silent-peer!!"}, {remote}, true});
  ASSERT_TRUE(ra.waitFor([&] { return !ra.states.empty() && ra.states.back() == 4; }));
  EXPECT_EQ(ra.read([&] { return ra.states; }), (std::vector<int>{1, 4}));
  EXPECT_FALSE(a->pair(1));
  EXPECT_FALSE(a->send(1, plainRtp(1, 1)));
  EXPECT_EQ(a->stats().checksSent, 2u);
}

TEST_F(LineTransportTest, CloseWaitsAndSilences) {
  Recorder ra;
  Recorder rb;
  auto a = make("a", {host("127.0.0.1")}, ra);
  auto b = make("b", {host("127.0.0.1")}, rb);
  gather(*a, ra, {"aaaa", "pwd-of-a-for-this-test"});
  gather(*b, rb, {"bbbb", "pwd-of-b-for-this-test"});
  a->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kPlain, local(*b, 1, AF_INET).address, local(*b, 2, AF_INET).address, false));
  // The receiver closes itself from inside its own packet callback while
  // packets keep coming; nothing is delivered after close returns.
  std::atomic<bool> closedInside{false};
  rb.read([&] {
    return rb.accept = [&](const ReceivedPacket&) {
      // The exchange lets the first callback through and no other. This close comes from inside
      // the callback, so it cannot wait for that callback to end; a close that tried to would hang
      // the test here.
      if (!closedInside.exchange(true)) b->close();
      return true;
    };
  });
  for (uint16_t i = 0; i < 50; ++i) a->send(1, plainRtp(1, i));
  ASSERT_TRUE(rb.waitFor([&] { return closedInside.load(); }));
  // Closing a second time is allowed. This call comes from the test's thread, and after it returns
  // no callback may be running or follow, so `offered` has its final value.
  b->close();
  const int offered = rb.read([&] { return rb.offered; });
  for (uint16_t i = 0; i < 10; ++i) a->send(1, plainRtp(1, i));
  std::promise<void> flushed;
  // The posted task runs on the network thread, so work queued there earlier is finished when the
  // future becomes ready. A late delivery would have raised `offered` by then.
  ASSERT_TRUE(net.post([&] { flushed.set_value(); }));
  ASSERT_EQ(flushed.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(rb.read([&] { return rb.offered; }), offered);
  EXPECT_FALSE(b->send(1, plainRtp(1, 1)));
  EXPECT_FALSE(b->gather({"x", "y"}));
}

} // namespace

namespace {

using orvane::testsupport::Coturn;
using orvane::testsupport::CoturnOptions;
using orvane::testsupport::TempDir;

// A test authority, the server's certificate for 127.0.0.1 signed by it, and
// an authority that signed nothing, as files.
struct TurnPkiFiles {
  TurnPkiFiles() {
    using resip::test::CertSpec;
    // The paths point into `dir`, so the files exist as long as this object does. The second
    // authority has no link to the server's certificate, which makes it a trust anchor that has to
    // fail.
    const auto files = resip::test::writeServerPki(dir, "Orvane TURN test CA");
    const auto other = resip::test::makeCertificate(CertSpec{.commonName = "Another CA", .ca = true});
    caFile = files.caFile;
    otherCaFile = dir.write("other-ca.pem", other.certPem());
    certFile = files.certFile;
    keyFile = files.keyFile;
  }
  // TCP and TLS are switched on together, so one running server can be reached over UDP, TCP and
  // TLS.
  CoturnOptions coturnOptions() const {
    CoturnOptions o;
    o.tcp = true;
    o.tlsCertFile = certFile;
    o.tlsKeyFile = keyFile;
    return o;
  }
  TempDir dir{"orvane-turn-pki"};
  std::string caFile, otherCaFile, certFile, keyFile;
};

class IceServerLineTest : public LineTransportTest {
 protected:
  void SetUp() override {
    LineTransportTest::SetUp();
    // Skipping in SetUp keeps the test body from running, but TearDown is still called, so
    // removing the log handler must work even when none was set.
    if (!Coturn::binary()) GTEST_SKIP() << Coturn::kMissing;
    coturn.start();
    // The handler belongs to the whole process and can be called from other threads, hence the
    // mutex. It captures the fixture, so TearDown has to remove it before the fixture goes away.
    // The verbose level lets the password searches cover the detailed lines too.
    libwebrtc::LibWebRTC::SetLogMessageHandler(
        [this](libwebrtc::LogSeverityType, const portable::string& text) {
          std::lock_guard lock(logMutex);
          logText += text.std_string();
        },
        libwebrtc::kVerbose);
  }
  void TearDown() override { libwebrtc::LibWebRTC::RemoveLogMessageHandler(); }

  std::vector<IceServer> servers(const std::string& password, bool stun = true) {
    std::vector<IceServer> out;
    std::string error;
    std::vector<std::string> uris{coturn.turnUri()};
    // The STUN server is placed before the TURN server. Without it the server-reflexive candidates
    // have to come from the TURN allocation.
    if (stun) uris.insert(uris.begin(), coturn.stunUri());
    for (const auto& uri : uris) {
      auto s = IceServer::parse(uri, coturn.options().user, password, error);
      EXPECT_TRUE(s) << error;
      if (s) out.push_back(*s);
    }
    return out;
  }
  std::unique_ptr<LineTransport> makeWithServers(const std::string& name, Recorder& r, const std::string& password) {
    return makeWith(name, r, servers(password));
  }
  std::unique_ptr<LineTransport> makeWith(const std::string& name, Recorder& r, std::vector<IceServer> list,
                                          const char* address = "127.0.0.1") {
    auto t = std::make_unique<LineTransport>(
        net, LineTransport::Config{name, {host(address)}, IceAgent::Config{}, std::move(list)});
    t->setObserver(&r);
    return t;
  }
  static std::vector<Candidate> ofType(const std::vector<Candidate>& all, CandidateType type) {
    // Order is kept, so index 0 is the RTP candidate where the transport lists component 1 first,
    // which the tests rely on.
    std::vector<Candidate> out;
    for (const auto& c : all) {
      if (c.type == type) out.push_back(c);
    }
    return out;
  }

  IceServer server(const std::string& uri) {
    std::string error;
    auto s = IceServer::parse(uri, coturn.options().user, coturn.options().password, error);
    EXPECT_TRUE(s) << error;
    if (!s) return {};
    // The server's certificate is signed by the test authority, which the system does not know, so
    // a TLS connection needs this file to succeed.
    s->caFile = pki.caFile;
    return *s;
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(logMutex);
    return logText.find(text) != std::string::npos;
  }

  // The order of these members matters: coturn is initialised from `pki`, and on destruction it
  // goes before the directory that holds its certificate and key.
  TurnPkiFiles pki;
  Coturn coturn{pki.coturnOptions()};
  std::mutex logMutex;
  std::string logText;
};

TEST_F(IceServerLineTest, ServerCandidatesAndChecksThroughTheRelay) {
  Recorder ra;
  Recorder rb;
  auto a = makeWithServers("a", ra, coturn.options().password);
  auto b = makeWithServers("b", rb, coturn.options().password);
  const IceCredentials ca{"aaaa", "ice-pwd-of-a-not-logged"};
  const IceCredentials cb{"bbbb", "ice-pwd-of-b-not-logged"};
  gather(*a, ra, ca);
  gather(*b, rb, cb);

  // Host, then server-reflexive with its base, then relayed, per component.
  const auto reported = ra.read([&] { return ra.candidates; });
  ASSERT_EQ(reported.size(), 6u);
  const std::vector<CandidateType> order{CandidateType::kHost, CandidateType::kHost, CandidateType::kSrflx,
                                         CandidateType::kSrflx, CandidateType::kRelay, CandidateType::kRelay};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(reported[i].type, order[i]) << i;
  const auto srflx = ofType(reported, CandidateType::kSrflx);
  EXPECT_EQ(srflx[0].related, local(*a, 1, AF_INET).address);
  EXPECT_EQ(srflx[0].address, local(*a, 1, AF_INET).address);  // no NAT on loopback
  const auto relays = ofType(reported, CandidateType::kRelay);
  // A relayed address has a port of its own, apart from the one the server listens on.
  EXPECT_NE(relays[0].address.port(), coturn.port());
  EXPECT_TRUE(relays[0].related.has_value());
  EXPECT_NE(relays[0].toText().find(" typ relay raddr 127.0.0.1 rport "), std::string::npos);

  // Each side learns only the other's relayed candidates: every path goes
  // through coturn.
  a->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, cb, ofType(b->localCandidates(), CandidateType::kRelay), true});
  b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, ca, ofType(a->localCandidates(), CandidateType::kRelay), false});
  ASSERT_TRUE(ra.waitFor([&] { return !ra.states.empty() && ra.states.back() == 3; })) << coturn.log();
  ASSERT_TRUE(rb.waitFor([&] { return !rb.states.empty() && rb.states.back() == 3; }));
  ASSERT_TRUE(a->send(1, plainRtp(0xA, 1)));
  ASSERT_TRUE(rb.waitFor([&] { return !rb.packets.empty(); }));
  ASSERT_TRUE(b->send(1, plainRtp(0xB, 1)));
  ASSERT_TRUE(ra.waitFor([&] { return !ra.packets.empty(); }));
  // The chosen pair may join one side's host address with the other side's relay, so either side
  // may be the one that uses its allocation. Only the sum is certain to be above zero.
  EXPECT_GT(a->stats().relayedSent + b->stats().relayedSent, 0u);
  EXPECT_GT(a->stats().relayedReceived + b->stats().relayedReceived, 0u);

  // Declared after the transports, so the mutex is released before their destructors run; a line
  // logged while they close would otherwise wait for it.
  std::lock_guard lock(logMutex);
  EXPECT_NE(logText.find("relayed candidate"), std::string::npos) << logText;
  for (const std::string& secret : {coturn.options().password, ca.pwd, cb.pwd}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << "logged: " << secret;
  }
}

TEST_F(IceServerLineTest, RefusedCredentialsLeaveTheHostCandidatesAndSayWhy) {
  Recorder ra;
  const std::string wrong = "not-the-turn-password";
  auto a = makeWithServers("a", ra, wrong);
  gather(*a, ra, {"aaaa", "ice-pwd-of-a-not-logged"});
  const auto reported = ra.read([&] { return ra.candidates; });
  EXPECT_EQ(ofType(reported, CandidateType::kRelay).size(), 0u);
  // A STUN binding needs no credentials, so these two still come although TURN refuses the
  // password. Gathering completes without the relay instead of waiting for it.
  EXPECT_EQ(ofType(reported, CandidateType::kSrflx).size(), 2u);
  EXPECT_EQ(ofType(reported, CandidateType::kHost).size(), 2u);
  std::lock_guard lock(logMutex);
  EXPECT_NE(logText.find("the server refused the credentials"), std::string::npos) << logText;
  EXPECT_EQ(logText.find(wrong), std::string::npos);
}

// ICE off with TURN: the system writes our relayed address for the peer and
// forces the pair with a synthetic "typ relay" candidate.
TEST_F(IceServerLineTest, ForcedRelayPairSendsAndReceivesThroughTheRelay) {
  Recorder ra;
  auto a = makeWithServers("a", ra, coturn.options().password);
  gather(*a, ra, {"aaaa", "ice-pwd-of-a-not-logged"});
  const auto relays = ofType(a->localCandidates(), CandidateType::kRelay);
  ASSERT_EQ(relays.size(), 2u);
  RawPeer peer;
  // With rtcp-mux one pair is enough, so a single candidate text for component 1 brings the line
  // to state 3.
  a->applyRemote(remoteOf(libwebrtc::transport::TransportMode::kForcedPair, std::nullopt, std::nullopt, true));
  ASSERT_EQ(a->addRemoteCandidate("candidate:orvane_no_ice 1 UDP 555 127.0.0.1 " +
                                  std::to_string(peer.address().port()) + " typ relay ufrag Zx9q network-id " +
                                  relays[0].networkId),
            LineTransport::AddResult::kAdded);
  ASSERT_TRUE(ra.waitFor([&] { return !ra.states.empty() && ra.states.back() == 3; }));
  // The local side is the relayed address although the line has a host address as well; the
  // network ID taken from the relay candidate and "typ relay" select it.
  EXPECT_EQ(a->pair(1)->first, relays[0].address);
  // Out through the relay (the permission comes first)...
  ASSERT_TRUE(a->send(1, plainRtp(0xA, 1)));
  EXPECT_EQ(peer.receive(), plainRtp(0xA, 1));
  // ... and in from the relayed address.
  peer.send(plainRtp(0xB, 1), relays[0].address);
  // The reported source is the peer itself and not the TURN server the datagram came through, so
  // latching and comparison work as on a direct path.
  EXPECT_TRUE(received(ra, 1, PacketKind::kRtp, plainRtp(0xB, 1), peer.address()));
  EXPECT_EQ(a->stats().relayedReceived, 1u);
}

// Only a TURN server: its allocation's mapped address is the
// server-reflexive candidate (with a STUN server as well it comes once).
TEST_F(IceServerLineTest, TurnAloneAlsoGivesServerReflexiveCandidates) {
  Recorder ra;
  auto a = makeWith("a", ra, servers(coturn.options().password, false));
  gather(*a, ra, {"aaaa", "ice-pwd-of-a-not-logged"});
  const auto reported = ra.read([&] { return ra.candidates; });
  ASSERT_EQ(reported.size(), 6u);
  const auto srflx = ofType(reported, CandidateType::kSrflx);
  ASSERT_EQ(srflx.size(), 2u);
  for (const auto& c : srflx) {
    // `local` gives the first candidate of the component, the host one, which is the base that a
    // server-reflexive candidate has to name.
    const auto base = local(*a, c.component, AF_INET).address;
    EXPECT_EQ(c.address, base);  // no NAT on loopback
    EXPECT_EQ(c.related, base);
    EXPECT_EQ(c.ufrag, "aaaa");
  }
  EXPECT_EQ(ofType(reported, CandidateType::kRelay).size(), 2u);
}

// Two lines on loopback addresses of their own that know only each other's
// relayed candidates (the relay permits only relays, so no host path
// works), with the server reached over each transport: checks and media go
// through it, first in indications and then on channels.
TEST_F(IceServerLineTest, RelayCarriesMediaOverUdpTcpAndTls) {
  struct Row {
    std::string uri;
    bool stream;
  };
  // `stream` marks the rows in which the client talks to the server over a connection, plain TCP
  // or TLS.
  const Row rows[] = {{coturn.turnUri("udp"), false}, {coturn.turnUri("tcp"), true}, {coturn.turnsUri(), true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    Recorder ra;
    Recorder rb;
    auto a = makeWith("a", ra, {server(row.uri)}, "127.0.0.2");
    auto b = makeWith("b", rb, {server(row.uri)}, "127.0.0.3");
    const IceCredentials ca{"aaaa", "ice-pwd-of-a-not-logged"};
    const IceCredentials cb{"bbbb", "ice-pwd-of-b-not-logged"};
    gather(*a, ra, ca);
    gather(*b, rb, cb);
    const auto relaysA = ofType(a->localCandidates(), CandidateType::kRelay);
    const auto relaysB = ofType(b->localCandidates(), CandidateType::kRelay);
    ASSERT_EQ(relaysA.size(), 2u) << coturn.log();
    ASSERT_EQ(relaysB.size(), 2u);
    // A connection's own mapped address says nothing about UDP.
    EXPECT_EQ(ofType(a->localCandidates(), CandidateType::kSrflx).size(), row.stream ? 0u : 2u);

    a->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, cb, relaysB, true});
    b->applyRemote({libwebrtc::transport::TransportMode::kIce, {}, {}, false, ca, relaysA, false});
    ASSERT_TRUE(ra.waitFor([&] { return !ra.states.empty() && ra.states.back() == 3; })) << coturn.log();
    ASSERT_TRUE(rb.waitFor([&] { return !rb.states.empty() && rb.states.back() == 3; }));
    // The local side must be the relayed address at both ends, so media crosses two allocations.
    EXPECT_EQ(a->pair(1)->first, relaysA[0].address);
    EXPECT_EQ(b->pair(1)->first, relaysB[0].address);

    uint16_t sequence = 0;
    // The channels are bound after the permissions, some time after state 3, and there is no
    // callback for it. So the predicate itself keeps media going, with a new sequence number per
    // round, until both sides have counted a packet on a channel.
    ASSERT_TRUE(eventually([&] {
      ++sequence;
      a->send(1, plainRtp(0xA, sequence));
      b->send(1, plainRtp(0xB, sequence));
      std::this_thread::sleep_for(10ms);
      return a->stats().relayedOnChannel > 0 && b->stats().relayedOnChannel > 0;
    }));
    // Counted from the point where both channels are in use, so the five packets sent each way
    // below have to add to what the warm-up brought.
    const std::size_t atB = rb.read([&] { return rb.packets.size(); });
    const std::size_t atA = ra.read([&] { return ra.packets.size(); });
    for (int i = 0; i < 5; ++i) {
      ++sequence;
      ASSERT_TRUE(a->send(1, plainRtp(0xA, sequence)));
      ASSERT_TRUE(b->send(1, plainRtp(0xB, sequence)));
    }
    EXPECT_TRUE(rb.waitFor([&] { return rb.packets.size() >= atB + 5; }));
    EXPECT_TRUE(ra.waitFor([&] { return ra.packets.size() >= atA + 5; }));
    EXPECT_EQ(a->stats().droppedRelayed + b->stats().droppedRelayed, 0u);
  }
  EXPECT_FALSE(logged(coturn.options().password));
}

TEST_F(IceServerLineTest, TlsServerMustProveItIsTheConfiguredOne) {
  struct Row {
    const char* name;
    std::string host;
    std::string caFile;
  };
  const Row rows[] = {
      {"signed by another authority", "127.0.0.1", pki.otherCaFile},
      {"certificate of another name", "turn.example.org", pki.caFile},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the expected name and the authority change; the address still leads to the running
    // server. The connection itself succeeds, and the certificate is what decides. The first row
    // has the right name under the wrong authority, the second the reverse.
    IceServer s = server(coturn.turnsUri());
    s.host = row.host;
    s.caFile = row.caFile;
    Recorder r;
    auto t = makeWith("t", r, {s});
    gather(*t, r, {"aaaa", "ice-pwd-of-a-not-logged"});
    EXPECT_TRUE(ofType(r.read([&] { return r.candidates; }), CandidateType::kRelay).empty());
    EXPECT_TRUE(logged("the server's certificate is refused"));
  }
}

// A stand-in server that grants allocations unasked, then sends ChannelData
// that does not read.
TEST_F(LineTransportTest, ChannelDataThatDoesNotReadIsDroppedAndCounted) {
  // Plays the server from the test's own thread. The `gather` helper cannot be used here, since it
  // would wait for completion while the answers that bring it are still to be sent below.
  RawPeer fake;
  IceServer s;
  s.kind = IceServer::Kind::kTurn;
  s.address = fake.address();
  s.username = "orvane";
  s.password = "turn-test-password";
  Recorder r;
  auto t = std::make_unique<LineTransport>(net, LineTransport::Config{"t", {host("127.0.0.1")}, {}, {s}});
  t->setObserver(&r);
  ASSERT_TRUE(t->gather({"aaaa", "ice-pwd-of-a-not-logged"}));
  // One Allocate comes per component, each from its own socket. `from` tells them apart, and the
  // answer goes back there.
  for (int i = 0; i < 2; ++i) {
    pollfd p{fake.socket->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    Bytes buffer(2048);
    std::size_t size = 0;
    SocketAddress from;
    ASSERT_EQ(fake.socket->receive(buffer, size, from), UdpSocket::Receive::kDatagram);
    buffer.resize(size);
    StunMessage request;
    ASSERT_EQ(StunMessage::parse(buffer, request), StunMessage::ParseError::kNone);
    StunMessage answer;
    // The grant comes without a challenge and unsigned, in reply to the first Allocate, and the
    // client takes it. The mapped address is the sender's own, as there is no NAT in between.
    answer.type = 0x0103;  // Allocate success
    answer.transactionId = request.transactionId;
    // Each component needs a relayed address of its own: 50000 for the first request and 50001 for
    // the second. Nothing listens on them, since no data is relayed in this test.
    answer.addXorAddress(0x0016, *SocketAddress::parse("127.0.0.1", static_cast<uint16_t>(50000 + i)));
    answer.addXorAddress(StunMessage::kXorMappedAddress, from);
    fake.send(answer.serialize(), from);
  }
  ASSERT_TRUE(r.waitFor([&] { return r.completions == 1; }));
  // Host, server-reflexive and relayed candidates for two components.
  ASSERT_EQ(t->localCandidates().size(), 6u);
  const SocketAddress socket = local(*t, 1, AF_INET).address;
  const Bytes rows[] = {
      {0x40, 0x00, 0x00},                          // truncated
      {0x40, 0x05, 0x00, 0x01, 7, 0, 0, 0},        // no channel of ours
      {0x40, 0x00, 0x00, 0x09, 1, 2, 3, 4},        // longer than what came
  };
  // These come from the server's address, so they count as unreadable relay data and not as
  // unknown datagrams.
  for (const auto& row : rows) fake.send(row, socket);
  EXPECT_TRUE(eventually([&] { return t->stats().droppedRelayed == 3; }));
  // The same from anyone else is no server's.
  RawPeer stranger;
  stranger.send(rows[1], socket);
  EXPECT_TRUE(eventually([&] { return t->stats().droppedUnknown == 1; }));
  EXPECT_EQ(r.read([&] { return r.offered; }), 0);
  EXPECT_EQ(t->stats().relayedReceived, 0u);
}

// A stand-in TURN server on TCP that answers the allocation with bytes that
// do not frame: the connection ends, the line gathers without a relay.
TEST_F(IceServerLineTest, StreamServerThatBreaksTheFramingIsLeft) {
  struct Row {
    const char* name;
    Bytes reply;
    const char* why;
  };
  // The first reply starts with an octet that begins neither STUN nor ChannelData. The second
  // announces 0x40 = 64 octets after a 20-octet header, 84 in total, but just 8 arrive before the
  // end, so the client is still waiting for the rest when the connection closes.
  const Row rows[] = {
      {"not a frame", {0x80, 0x00, 0x00, 0x04, 1, 2, 3, 4}, "the server sent an unreadable frame"},
      {"a frame cut short, then the end", {0x01, 0x03, 0x00, 0x40, 0x21, 0x12, 0xA4, 0x42}, "the server closed the connection"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Port 0 lets the system choose a free one; getsockname reads it back below for the client's
    // configuration.
    const SocketAddress any = *SocketAddress::parse("127.0.0.1", 0);
    ASSERT_EQ(::bind(listener, any.sockaddrPtr(), any.sockaddrLength()), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    IceServer s;
    s.kind = IceServer::Kind::kTurn;
    s.transport = IceServer::Transport::kTcp;
    s.address = *SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    s.username = "orvane";
    s.password = "turn-test-password";
    Recorder r;
    auto t = makeWith("t", r, {s});
    // Called directly, because the connections have to be accepted and answered on this thread
    // before gathering can complete.
    ASSERT_TRUE(t->gather({"aaaa", "ice-pwd-of-a-not-logged"}));
    // One connection per component; each gets the reply and is closed.
    for (int i = 0; i < 2; ++i) {
      pollfd p{listener, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      const int conn = ::accept(listener, nullptr, nullptr);
      ASSERT_GE(conn, 0);
      Bytes request(512);
      pollfd q{conn, POLLIN, 0};
      ASSERT_EQ(::poll(&q, 1, 5000), 1);
      // An Allocate carries attributes, so it is longer than the bare 20-octet header. Reading it
      // before the close matters: closing a socket with unread input resets the connection, and
      // the client could lose the reply.
      ASSERT_GT(::recv(conn, request.data(), request.size(), 0), 20);
      // MSG_NOSIGNAL turns a write to a connection the client has already closed into an error;
      // without it the signal would end the whole test process.
      ASSERT_EQ(::send(conn, row.reply.data(), row.reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(row.reply.size()));
      ::shutdown(conn, SHUT_WR);
      ::close(conn);
    }
    ASSERT_TRUE(r.waitFor([&] { return r.completions == 1; }));
    EXPECT_TRUE(ofType(t->localCandidates(), CandidateType::kRelay).empty());
    EXPECT_TRUE(logged(row.why));
    ::close(listener);
  }
}

TEST(IceServerTest, AddressesOfTheConfiguration) {
  struct Case {
    const char* uri;
    bool ok;
    const char* address;
  };
  // Without a port, stun and turn get 3478 and turns gets 5349. Refused are transports that do not
  // fit the scheme, an empty port after the colon, port 0, a port above 65535, an unclosed bracket
  // and a missing host. IPv6 addresses need brackets, or their colons could not be told from the
  // one before the port.
  const Case cases[] = {
      {"stun:127.0.0.1", true, "127.0.0.1:3478"},
      {"stun:127.0.0.1:19302", true, "127.0.0.1:19302"},
      {"turn:[::1]:3479?transport=udp", true, "[::1]:3479"},
      {"turn:127.0.0.1?transport=tcp", true, "127.0.0.1:3478"},
      {"turns:127.0.0.1", true, "127.0.0.1:5349"},
      {"turns:127.0.0.1:443?transport=tcp", true, "127.0.0.1:443"},
      {"turns:127.0.0.1?transport=udp", false, ""},
      {"stun:127.0.0.1?transport=tcp", false, ""},
      {"turn:127.0.0.1?transport=sctp", false, ""},
      {"turn:127.0.0.1:", false, ""},
      {"stun:127.0.0.1:0", false, ""},
      {"stun:127.0.0.1:99999", false, ""},
      {"stun:[::1", false, ""},
      {"stun:", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string error;
    const auto s = IceServer::parse(c.uri, "user", "pass", error);
    EXPECT_EQ(s.has_value(), c.ok) << error;
    if (s) {
      EXPECT_EQ(s->address.toString(), c.address);
    }
  }
  std::string error;
  // TURN needs credentials, so an otherwise valid address is refused without them.
  EXPECT_FALSE(IceServer::parse("turn:127.0.0.1", "", "", error));
  using Transport = IceServer::Transport;
  EXPECT_EQ(IceServer::parse("turn:127.0.0.1", "u", "p", error)->transport, Transport::kUdp);
  EXPECT_EQ(IceServer::parse("turn:127.0.0.1?transport=tcp", "u", "p", error)->transport, Transport::kTcp);
  // For turns, transport=tcp names what TLS runs on, so the result is kTls and not kTcp. The host
  // is kept as text beside the parsed address, because the server's certificate is checked against
  // it.
  const auto tls = IceServer::parse("turns:127.0.0.1?transport=tcp", "u", "p", error);
  EXPECT_EQ(tls->transport, Transport::kTls);
  EXPECT_EQ(tls->host, "127.0.0.1");
}

} // namespace
