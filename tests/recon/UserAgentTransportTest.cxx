// The user agent's transports on loopback: where they listen, where their
// outgoing connections come from, how they go away, their TLS files, and the
// source interface each account reaches its server from.
#include "UserAgentFixture.hxx"

#include "TestDnsServer.hxx"
#include "support/FreePort.h"
#include "support/LoopbackSocket.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "recon/UserAgentCmds.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/ssl/Security.hxx"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace recon;
using namespace recon::test;
using orvane::testsupport::LoopbackSocket;
using resip::Data;

namespace
{

constexpr std::uint32_t Tls = 1;
constexpr std::uint32_t Tcp = 2;
constexpr std::uint32_t Udp = 3;
constexpr std::uint32_t NoBind = 0x40;

const char* loopback(bool v6) { return v6 ? "::1" : "127.0.0.1"; }

// A port free for UDP and TCP, taken in turn with every other test process.
int freePort() { return orvane::testsupport::freeUdpTcpPort(); }

TransportSpec transport(std::uint32_t type, bool v6, const char* address)
{
   TransportSpec desc;
   desc.transportType = type;
   desc.ipVersion = v6 ? 1 : 0;
   desc.ipInterface = address;
   return desc;
}

std::shared_ptr<ConversationProfile> account(UserAgent& ua, const char* from, TransportHandle transportId,
                                             const char* outboundProxy = "")
{
   auto profile = std::make_shared<ConversationProfile>(ua.getMasterProfile());
   profile->setDefaultFrom(resip::NameAddr(Data(from)));
   profile->setDefaultRegistrationTime(0);
   profile->setTransportId(static_cast<std::int32_t>(transportId));
   if (*outboundProxy) profile->setOutboundProxy(resip::Uri(Data(outboundProxy)));
   return profile;
}

// --------------------------------------------------------------- listening

struct Ask
{
      std::uint32_t type;
      bool v6;
      bool minusOne;  // port -1 with the port in boundPort
      std::uint32_t flags;
      bool keepsPort; // else it moves to another one
};

struct PortRow
{
      const char* name;
      std::vector<Ask> asks;
};

class Listening : public ::testing::TestWithParam<PortRow>
{
};

// Every transport asks for one port; each ends where the row says, is
// reported with the port it got and keeps that port in its record.
TEST_P(Listening, TransportsEndOnTheirPortAndReportIt)
{
   const int port = freePort();
   TestUserAgent ua(nullptr, loopbackProfile());
   std::vector<TransportHandle> ids;
   for (const Ask& ask : GetParam().asks)
   {
      TransportSpec desc = transport(ask.type, ask.v6, loopback(ask.v6));
      desc.port = ask.minusOne ? -1 : port;
      desc.boundPort = ask.minusOne ? port : 0;
      desc.transportFlags = ask.flags;
      ids.push_back(ua.addTransport(desc));
   }
   const auto& asks = GetParam().asks;
   ASSERT_TRUE(processUntil(ua, [&] { return ua.transports.size() == asks.size(); }));
   for (std::size_t i = 0; i < asks.size(); ++i)
   {
      const auto [id, bound] = ua.transports[i];
      EXPECT_EQ(id, ids[i]);
      ASSERT_NE(ua.findTransport(id), nullptr);
      EXPECT_EQ(ua.findTransport(id)->boundPort, bound) << "the record keeps the port in use";
      if (asks[i].keepsPort)
         EXPECT_EQ(bound, port) << "transport " << i;
      else
         EXPECT_NE(bound, port) << "transport " << i;
      EXPECT_GT(bound, 0);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Rows, Listening,
   ::testing::Values(
      PortRow{"TwoUdpOnOnePort", {{Udp, false, false, 0, true}, {Udp, false, false, 0, false}}},
      PortRow{"TwoTcpOnOnePort", {{Tcp, false, false, 0, true}, {Tcp, false, false, 0, false}}},
      PortRow{"TlsAfterTcpOnOnePort", {{Tcp, false, false, 0, true}, {Tls, false, false, 0, false}}},
      // IPv6 sockets are IPv6 only: the IPv4 port stays free.
      PortRow{"Ipv6BesideIpv4", {{Udp, false, false, 0, true}, {Udp, true, false, 0, true}}},
      PortRow{"Ipv6StreamBesideIpv4", {{Tcp, false, false, 0, true}, {Tcp, true, false, 0, true}}},
      PortRow{"MinusOneListensOnBoundPort", {{Udp, false, true, 0, true}}},
      // The module's flag value 1 still binds.
      PortRow{"FlagOneStillBinds", {{Udp, false, false, 1, true}, {Udp, false, false, 0, false}}},
      PortRow{"NoBindLeavesThePortToOthers", {{Udp, false, false, NoBind, true}, {Udp, false, false, 0, true}}}),
   [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- outgoing

struct StreamRow
{
      const char* name;
      std::uint32_t type;
      bool v6;
};

class OutgoingStream : public ::testing::TestWithParam<StreamRow>
{
};

// An account's request opens a connection from its transport's own address
// and listening port; removing the transport closes the connection and the
// removal comes back to the user agent.
TEST_P(OutgoingStream, LeavesFromTheTransportsAddressAndGoesWithIt)
{
   const StreamRow& row = GetParam();
   StackLogCapture log;
   LoopbackSocket peer(0, row.v6, SOCK_STREAM | SOCK_NONBLOCK);
   ASSERT_TRUE(peer.bound);
   ASSERT_EQ(::listen(peer.fd, 4), 0);

   TestUserAgent ua(nullptr, loopbackProfile());
   const TransportHandle id = ua.addTransport(transport(row.type, row.v6, loopback(row.v6)));
   ua.startStackThread();
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.transports.empty(); }));
   const int listening = ua.transports[0].second;

   const char* own = row.type == Tls ? "<sip:alice@127.0.0.1;transport=tls>" : "<sip:alice@127.0.0.1;transport=tcp>";
   auto profile = account(ua, own, id);
   const auto accountId = ua.addConversationProfile(profile);
   ASSERT_TRUE(processUntil(ua, [&] { return ua.getConversationProfile(accountId) != nullptr; }));

   // What the dialog-usage manager does with every request of the account.
   const std::string host = row.v6 ? "[::1]" : "127.0.0.1";
   const std::string target = "<sip:bob@" + host + ":" + std::to_string(peer.port) +
                              (row.type == Tls ? ";transport=tls>" : ";transport=tcp>");
   auto request = resip::MessageFactory::makeRequest(resip::NameAddr(Data(target)), profile->getDefaultFrom(),
                                                     resip::OPTIONS);
   request->setPreferredTransportKey(id);
   ua.getSipStack().send(std::move(request));

   int accepted = -1;
   ASSERT_TRUE(processUntil(ua, [&] { return (accepted = ::accept4(peer.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }));
   const auto connection = LoopbackSocket::adopt(accepted);
   EXPECT_EQ(connection.peerHost(), loopback(row.v6));
   EXPECT_EQ(connection.peerPort(), listening) << "bound to the listening port";

   ua.destroyConversationProfile(accountId, true);
   ASSERT_TRUE(processUntil(ua, [&] {
      return log.has(2, "handleRemoveTransport: " + std::to_string(id) + " pendingDns: 0");
   }));
   EXPECT_EQ(ua.findTransport(id), nullptr);
   EXPECT_EQ(ua.getSipStack().findTransport(id), nullptr);
   // The peer sees the connection end (after whatever was sent on it).
   ASSERT_TRUE(processUntil(ua, [&] {
      char buf[4096];
      const ssize_t n = ::recv(connection.fd, buf, sizeof buf, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno == ECONNRESET);
   }));
}

INSTANTIATE_TEST_SUITE_P(Rows, OutgoingStream,
                         ::testing::Values(StreamRow{"TcpV4", Tcp, false}, StreamRow{"TcpV6", Tcp, true},
                                           StreamRow{"TlsV4", Tls, false}, StreamRow{"TlsV6", Tls, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transport on an address that is not ours fails without a port loop and
// leaves no record; removing it with its account completes at once, and an
// account without a transport of its own removes nothing.
TEST(UserAgentTransport, AFailedTransportIsLoggedAndItsRemovalCompletesAtOnce)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   TransportSpec foreign = transport(Udp, false, "192.0.2.1");
   foreign.port = 5099;
   const TransportHandle failed = ua.addTransport(foreign);
   const auto onFailed = ua.addConversationProfile(account(ua, "sip:a@127.0.0.1", failed));
   const auto without = ua.addConversationProfile(account(ua, "sip:b@127.0.0.1", 0));
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   EXPECT_TRUE(log.has(4, "Could not bind to 192.0.2.1"));
   EXPECT_FALSE(log.has(4, "already in use")) << "no port loop on an address that is not ours";
   EXPECT_TRUE(log.has(3, "Caught: "));
   EXPECT_TRUE(log.has(3, "Failed to add UDP transport on 5099"));
   EXPECT_TRUE(ua.transports.empty());
   EXPECT_EQ(ua.findTransport(failed), nullptr);

   ua.destroyConversationProfile(onFailed, true);
   ua.destroyConversationProfile(without, true);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   EXPECT_TRUE(log.has(2, "handleRemoveTransport: " + std::to_string(failed) + " pendingDns: 0"));
   EXPECT_FALSE(log.has(2, "handleRemoveTransport: 0 "));
}

// --------------------------------------------------------------- TLS files

struct TlsRow
{
      const char* name;
      const char* domain;
      bool caFileExists;
      bool withKey;
};

class TlsFiles : public ::testing::TestWithParam<TlsRow>
{
};

TEST_P(TlsFiles, CaFileIsTrustedRootsWithoutADomainAndTheDomainsCertificateWithOne)
{
   const TlsRow& row = GetParam();
   const Data passPhrase = "correct horse battery";
   orvane::testsupport::TempDir dir;
   resip::test::CertSpec certificate;
   certificate.commonName = *row.domain ? row.domain : "Test Root";
   certificate.dnsNames = {certificate.commonName};
   certificate.ca = !*row.domain;
   const auto issued = resip::test::makeCertificate(certificate);
   const std::string caFile = row.caFileExists ? dir.write("ca.pem", issued.certPem()) : dir.path() + "/none.pem";

   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   TransportSpec desc = transport(Tls, false, "127.0.0.1");
   desc.sipDomainName = row.domain;
   desc.tlsCaFile = caFile.c_str();
   if (row.withKey)
   {
      desc.privateKeyFile = dir.write("key.pem", issued.keyPem(passPhrase)).c_str();
      desc.privateKeyPassPhrase = passPhrase;
   }
   ua.addTransport(desc);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   EXPECT_EQ(ua.transports.size(), 1u) << "the transport exists";

   if (!row.caFileExists)
      EXPECT_TRUE(log.has(3, "addTransportImpl: cannot read " + caFile));
   else if (*row.domain)
      EXPECT_EQ(ua.getSipStack().getSecurity()->hasDomainCert(row.domain), row.withKey);
   else
      EXPECT_TRUE(log.has(2, "Trusting 1 root certificate(s) from " + caFile));
   EXPECT_EQ(log.count(passPhrase.c_str()), 0u) << "the pass phrase is never logged";
}

INSTANTIATE_TEST_SUITE_P(Rows, TlsFiles,
                         ::testing::Values(TlsRow{"RootsWithoutDomain", "", true, false},
                                           TlsRow{"DomainCertificateAndKey", "pbx.test", true, true},
                                           TlsRow{"MissingCaFile", "", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- source interface

struct SourceRow
{
      const char* name;
      bool v6;
      const char* from;
      const char* outboundProxy;
      const char* expected;
};

class SourceInterface : public ::testing::TestWithParam<SourceRow>
{
};

// A new account learns the local address towards its server through the
// stack thread; the answer ends any network-switch stage.
TEST_P(SourceInterface, ReachesTheAccount)
{
   const SourceRow& row = GetParam();
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   const TransportHandle id = ua.addTransport(transport(Udp, row.v6, ""));
   ua.startStackThread();
   ua.setNetworkLostFlag();
   auto profile = account(ua, row.from, id, row.outboundProxy);
   ua.addConversationProfile(profile);
   ASSERT_TRUE(processUntil(ua, [&] { return log.has(2, "handleDetermineSrcInterface: "); }));
   EXPECT_EQ(profile->preferredLocalIp(), Data(row.expected));
   EXPECT_TRUE(log.has(2, std::string("handleDetermineSrcInterface: ") + row.expected +
                             " isSame:0 netSwitchMode:0"));
   EXPECT_EQ(ua.getNetworkSwitchStage(), UserAgent::Completed);

   // The profile added once more finds the address it already has.
   ua.addConversationProfile(profile);
   ASSERT_TRUE(processUntil(ua, [&] {
      return log.has(2, std::string("handleDetermineSrcInterface: ") + row.expected + " isSame:1 netSwitchMode:0");
   }));
}

INSTANTIATE_TEST_SUITE_P(
   Rows, SourceInterface,
   ::testing::Values(SourceRow{"Ipv4", false, "sip:alice@127.0.0.1", "", "127.0.0.1"},
                     SourceRow{"Ipv6", true, "sip:alice@[::1]:5070", "", "::1"},
                     // The domain is never asked about: the proxy is the way out.
                     SourceRow{"OutboundProxy", false, "sip:alice@192.0.2.1", "sip:127.0.0.1:5070", "127.0.0.1"}),
   [](const auto& info) { return std::string(info.param.name); });

// Notified when the stack has taken the test's name server.
class Flag : public resip::AsyncProcessHandler
{
   public:
      void handleProcessNotification() override { set = true; }
      std::atomic<bool> set{false};
};

// A server name is looked up first; a name nobody knows leaves the
// account's address as it was and brings nothing back.
TEST(UserAgentTransport, SourceInterfaceTowardsANameGoesThroughDns)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   const TransportHandle id = ua.addTransport(transport(Udp, false, ""));
   // Served by the stack thread, which polls this group.
   resip::test::TestDnsServer dns(ua.getSipStack().getPollGrp());
   struct StopStackFirst
   {
         UserAgent& ua;
         ~StopStackFirst() { ua.stopStackThread(); }
   } stopFirst{ua};
   using Server = resip::test::TestDnsServer;
   dns.set("pbx.test", resip::DnsType::A, Server::answer({Server::a("pbx.test", "127.0.0.1")}));
   Flag reloaded;
   ua.getSipStack().reloadDnsServers(&reloaded, {dns.address()});
   ua.startStackThread();
   ASSERT_TRUE(processUntil(ua, [&] { return reloaded.set.load(); }));

   auto known = account(ua, "sip:alice@pbx.test", id);
   auto unknown = account(ua, "sip:bob@nowhere.test", id);
   unknown->preferredLocalIp() = "192.0.2.7";
   ua.addConversationProfile(known);
   ua.addConversationProfile(unknown);
   ASSERT_TRUE(processUntil(ua, [&] {
      return known->preferredLocalIp() == "127.0.0.1" && log.has(1, "nowhere.test Finished");
   }));
   // Queued behind the failed lookup, so its answer comes after anything
   // that lookup might have sent.
   auto later = account(ua, "sip:carol@127.0.0.1", id);
   ua.addConversationProfile(later);
   ASSERT_TRUE(processUntil(ua, [&] { return later->preferredLocalIp() == "127.0.0.1"; }));
   EXPECT_EQ(unknown->preferredLocalIp(), Data("192.0.2.7"));
   EXPECT_EQ(log.count("handleDetermineSrcInterface: "), 2u);
}

// The stack thread reads the account's target while the SIP processing
// thread may be changing the profile: the lookup works on the target as it
// stood when it started.
TEST(UserAgentTransport, SourceLookupTakesItsTargetWhenItStarts)
{
   TestUserAgent ua(nullptr, loopbackProfile());
   auto profile = account(ua, "sip:alice@example.test", 51, "sip:proxy.example.test");
   UserAgentDetermineSrcInterfaceCmd cmd(ua, profile, false);
   profile->setOutboundProxy(resip::Uri("sip:other.example.test"));
   profile->setTransportId(52);
   EXPECT_EQ(cmd.queryTarget(), resip::Uri("sip:proxy.example.test"));
   EXPECT_EQ(cmd.queryTransportKey(), 51u);
   EXPECT_EQ(cmd.brief(), Data(" UserAgentDetermineSrcInterfaceCmd: "));
   EXPECT_EQ(UserAgentRemoveTransportCmd(ua, 51).brief(), Data(" UserAgentRemoveTransportCmd: "));
}

} // namespace
