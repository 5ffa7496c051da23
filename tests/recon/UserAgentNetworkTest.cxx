// The user agent on a changing network: which transports a switch keeps and
// which it re-creates, the order of its stages, and how registrations follow
// a switch, a broken registrar connection and a failing UDP socket. The
// stack runs on a fake clock, so the one-second retry and the "recent
// registration" age pass at once.
#include "UserAgentFixture.hxx"

#include "recon/UserAgentRegistration.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/LoopbackSocket.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;
using resip::Data;

namespace
{

constexpr std::uint32_t V4 = 0;
constexpr std::uint32_t V6 = 1;

struct TransportRow
{
      std::uint32_t version;
      bool preferIPv6;
      bool recreated;
      std::uint32_t versionAfter;
};

struct SwitchRow
{
      const char* name;
      bool ipv4;
      bool ipv6;
      const char* dnsServers;
      std::vector<TransportRow> transports;
};

class Switch : public ::testing::TestWithParam<SwitchRow>
{
};

// Transports listen on every address of a namespace of the test's own, so
// that any of them can come back as IPv4 or IPv6.
TEST_P(Switch, KeepsOrRecreatesEachTransportAndReloadsDnsAfterTheLastRemoval)
{
   const SwitchRow& row = GetParam();
   NetNamespace ns;
   if (!ns.entered()) GTEST_SKIP() << ns.error();
   StackLogCapture log;
   std::atomic<std::uint64_t> now{1000000};
   TestUserAgent ua(nullptr, loopbackProfile(), nullptr, [&] { return now.load(); });
   std::vector<TransportHandle> ids;
   for (const TransportRow& t : row.transports)
   {
      TransportSpec desc;
      desc.transportType = 3;
      desc.ipVersion = t.version;
      desc.preferIPv6 = t.preferIPv6;
      ids.push_back(ua.addTransport(desc));
   }
   ASSERT_TRUE(processUntil(ua, [&] { return ua.transports.size() == ids.size(); }));
   ua.startStackThread();
   struct StopStackFirst
   {
         UserAgent& ua;
         ~StopStackFirst() { ua.stopStackThread(); }
   } stopFirst{ua};

   std::size_t removals = 0;
   for (const TransportRow& t : row.transports) removals += t.recreated;
   ua.makeNetworksSwitch(row.dnsServers, row.ipv4, row.ipv6);
   if (removals > 1)
   {
      ASSERT_TRUE(processUntil(ua, [&] { return log.count("handleRemoveTransport: ") >= 1; }));
      EXPECT_EQ(ua.getNetworkSwitchStage(), UserAgent::TransportsRemoving) << "DNS waits for the last removal";
      EXPECT_EQ(log.count("doReloadDnsServers"), 0u);
   }
   ASSERT_TRUE(processUntil(ua, [&] { return ua.getNetworkSwitchStage() == UserAgent::DeterminingSrcInterfaces; }))
      << "stage " << ua.getNetworkSwitchStage();
   EXPECT_EQ(log.count("handleRemoveTransport: "), removals);
   EXPECT_EQ(log.count("doReloadDnsServers changed:"), 1u);
   if (*row.dnsServers)
   {
      EXPECT_TRUE(log.has(1, "doReloadDnsServers changed:1"));
   }

   for (std::size_t i = 0; i < ids.size(); ++i)
   {
      SCOPED_TRACE(i);
      const TransportRow& t = row.transports[i];
      const TransportSpec* record = ua.findTransport(ids[i]);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->ipVersion, t.versionAfter);
      EXPECT_FALSE(record->recreate);
      std::size_t reports = 0;
      for (const auto& [id, port] : ua.transports) reports += id == ids[i];
      EXPECT_EQ(reports, t.recreated ? 2u : 1u);
      EXPECT_EQ(ua.getSipStack().findTransport(ids[i]) != nullptr, true);
   }

