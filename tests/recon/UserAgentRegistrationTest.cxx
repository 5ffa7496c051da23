// Account registrations against kamailio on loopback: digest, the granted
// expiry, refresh, retry while the registrar is away, removal, and what the
// REGISTER carries on the wire. The stack runs on a fake clock, so refresh
// and retry times pass at once; kamailio logs every REGISTER it receives.
#include "UserAgentFixture.hxx"

#include "recon/UserAgentRegistration.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/stack/SipMessage.hxx"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;
using resip::Data;

namespace
{

constexpr const char* RegistrationWireMark = "WIRE-REGISTER ";

// The generated registrar, plus one log entry per REGISTER it receives.
std::string loggingConfig(const KamailioOptions& options)
{
   std::string config = Kamailio::makeConfig(options, "@DB_DIR@");
   const std::string at = "if (is_method(\"REGISTER\")) {\n";
   const auto pos = config.find(at);
   if (pos != std::string::npos)
      config.insert(pos + at.size(), std::string("\t\txlog(\"L_ERR\", \"") + RegistrationWireMark + "$mb\\n\");\n");
   return config;
}

// The REGISTERs in kamailio's log, in arrival order.
std::vector<std::string> wireRegisters(const std::string& log)
{
   std::vector<std::string> out;
   for (auto at = log.find(RegistrationWireMark); at != std::string::npos;)
   {
      const auto next = log.find(RegistrationWireMark, at + 1);
      out.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
   }
   return out;
}

class Registrations : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         if (!Kamailio::binary()) GTEST_SKIP() << Kamailio::kMissing;
         KamailioOptions o;
         o.users = {{"alice", "secret"}};
         o.maxExpires = 120;
         o.port = freeUdpTcpPort(o.host); // the config names it
         o.config = loggingConfig(o);
         kamailio = std::make_unique<Kamailio>(o);
         kamailio->start();
      }

      void TearDown() override
      {
         if (!ua) return;
         ua->shutdown();
         bool forced = false;
         processUntil(*ua, [&] {
            if (!forced && !ua->queued())
            {
               advance(2); // the forced shutdown is due 1.5 s later
               forced = true;
            }
            return ua->isShutDown();
         });
         ua->stopStackThread();
      }

      // A user agent with one transport of `type` (2 TCP, 3 UDP) on loopback.
      void startUserAgent(std::uint32_t type = 3)
      {
         master = loopbackProfile();
         TransportSpec transport = udpOnLoopback();
         transport.transportType = type;
         master->transports.push_back(transport);
         ua = std::make_unique<TestUserAgent>(nullptr, master, nullptr, [this] { return now.load(); });
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         ua->startStackThread();
         tcp = type == 2;
      }

      // Registers with kamailio unless `registrarPort` names another one.
      std::shared_ptr<ConversationProfile> account(const char* password, std::uint32_t expires,
                                                   int registrarPort = 0)
      {
         auto profile = std::make_shared<ConversationProfile>(master);
         const int port = registrarPort ? registrarPort : kamailio->port();
         std::string aor = "<sip:alice@127.0.0.1:" + std::to_string(port);
         aor += tcp ? ";transport=tcp>" : ">";
         profile->setDefaultFrom(resip::NameAddr(Data(aor)));
         profile->setDigestCredential(Data(kamailio->realm()), "alice", password);
         profile->setDefaultRegistrationTime(expires);
         profile->setDefaultRegistrationRetryTime(0);
         profile->setTransportId(51);
         return profile;
      }

      void advance(int seconds)
      {
         now += static_cast<std::uint64_t>(seconds) * 1000;
         ua->wakeStack();
      }

      const std::vector<std::string>& events(ConversationProfileHandle id) { return ua->registrations[id].events; }

      bool waitEvents(ConversationProfileHandle id, std::size_t n)
      {
         return processUntil(*ua, [&] { return events(id).size() >= n; });
      }

      // Lets queued work and quick answers run, for checks that nothing came.
      void settle()
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
         while (std::chrono::steady_clock::now() < limit) ua->process(5);
      }

      std::string eventText(ConversationProfileHandle id)
      {
         std::string text;
         for (const auto& e : events(id)) text += e + "; ";
         return text + "\n" + kamailio->log();
      }

      // The expiry the registrar granted in the last answer of `id`.
      std::uint32_t grantedExpiry(ConversationProfileHandle id)
      {
         const auto& last = ua->registrations[id].last;
         if (!last || !last->exists(resip::h_Contacts) || last->header(resip::h_Contacts).empty()) return 0;
         const resip::NameAddr& contact = last->header(resip::h_Contacts).front();
         return contact.exists(resip::p_expires) ? contact.param(resip::p_expires) : 0;
      }

      std::unique_ptr<Kamailio> kamailio;
      std::shared_ptr<UserAgentMasterProfile> master;
      std::atomic<std::uint64_t> now{1000000};
      std::unique_ptr<TestUserAgent> ua;
      bool tcp = false;
};

