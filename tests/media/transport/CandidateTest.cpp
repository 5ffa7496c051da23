#include <gtest/gtest.h>

#include <string>

#include "transport/Candidate.h"
#include "transport/HostAddresses.h"

namespace {

using libwebrtc::transport::Candidate;
using libwebrtc::transport::CandidateType;
using libwebrtc::transport::HostAddresses;
using libwebrtc::transport::SocketAddress;

// `ip` must be a numeric address, because the parse result is dereferenced unchecked. The address
// is set first since the foundation is computed from it.
Candidate hostCandidate(const char* ip, uint16_t port, int component) {
  Candidate c;
  c.address = *SocketAddress::parse(ip, port);
  c.foundation = Candidate::foundationFor(CandidateType::kHost, c.address);
  c.component = component;
  // By the RFC formula this is 126 * 2^24 + 65535 * 2^8 + (256 - component): 2130706431 for
  // component 1 and 2130706430 for component 2.
  c.priority = Candidate::priorityFor(CandidateType::kHost, 65535, component);
  c.ufrag = "Ab3d";
  c.networkId = "1";
  return c;
}

TEST(CandidateTest, OwnTextHasTheShapeTheSystemReads) {
  const Candidate rtcp = hostCandidate("192.0.2.7", 40002, 2);
  const std::string text = rtcp.toText();
  // The whole line is compared, so field order and spacing count too. Only the foundation is taken
  // from the candidate instead of being spelled out.
  EXPECT_EQ(text, "candidate:" + rtcp.foundation +
                      " 2 udp 2130706430 192.0.2.7 40002 typ host generation 0 ufrag Ab3d network-id 1");
  // The system finds "udp " and reads the component two characters before it.
  const auto udp = text.find("udp ");
  // Must stop the test here, as the next line would index with npos - 2.
  ASSERT_NE(udp, std::string::npos);
  EXPECT_EQ(text[udp - 2], '2');
  EXPECT_NE(text.find(" generation"), std::string::npos);
  // RFC 8445 priorities: host type preference 126, component 1 above 2.
  EXPECT_EQ(hostCandidate("192.0.2.7", 1, 1).priority, 2130706431u);
  // Components of one address share the foundation; addresses do not.
  EXPECT_EQ(hostCandidate("192.0.2.7", 1, 1).foundation, rtcp.foundation);
  // Only the last digit of the IP differs, which must be enough to change the foundation.
  EXPECT_NE(hostCandidate("192.0.2.8", 1, 1).foundation, rtcp.foundation);
}

TEST(CandidateTest, OwnTextReadsBack) {
  // IPv4 and two IPv6 forms; the colons of the latter must not be confused with the one in the
  // "candidate:" prefix.
  for (const char* ip : {"127.0.0.1", "::1", "fd00::2"}) {
    SCOPED_TRACE(ip);
    const Candidate c = hostCandidate(ip, 5004, 1);
    std::string error;
    const auto back = Candidate::parse(c.toText(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->foundation, c.foundation);
    EXPECT_EQ(back->component, 1);
    EXPECT_EQ(back->transport, "udp");
    EXPECT_EQ(back->priority, c.priority);
    EXPECT_EQ(back->address, c.address);
    EXPECT_EQ(back->type, CandidateType::kHost);
    EXPECT_EQ(back->ufrag, "Ab3d");
    EXPECT_EQ(back->networkId, "1");
  }
}

TEST(CandidateTest, SyntheticAndForeignCandidatesAreRead) {
  struct Case {
    const char* text;
    int component;
    const char* address;
    uint16_t port;
    CandidateType type;
    const char* ufrag;
    const char* networkId;
  };
  // These differ from the shape checked above: upper-case UDP that must come back as "udp", a
  // network-id without a value, a trailing line break, port 0, and no prefix. Order matters,
  // because index 5 is used again below.
  const Case cases[] = {
      {"candidate:orvane_no_ice 1 UDP 555 127.0.0.1 40000 typ host ufrag Q2x+ network-id 3", 1, "127.0.0.1",
       40000, CandidateType::kHost, "Q2x+", "3"},
      {"candidate:orvane_no_ice 2 UDP 555 192.0.2.9 40001 typ relay ufrag Q2x+ network-id ", 2, "192.0.2.9", 40001,
       CandidateType::kRelay, "Q2x+", ""},
      {"candidate:orvane_no_ice 2 UDP 555 192.0.2.9 40001 typ host ufrag Q2x+ network-id", 2, "192.0.2.9", 40001,
       CandidateType::kHost, "Q2x+", ""},
      {"candidate:orvane_no_ice 1 UDP 555 2001:db8::5 6000 typ host ufrag ab12 network-id 0\r\n", 1, "2001:db8::5",
       6000, CandidateType::kHost, "ab12", "0"},
      {"candidate:orvane_no_ice 1 UDP 555 127.0.0.1 0 typ host ufrag ab12 network-id 1", 1, "127.0.0.1", 0,
       CandidateType::kHost, "ab12", "1"},
      // a=candidate values, without the prefix and with extensions.
      {"842163049 1 udp 1677729535 198.51.100.4 61665 typ srflx raddr 10.0.0.2 rport 61665 generation 0 "
       "network-cost 50",
       1, "198.51.100.4", 61665, CandidateType::kSrflx, "", ""},
      {"1 1 UDP 2130706431 10.0.1.1 8998 typ host", 1, "10.0.1.1", 8998, CandidateType::kHost, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto got = Candidate::parse(c.text, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->component, c.component);
    EXPECT_EQ(got->transport, "udp");
    // Compares parsed addresses, so the spelling of an IPv6 address plays no part.
    EXPECT_EQ(got->address, *SocketAddress::parse(c.address, c.port));
    EXPECT_EQ(got->type, c.type);
    EXPECT_EQ(got->ufrag, c.ufrag);
    EXPECT_EQ(got->networkId, c.networkId);
  }
  std::string error;
  const auto srflx = Candidate::parse(cases[5].text, error);
  // raddr and rport are two separate extensions that must end up in one related address; the check
  // covers both the candidate and that optional part before they are dereferenced.
  ASSERT_TRUE(srflx && srflx->related);
  EXPECT_EQ(*srflx->related, *SocketAddress::parse("10.0.0.2", 61665));
}

TEST(CandidateTest, MalformedTextIsAnErrorNeverACrash) {
  // The numbers sit just outside their ranges: components 0 and 257 around 1 to 256, port 65536,
  // and priority 4294967296, which is 2^32. The last foundation has 40 characters where the ICE
  // grammar allows 32. The elements are std::string because one contains a zero byte, at which a C
  // string would end.
  const std::string cases[] = {
      "",
      "candidate:",
      "candidate:1 1 udp 1 127.0.0.1 5000",
      "candidate:1 1 udp 1 127.0.0.1 5000 host",
      "candidate:1 1 udp 1 127.0.0.1 5000 typ bogus",
      "candidate:1 0 udp 1 127.0.0.1 5000 typ host",
      "candidate:1 257 udp 1 127.0.0.1 5000 typ host",
      "candidate:1 -1 udp 1 127.0.0.1 5000 typ host",
      "candidate:1 1 udp 1 127.0.0.1 65536 typ host",
      "candidate:1 1 udp 1 127.0.0.1 5x00 typ host",
      "candidate:1 1 udp 4294967296 127.0.0.1 5000 typ host",
      "candidate:1 1 udp prio 127.0.0.1 5000 typ host",
      "candidate:1 1 udp 1 host.example 5000 typ host",
      "candidate:1 1 udp 1 abcd.local 5000 typ host",
      "candidate:1 1 udp 1 127.0.0.1%eth0 5000 typ host",
      "candidate:1 1 udp 1 300.0.0.1 5000 typ host",
      "candidate:1  1 udp 1 127.0.0.1 5000 typ host",
      "candidate:1 1 udp 1 127.0.0.1 5000 typ host rport x",
      "candidate:1 1 udp 1 127.0.0.1 5000 typ host generation -1",
      "candidate:1 1 udp 1 127.0.0.1 5000 typ host  ufrag",
      std::string("candidate:1 1 udp 1 127.0.0.1 5000 typ host ufrag a") + '\0' + "b",
      "candidate:" + std::string(40, 'f') + " 1 udp 1 127.0.0.1 5000 typ host",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Fresh for each case, so a reason left by an earlier one cannot satisfy the check below.
    std::string error;
    EXPECT_FALSE(Candidate::parse(text, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(CandidateTest, HostAddressesIncludeLoopbackWithStableIds) {
  const auto hosts = HostAddresses::enumerate();
  bool loopback = false;
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.address.ip());
    EXPECT_TRUE(h.address.valid());
    EXPECT_EQ(h.address.port(), 0);
    // Only IPv6 link-local addresses are excluded; an IPv4 one may appear.
    EXPECT_FALSE(h.address.isV6() && h.address.isLinkLocal());
    EXPECT_GT(h.networkId, 0u);
    EXPECT_EQ(h.networkId, HostAddresses::networkIdFor(h.interfaceName, h.address.family()));
    loopback = loopback || h.address.ip() == "127.0.0.1";
    // Compares every pair, so the rule holds both ways: addresses of one interface and family
    // share an id, while the IPv4 and IPv6 addresses of that interface have different ones.
    for (const auto& other : hosts) {
      // One id per interface and family.
      const bool same = other.interfaceName == h.interfaceName && other.address.family() == h.address.family();
      EXPECT_EQ(same, other.networkId == h.networkId) << other.address.ip();
    }
  }
  EXPECT_TRUE(loopback);
  // The second listing must match index by index, so the order has to be stable as well as the
  // ids. An interface that comes or goes between the two calls fails the test.
  const auto again = HostAddresses::enumerate();
  ASSERT_EQ(again.size(), hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(again[i].networkId, hosts[i].networkId);
}

} // namespace