   // No account answered: one more round after a second, and only one.
   now += 2000;
   ua.wakeStack();
   ASSERT_TRUE(processUntil(ua, [&] { return log.count("determineSourceInterface after reloadDns") == 2; }));
   EXPECT_TRUE(log.has(2, "retryDetermineSrcInterfaceImpl. State:3"));
   now += 2000;
   ua.wakeStack();
   const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
   while (std::chrono::steady_clock::now() < settleUntil) ua.process(5);
   EXPECT_EQ(log.count("retryDetermineSrcInterfaceImpl"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
   Rows, Switch,
   ::testing::Values(
      SwitchRow{"Ipv4KeepsIpv4AndMovesIpv6ByPreference", true, true, "[lo/127.0.0.1, lo/127.0.0.2]",
                {{V4, false, false, V4}, {V6, true, true, V6}, {V6, false, true, V4}}},
      SwitchRow{"Ipv4WithoutIpv6", true, false, "lo/127.0.0.1", {{V6, true, true, V4}, {V4, true, false, V4}}},
      // An empty server list (the system's servers) still moves the switch
      // on once its removals are done.
      SwitchRow{"Ipv6OnlyWithTheSystemsServers", false, true, "", {{V6, false, false, V6}, {V4, false, true, V6}}},
      SwitchRow{"NeitherRecreatesAllAsIpv6", false, false, "lo/127.0.0.1", {{V4, false, true, V6}, {V6, false, true, V6}}},
      SwitchRow{"NothingToRemoveReloadsAtOnce", true, false, "", {{V4, false, false, V4}}}),
   [](const auto& info) { return std::string(info.param.name); });

// A second switch while the first one's removals are still out re-creates
// each transport once, with the last choice, and reloads DNS once.
TEST(SwitchFlap, RemovalsUnderWayAreNotAskedTwice)
{
   NetNamespace ns;
   if (!ns.entered()) GTEST_SKIP() << ns.error();
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   TransportSpec desc;
   desc.transportType = 3;
   const TransportHandle id = ua.addTransport(desc);
   ASSERT_TRUE(processUntil(ua, [&] { return ua.transports.size() == 1; }));
   ua.startStackThread();
   struct StopStackFirst
   {
         UserAgent& ua;
         ~StopStackFirst() { ua.stopStackThread(); }
   } stopFirst{ua};

   ua.makeNetworksSwitch("lo/127.0.0.1", false, true);  // V4 goes, as V6
   ua.makeNetworksSwitch("lo/127.0.0.2", false, false); // still V6
   ua.makeNetworksSwitch("lo/127.0.0.3", true, false);  // back to V4
   ASSERT_TRUE(processUntil(ua, [&] { return ua.getNetworkSwitchStage() == UserAgent::DeterminingSrcInterfaces; }));
   EXPECT_EQ(log.count("handleRemoveTransport: "), 1u);
   EXPECT_EQ(log.count("doReloadDnsServers changed:"), 1u);
   ASSERT_EQ(ua.transports.size(), 2u);
   EXPECT_EQ(ua.findTransport(id)->ipVersion, V4);
   EXPECT_FALSE(ua.transportRemovalPending(id));
}

// --------------------------------------------------------------- registrations

constexpr const char* WireMark = "WIRE-REGISTER ";

class SwitchRegistrations : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         if (!Kamailio::binary()) GTEST_SKIP() << Kamailio::kMissing;
         KamailioOptions o;
         o.users = {{"alice", "secret"}};
         o.port = freeUdpTcpPort(o.host);
         std::string config = Kamailio::makeConfig(o, "@DB_DIR@");
         const std::string at = "if (is_method(\"REGISTER\")) {\n";
         const auto pos = config.find(at);
         if (pos != std::string::npos)
            config.insert(pos + at.size(), std::string("\t\txlog(\"L_ERR\", \"") + WireMark + "$pr $si:$sp\\n\");\n");
         o.config = config;
         kamailio = std::make_unique<Kamailio>(o);
         kamailio->start();
      }