// Created on demand, granted the registrar's expiry, refreshed before it
// runs out, re-sent at once with a new expiry, removed with Expires 0.
TEST_F(Registrations, LifeOfOneAccountOverUdpAndTcp)
{
   for (const std::uint32_t type : {3u, 2u})
   {
      SCOPED_TRACE(type == 3 ? "UDP" : "TCP");
      TearDown();
      startUserAgent(type);
      auto profile = account("secret", 0);
      const auto id = ua->addConversationProfile(profile);
      ua->updateRegistration(id, 0);
      settle();
      EXPECT_EQ(ua->findRegistration(id), nullptr) << "expiry 0 without a registration does nothing";

      ua->updateRegistration(id, 3600);
      ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
      EXPECT_EQ(events(id)[0], "success 200");
      EXPECT_EQ(grantedExpiry(id), 120u) << "the registrar's expiry, not ours";
      EXPECT_EQ(profile->getDefaultRegistrationTime(), 3600u);
      EXPECT_TRUE(profile->lastRegistrationOk());
      ASSERT_NE(ua->findRegistration(id), nullptr);
      EXPECT_EQ(ua->findRegistration(id)->lastSuccessMs(), now.load()) << "the stack's monotonic clock";
      ASSERT_EQ(ua->findRegistration(id)->getContacts().size(), 1u);

      advance(107); // refresh at 120 - max(5, 12)
      settle();
      EXPECT_EQ(events(id).size(), 1u) << eventText(id);
      advance(1);
      ASSERT_TRUE(waitEvents(id, 2)) << eventText(id);
      EXPECT_EQ(events(id)[1], "success 200");

      ua->updateRegistration(id, 90);
      ASSERT_TRUE(waitEvents(id, 3)) << eventText(id);
      EXPECT_EQ(events(id)[2], "success 200");
      EXPECT_EQ(grantedExpiry(id), 90u);

      ua->updateRegistration(id, 0);
      ASSERT_TRUE(waitEvents(id, 4)) << eventText(id);
      EXPECT_EQ(events(id)[3], "removed 200");
      ASSERT_TRUE(processUntil(*ua, [&] { return ua->findRegistration(id) == nullptr; }));
      const auto wire = wireRegisters(kamailio->log());
      ASSERT_FALSE(wire.empty());
      EXPECT_NE(wire.back().find("Expires: 0"), std::string::npos) << wire.back();
      EXPECT_EQ(ua->getDialogUsageManager().appDialogSetCount(), 0u);

      // Registered again, then removed and re-added in one go: the new
      // registration takes the account's place and keeps it.
      ua->updateRegistration(id, 60);
      ASSERT_TRUE(waitEvents(id, 5)) << eventText(id);
      EXPECT_EQ(events(id)[4], "success 200");
      ua->updateRegistration(id, 0);
      ua->updateRegistration(id, 60);
      ASSERT_TRUE(waitEvents(id, 7)) << eventText(id);
      settle();
      ASSERT_NE(ua->findRegistration(id), nullptr) << eventText(id);
      EXPECT_FALSE(ua->findRegistration(id)->ended());
      EXPECT_EQ(ua->getDialogUsageManager().appDialogSetCount(), 1u) << eventText(id);
   }
}

// Requests to a registered contact find their account; the registrar flow
// is forgotten for the accounts of one transport; an override address moves
// the Contact and re-registers at once.
TEST_F(Registrations, ContactsFlowAndOverrideHost)
{
   startUserAgent();
   auto profile = account("secret", 60);
   const auto id = ua->addConversationProfile(profile);
   ua->addConversationProfile(account("secret", 0), true); // the default outgoing one
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   UserAgentRegistration* registration = ua->findRegistration(id);
   ASSERT_NE(registration, nullptr);

   const auto contacts = registration->getContacts();
   ASSERT_EQ(contacts.size(), 1u);
   resip::SipMessage request;
   request.header(resip::h_RequestLine) = resip::RequestLine(resip::INVITE);
   request.header(resip::h_RequestLine).uri() = contacts[0];
   request.header(resip::h_To) = resip::NameAddr(Data("sip:nobody@example.com"));
   EXPECT_EQ(ua->getIncomingConversationProfile(request), profile);
   // A proxy may drop rinstance: user, host and port as registered still
   // name the account.
   EXPECT_EQ(contacts[0].host(), "127.0.0.1");
   EXPECT_EQ(contacts[0].port(), ua->transports.at(0).second);
   request.header(resip::h_RequestLine).uri() =
      resip::Uri(Data("sip:alice@127.0.0.1:" + std::to_string(ua->transports.at(0).second)));
   EXPECT_EQ(ua->getIncomingConversationProfile(request), profile);

   ASSERT_TRUE(registration->flow().has_value());
   ASSERT_TRUE(registration->handle()->getFlow().has_value());
   ua->clearNetworkAssociations(52);
   EXPECT_TRUE(registration->handle()->getFlow().has_value()) << "another transport's accounts only";
   ua->clearNetworkAssociations(51);
   EXPECT_FALSE(registration->handle()->getFlow().has_value());

   ua->updateRegOverrideHost(id);
   settle();
   EXPECT_EQ(events(id).size(), 1u) << "no override address: nothing is sent";
   profile->setOverrideHostAndPort(resip::Uri(Data("sip:192.0.2.7:5099")));
   ua->updateRegOverrideHost(id);
   ASSERT_TRUE(waitEvents(id, 2)) << eventText(id);
   EXPECT_EQ(events(id)[1], "success 200");
   const auto wire = wireRegisters(kamailio->log());
   ASSERT_FALSE(wire.empty());
   EXPECT_NE(wire.back().find("Contact: <sip:alice@192.0.2.7:5099;rinstance="), std::string::npos) << wire.back();
}

TEST_F(Registrations, WrongPasswordReportsTheRegistrarsStatusOnce)
{
   startUserAgent();
   auto profile = account("wrong", 60);
   const auto id = ua->addConversationProfile(profile);
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   EXPECT_EQ(events(id)[0], "failure 403");
   EXPECT_EQ(ua->registrations[id].last->header(resip::h_StatusLine).reason(), "Wrong Password");
   EXPECT_FALSE(profile->lastRegistrationOk());
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->findRegistration(id) == nullptr; }))
      << "no retry time: the registration is gone";
   EXPECT_EQ(events(id).size(), 1u);
}