      void TearDown() override
      {
         if (!ua) return;
         ua->unregisterAtShutdown = false;
         ua->shutdown();
         bool forced = false;
         processUntil(*ua, [&] {
            if (!forced && !ua->queued())
            {
               advance(2);
               forced = true;
            }
            return ua->isShutDown();
         });
         ua->stopStackThread();
      }

      // A user agent with one transport of `type` (2 TCP, 3 UDP) on loopback
      // and one account registered through it.
      ConversationProfileHandle registered(std::uint32_t type)
      {
         auto master = loopbackProfile();
         TransportSpec transport = udpOnLoopback();
         transport.transportType = type;
         master->transports.push_back(transport);
         ua = std::make_unique<TestUserAgent>(nullptr, master, nullptr, [this] { return now.load(); });
         if (!processUntil(*ua, [&] { return !ua->transports.empty(); })) return 0;
         ua->startStackThread();
         profile = std::make_shared<ConversationProfile>(master);
         std::string aor = "<sip:alice@127.0.0.1:" + std::to_string(kamailio->port());
         aor += type == 2 ? ";transport=tcp>" : ">";
         profile->setDefaultFrom(resip::NameAddr(Data(aor)));
         profile->setDigestCredential(Data(kamailio->realm()), "alice", "secret");
         profile->setDefaultRegistrationTime(3600);
         profile->setDefaultRegistrationRetryTime(0);
         profile->setTransportId(51);
         profile->setUdpTransportFlag(type == 3);
         const auto id = ua->addConversationProfile(profile);
         if (!waitSuccesses(id, 1)) return 0;
         // Its source address is known before the test moves it.
         if (!processUntil(*ua, [&] { return profile->preferredLocalIp() == "127.0.0.1"; })) return 0;
         return id;
      }

      void advance(int seconds)
      {
         now += static_cast<std::uint64_t>(seconds) * 1000;
         ua->wakeStack();
      }

      std::size_t successes(ConversationProfileHandle id)
      {
         std::size_t n = 0;
         for (const auto& e : ua->registrations[id].events) n += e == "success 200";
         return n;
      }
      bool waitSuccesses(ConversationProfileHandle id, std::size_t n)
      {
         return processUntil(*ua, [&] { return successes(id) >= n; });
      }
      bool waitStage(int stage)
      {
         return processUntil(*ua, [&] { return ua->getNetworkSwitchStage() == stage; });
      }
      void settle()
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
         while (std::chrono::steady_clock::now() < limit) ua->process(5);
      }
      std::size_t wireRegisters()
      {
         const std::string text = kamailio->log();
         std::size_t n = 0;
         for (auto at = text.find(WireMark); at != std::string::npos; at = text.find(WireMark, at + 1)) ++n;
         return n;
      }
      std::string events(ConversationProfileHandle id)
      {
         std::string text;
         for (const auto& e : ua->registrations[id].events) text += e + "; ";
         return text + "\n" + kamailio->log();
      }

      std::unique_ptr<Kamailio> kamailio;
      std::atomic<std::uint64_t> now{1000000};
      std::unique_ptr<TestUserAgent> ua;
      std::shared_ptr<ConversationProfile> profile;
};

// Over UDP: the same source address skips a registration younger than 15 s
// and refreshes an older one; a new source address refreshes at once.
TEST_F(SwitchRegistrations, UdpFollowsTheSourceAddress)
{
   StackLogCapture log;
   const auto id = registered(3);
   ASSERT_NE(id, 0u);

   ua->makeNetworksSwitch("lo/127.0.0.1", true, false);
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "Skip registration, it has been successfully refreshed 0ms ago"); }));
   EXPECT_EQ(ua->getNetworkSwitchStage(), UserAgent::Completed);
   settle();
   EXPECT_EQ(successes(id), 1u);

   advance(16);
   ua->makeNetworksSwitch("lo/127.0.0.1", true, false);
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
   EXPECT_TRUE(log.has(2, "forceRefresh connTerminated:0 expires:3600 netSwitch:1"));

   profile->preferredLocalIp() = "192.0.2.9";
   ua->makeNetworksSwitch("lo/127.0.0.1", true, false);
   ASSERT_TRUE(waitSuccesses(id, 3)) << events(id);
   EXPECT_TRUE(log.has(2, "handleDetermineSrcInterface: 127.0.0.1 isSame:0 netSwitchMode:1"));
   EXPECT_EQ(ua->findTransport(51)->ipVersion, V4);
   EXPECT_EQ(ua->transports.size(), 1u) << "an IPv4 transport stays when IPv4 is there";
}