// The registrar goes away: a refresh after a lost connection is re-sent
// once at once, then paced at 1, 2, 4, 8 and 16 s (the host hears of the
// failure once), and once the pace would reach the account's retry time the
// failure is reported again and retried at that time until the registrar is
// back.
TEST_F(Registrations, RegistrarAwayIsPacedThenRetriedAtTheRetryTimeUntilItIsBack)
{
   StackLogCapture log;
   startUserAgent();
   auto profile = account("secret", 60);
   profile->setDefaultRegistrationRetryTime(30);
   const auto id = ua->addConversationProfile(profile);
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   ASSERT_EQ(events(id)[0], "success 200");

   kamailio->stop();
   ASSERT_TRUE(ua->findRegistration(id)->forceRefresh(true, 0, false));
   // No answer: each transaction times out on the fake clock (or the stack
   // reports the port refused).
   for (int i = 0; i < 600 && !log.has(2, " ret:-1"); ++i)
   {
      advance(1);
      ua->process(10);
   }
   ASSERT_TRUE(log.has(2, " ret:-1")) << eventText(id);
   EXPECT_TRUE(log.has(2, " ret:0")) << "the first timeout after a lost connection is re-sent at once";
   for (int paced : {1, 2, 4, 8, 16})
      EXPECT_TRUE(log.has(2, "next REGISTER in " + std::to_string(paced) + "s")) << paced;
   EXPECT_FALSE(log.has(2, "next REGISTER in 32s"));
   ASSERT_TRUE(waitEvents(id, 3)) << eventText(id);
   EXPECT_TRUE(events(id)[1] == "failure 408" || events(id)[1] == "failure 503") << eventText(id);
   EXPECT_TRUE(events(id)[2] == "failure 408" || events(id)[2] == "failure 503") << eventText(id);
   EXPECT_FALSE(profile->lastRegistrationOk());

   // Back before the retry is due: nothing until the retry time.
   kamailio->start();
   advance(29);
   settle();
   EXPECT_EQ(events(id).size(), 3u) << eventText(id);
   advance(1);
   ASSERT_TRUE(waitEvents(id, 4)) << eventText(id);
   EXPECT_EQ(events(id)[3], "success 200");
   EXPECT_TRUE(profile->lastRegistrationOk());
}

// Registrars that are no registrar: each ends in one failure event with the
// stack's own status, and the account's registration is gone (no retry time).
TEST_F(Registrations, RegistrarThatAnswersGarbageOrNothingOrHangsUpFailsOnce)
{
   enum class Peer { GarbageOverUdp, SilentOverUdp, HangUpOverTcp, GarbageOverTcp };
   const struct
   {
      const char* name;
      Peer peer;
   } rows[] = {{"garbage over UDP", Peer::GarbageOverUdp},
               {"silence over UDP", Peer::SilentOverUdp},
               {"hang-up over TCP", Peer::HangUpOverTcp},
               {"garbage over TCP", Peer::GarbageOverTcp}};
   const std::string garbage = "SIP/2.0 2x0 OK\r\nVia: ;;\r\nCall-ID:\r\n\r\n\x01\x02not sip at all\r\n\r\n";
   for (const auto& row : rows)
   {
      SCOPED_TRACE(row.name);
      const bool overTcp = row.peer == Peer::HangUpOverTcp || row.peer == Peer::GarbageOverTcp;
      startUserAgent(overTcp ? 2 : 3);
      LoopbackSocket udp;
      LoopbackTcp listener;
      const int port = overTcp ? listener.listen() : udp.port;
      const auto id = ua->addConversationProfile(account("secret", 60, port));

      std::unique_ptr<LoopbackTcp> connection;
      bool answered = false;
      for (int i = 0; i < 80 && events(id).empty(); ++i)
      {
         if (overTcp && !connection) connection = listener.accept(5);
         if (connection && !answered && !connection->receive(5).empty())
         {
            if (row.peer == Peer::GarbageOverTcp) connection->send(garbage);
            else connection->close();
            answered = true;
         }
         if (!overTcp)
         {
            const std::string request = udp.receive(5);
            std::smatch via;
            if (row.peer == Peer::GarbageOverUdp &&
                std::regex_search(request, via, std::regex("Via: SIP/2.0/UDP [0-9.]+:([0-9]+)")))
            {
               udp.sendTo(std::stoi(via[1]), garbage);
               answered = true;
            }
         }
         advance(1);
         ua->process(10);
      }
      EXPECT_EQ(answered, row.peer != Peer::SilentOverUdp) << "the peer saw the REGISTER";
      ASSERT_EQ(events(id).size(), 1u) << eventText(id);
      EXPECT_TRUE(events(id)[0] == "failure 408" || events(id)[0] == "failure 503") << eventText(id);
      EXPECT_TRUE(processUntil(*ua, [&] { return ua->findRegistration(id) == nullptr; }));
      TearDown();
      ua.reset();
   }
}

TEST_F(Registrations, ExtraContactParametersAndHeadersGoOnTheWireInListOrder)
{
   startUserAgent();
   auto profile = account("secret", 60);
   // Two appends: list order, not name order.
   profile->setXContactUriParams({{"zeta", "1"}});
   profile->setXContactUriParams({{"alpha", "2"}});
   profile->setXHeaders({{"X-Zeta", "z"}});
   profile->setXHeaders({{"X-Alpha", "a"}});
   const auto id = ua->addConversationProfile(profile);
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   ASSERT_EQ(events(id)[0], "success 200");

   const auto wire = wireRegisters(kamailio->log());
   ASSERT_EQ(wire.size(), 2u) << "challenged, then with credentials";
   for (const std::string& msg : wire)
   {
      const auto contact = msg.find("Contact: ");
      ASSERT_NE(contact, std::string::npos) << msg;
      const std::string line = msg.substr(contact, msg.find('\n', contact) - contact);
      const auto rinstance = line.find(";rinstance=");
      const auto zeta = line.find(";zeta=1");
      const auto alpha = line.find(";alpha=2");
      EXPECT_TRUE(rinstance != std::string::npos && rinstance < zeta && zeta < alpha && alpha != std::string::npos)
         << line;
      const auto zetaHeader = msg.find("\nX-Zeta: z\r");
      const auto alphaHeader = msg.find("\nX-Alpha: a\r");
      EXPECT_TRUE(zetaHeader != std::string::npos && zetaHeader < alphaHeader && alphaHeader != std::string::npos)
         << msg;
   }
   // The registrar keeps the parameters with the binding.
   const auto& bound = ua->registrations[id].last->header(resip::h_Contacts).front();
   EXPECT_EQ(bound.uri().param(resip::ExtensionParameter("zeta")), "1");
}

// A change of expiry while the first REGISTER is out refreshes that one
// registration; no second binding appears beside it.
TEST_F(Registrations, NewExpiryDuringTheFirstRegisterKeepsOneBinding)
{
   startUserAgent();
   auto profile = account("secret", 3600);
   const auto id = ua->addConversationProfile(profile);
   ua->updateRegistration(id, 90);
   ASSERT_TRUE(waitEvents(id, 2)) << eventText(id);
   EXPECT_EQ(events(id)[0], "success 200");
   EXPECT_EQ(events(id)[1], "success 200");
   EXPECT_EQ(grantedExpiry(id), 90u);
   EXPECT_EQ(ua->registrations[id].last->header(resip::h_Contacts).size(), 1u) << eventText(id);
   EXPECT_EQ(ua->getDialogUsageManager().appDialogSetCount(), 1u);
}

// A new expiry while a refresh is out is sent once that refresh is
// answered, and every later refresh keeps it.
TEST_F(Registrations, NewExpiryDuringARefreshIsSentAfterItsAnswer)
{
   startUserAgent();
   auto profile = account("secret", 60);
   const auto id = ua->addConversationProfile(profile);
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   ua->updateRegistration(id, 90);
   ua->updateRegistration(id, 80); // runs while the first refresh is out
   ASSERT_TRUE(waitEvents(id, 3)) << eventText(id);
   EXPECT_EQ(events(id)[2], "success 200");
   EXPECT_EQ(grantedExpiry(id), 80u);
   EXPECT_EQ(profile->getDefaultRegistrationTime(), 80u);

   advance(72); // refresh at 80 - max(5, 8)
   ASSERT_TRUE(waitEvents(id, 4)) << eventText(id);
   const auto wire = wireRegisters(kamailio->log());
   ASSERT_FALSE(wire.empty());
   EXPECT_NE(wire.back().find("Expires: 80"), std::string::npos) << wire.back();
   EXPECT_EQ(grantedExpiry(id), 80u);
}