// Over TCP a new source address closes the account's connections first; the
// REGISTER then opens a new one.
TEST_F(SwitchRegistrations, TcpClosesItsConnectionsAndRegistersOnANewOne)
{
   StackLogCapture log;
   const auto id = registered(2);
   ASSERT_NE(id, 0u);
   ASSERT_TRUE(ua->findRegistration(id)->flow());
   const auto oldFlow = ua->findRegistration(id)->flow()->getFlowKey();

   profile->preferredLocalIp() = "192.0.2.9";
   ua->makeNetworksSwitch("lo/127.0.0.1", true, false);
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "ConnectionTerminated seen for flow:"); }));
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
   settle();
   ASSERT_TRUE(ua->findRegistration(id)->flow());
   EXPECT_NE(ua->findRegistration(id)->flow()->getFlowKey(), oldFlow);
   EXPECT_TRUE(log.has(2, "refreshing reg:1 stage:5"));
}

// The registrar's connection breaks: at rest the account registers again at
// once; while the network is lost it waits for the switch, which registers.
TEST_F(SwitchRegistrations, ABrokenRegistrarConnectionRefreshesOnlyAtRest)
{
   StackLogCapture log;
   const auto id = registered(2);
   ASSERT_NE(id, 0u);

   kamailio->restart();
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
   EXPECT_TRUE(log.has(2, "refreshing reg:1 stage:5 bg:0"));
   EXPECT_TRUE(log.has(2, "forceRefresh connTerminated:0 expires:0 netSwitch:0"));

   ua->setNetworkLostFlag();
   ASSERT_TRUE(waitStage(UserAgent::NetworksLost));
   kamailio->restart();
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "refreshing reg:0 stage:0"); }));
   settle();
   EXPECT_EQ(wireRegisters(), 0u) << "the registrar's new run heard nothing";
   EXPECT_EQ(successes(id), 2u);

   // Same address, last registration older than 15 s: registered again.
   advance(16);
   ua->makeNetworksSwitch("lo/127.0.0.1", true, false);
   ASSERT_TRUE(waitSuccesses(id, 3)) << events(id);
   EXPECT_EQ(ua->getNetworkSwitchStage(), UserAgent::Completed);
}

// The registrar goes away with the account's connection and stays away past
// the one immediate retry: the REGISTERs are then paced from one second up,
// so the account registers again within seconds of the registrar's return,
// not at its retry time. The host hears of the failure once.
TEST_F(SwitchRegistrations, ARegistrarBackAfterSecondsIsRegisteredAtWithinSeconds)
{
   StackLogCapture log;
   const auto id = registered(2);
   ASSERT_NE(id, 0u);
   profile->setDefaultRegistrationRetryTime(120);

   kamailio->stop();
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "next REGISTER in 1s"); })) << events(id);
   EXPECT_TRUE(log.has(2, "forceRefresh connTerminated:0 expires:0 netSwitch:0"));
   advance(1);
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "next REGISTER in 2s"); })) << events(id);
   kamailio->start();
   advance(2);
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
   EXPECT_EQ(ua->registrations[id].events,
             (std::vector<std::string>{"success 200", "failure 503", "success 200"}));
   EXPECT_TRUE(profile->lastRegistrationOk());
   EXPECT_FALSE(ua->findRegistration(id)->reconnectDelay());
}