// Deleted by the module as soon as it hears the un-REGISTER was answered:
// the account's transport and its socket go at once.
TEST_F(Registrations, DeletedRightAfterItsUnregisterIsAnsweredReleasesItsTransport)
{
   startUserAgent();
   const auto id = ua->addConversationProfile(account("secret", 60));
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   ua->afterRemoved = [this](ConversationProfileHandle removed) { ua->destroyConversationProfile(removed, true); };
   ua->updateRegistration(id, 0);
   ASSERT_TRUE(waitEvents(id, 2)) << eventText(id);
   EXPECT_EQ(events(id)[1], "removed 200");
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->getSipStack().findTransport(51) == nullptr; }))
      << "the transport stays until stop";
   EXPECT_EQ(ua->findTransport(51), nullptr);
}

// An account whose REGISTER only ever failed has nothing to remove at
// shutdown: no un-REGISTER goes out for it.
TEST_F(Registrations, ShutdownDoesNotUnregisterAnAccountThatNeverRegistered)
{
   startUserAgent();
   auto profile = account("wrong", 60);
   profile->setDefaultRegistrationRetryTime(30);
   const auto id = ua->addConversationProfile(profile);
   ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
   EXPECT_EQ(events(id)[0], "failure 403");
   const std::size_t sent = wireRegisters(kamailio->log()).size();
   ua->shutdown();
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); }));
   settle();
   EXPECT_EQ(wireRegisters(kamailio->log()).size(), sent) << kamailio->log();
   EXPECT_EQ(events(id).size(), 1u) << eventText(id);
}

// Shutdown un-REGISTERs every account, or drops them silently when the
// module says so.
TEST_F(Registrations, ShutdownUnregistersOnlyWhenAsked)
{
   for (const bool unregister : {true, false})
   {
      SCOPED_TRACE(unregister);
      TearDown();
      startUserAgent();
      ua->unregisterAtShutdown = unregister;
      const auto id = ua->addConversationProfile(account("secret", 60));
      ASSERT_TRUE(waitEvents(id, 1)) << eventText(id);
      const std::size_t sent = wireRegisters(kamailio->log()).size();
      ua->shutdown();
      ASSERT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); })) << "no binding left to wait for";
      EXPECT_EQ(events(id).back(), unregister ? "removed 200" : "success 200");
      const auto wire = wireRegisters(kamailio->log());
      ASSERT_EQ(wire.size(), sent + (unregister ? 1 : 0));
      if (unregister)
      {
         EXPECT_NE(wire.back().find("Expires: 0"), std::string::npos) << wire.back();
      }
   }
}

// Removed before its first answer: the 200 is followed at once by the
// un-REGISTER, and the account's transport stays until that is answered.
TEST_F(Registrations, RemovedBeforeTheFirstAnswerUnregistersOnItsSuccess)
{
   startUserAgent();
   auto profile = account("secret", 60);
   const auto id = ua->addConversationProfile(profile);
   ua->destroyConversationProfile(id, true);
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->queued(); }));
   EXPECT_NE(ua->findTransport(51), nullptr) << "kept for the un-REGISTER";
   ASSERT_TRUE(waitEvents(id, 2)) << eventText(id);
   EXPECT_EQ(events(id)[0], "success 200");
   EXPECT_EQ(events(id)[1], "removed 200");
   EXPECT_EQ(ua->findTransport(51), nullptr) << "removed once the un-REGISTER is answered";
   const auto wire = wireRegisters(kamailio->log());
   ASSERT_FALSE(wire.empty());
   EXPECT_NE(wire.back().find("Expires: 0"), std::string::npos) << wire.back();
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->getDialogUsageManager().appDialogSetCount() == 0; }));
}

} // namespace