// A registrar that is going down: it still takes the connection of the
// REGISTER sent after the lost one, then resets it unanswered. That REGISTER
// would end only at Timer F; the host hears of the failure at once, and once.
TEST_F(SwitchRegistrations, ARegisterLostWithItsNewConnectionIsReportedAtOnce)
{
   const auto id = registered(2);
   ASSERT_NE(id, 0u);
   profile->setDefaultRegistrationRetryTime(120);

   kamailio->stop();
   // In its place on its port: a listener that reads and never answers.
   LoopbackTcp listener;
   const int on = 1;
   ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(kamailio->port());
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
   ASSERT_EQ(::listen(listener.fd, 4), 0);
   int accepted = -1;
   ASSERT_TRUE(processUntil(*ua, [&] { return (accepted = acceptWithin(listener.fd, 0)) >= 0; })) << events(id);
   LoopbackTcp connection(accepted);
   std::string received;
   while (received.find("\r\n\r\n") == std::string::npos)
   {
      const std::string more = connection.receive(5000);
      if (more.empty() || more == "<closed>") break;
      received += more;
   }
   ASSERT_EQ(received.rfind("REGISTER ", 0), 0u) << received;
   connection.reset();
   listener.close();

   // The fake clock stands still: no transaction timer fires.
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->registrations[id].events.size() == 2; })) << events(id);
   EXPECT_EQ(ua->registrations[id].events.back(), "failure 503");
   EXPECT_FALSE(profile->lastRegistrationOk());

   // Timer F ends that REGISTER; the next ones are refused and paced, unreported.
   advance(33);
   settle();
   advance(1);
   settle();
   EXPECT_EQ(ua->registrations[id].events.size(), 2u) << events(id);
   kamailio->start();
   for (int i = 0; i < 8 && successes(id) < 2; ++i)
   {
      advance(4);
      settle();
   }
   ASSERT_GE(successes(id), 2u) << events(id);
   const auto& seen = ua->registrations[id].events;
   EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
             (std::vector<std::string>{"success 200", "failure 503", "success 200"}));
}

// The pace never reaches the account's retry time: from there on a failure
// is reported and the retry time paces the account, as for any failure.
TEST_F(SwitchRegistrations, ThePaceAfterALostConnectionStopsShortOfTheRetryTime)
{
   StackLogCapture log;
   const auto id = registered(2);
   ASSERT_NE(id, 0u);
   profile->setDefaultRegistrationRetryTime(5);

   kamailio->stop();
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "next REGISTER in 1s"); })) << events(id);
   advance(1);
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "next REGISTER in 2s"); })) << events(id);
   advance(2);
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "next REGISTER in 4s"); })) << events(id);
   advance(4);
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->registrations[id].events.size() == 3; })) << events(id);
   EXPECT_EQ(ua->registrations[id].events.back(), "failure 503");
   EXPECT_FALSE(log.has(2, "next REGISTER in 8s"));
   EXPECT_FALSE(ua->findRegistration(id)->reconnectDelay());

   kamailio->start();
   advance(5);
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
}

// A UDP socket that keeps failing: its transport is re-created on the same
// IP version and its account registers again through it.
TEST_F(SwitchRegistrations, ACorruptedUdpTransportIsRecreated)
{
   StackLogCapture log;
   const auto id = registered(3);
   ASSERT_NE(id, 0u);
   advance(16);
   ua->getDialogUsageManager().post(std::make_unique<resip::ConnectionCorrupted>(51));
   ASSERT_TRUE(waitSuccesses(id, 2)) << events(id);
   EXPECT_TRUE(log.has(2, "ConnCorrupted transpKey:51"));
   ASSERT_EQ(ua->transports.size(), 2u);
   EXPECT_EQ(ua->transports[1].first, 51u);
   EXPECT_EQ(ua->findTransport(51)->ipVersion, V4);
   EXPECT_FALSE(ua->transportRemovalPending(51));
}

} // namespace
