#include "TestUserAgent.hxx"

#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

using namespace resip;
using namespace resip::test;
using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace
{

std::filesystem::path scenario(const char* file)
{
   return std::filesystem::path(RESIP_INTEROP_SCENARIOS) / file;
}

// sipp calling the test UA.
struct CallerCase
{
      const char* name;
      const char* scenario;
      TestUserAgent::InviteAnswer answer;
      std::vector<std::string> uaEvents; // all of them must show up
      bool ackAbsorbed;                   // the ACK stays in the INVITE transaction
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const CallerCase& c, std::ostream* os)
{
   *os << c.name;
}

// sipp's transport modes: one socket, and over TCP one connection for all
// calls (t1) or one per call (tn).
const SippTransport AllTransports[] = {SippTransport::Udp, SippTransport::Tcp, SippTransport::TcpPerCall};

// Ends the generated test names, as in options_u1. Each mode needs its own text, because
// GoogleTest rejects duplicate names in a suite.
const char* modeName(SippTransport t)
{
   switch (t)
   {
      case SippTransport::Udp: return "u1";
      case SippTransport::UdpPerCall: return "un";
      case SippTransport::Tcp: return "t1";
      case SippTransport::TcpPerCall: return "tn";
   }
   return "?";
}

bool isTcp(SippTransport t)
{
   return t == SippTransport::Tcp || t == SippTransport::TcpPerCall;
}

class SippCalls : public ::testing::TestWithParam<std::tuple<CallerCase, SippTransport>>
{
};

TEST_P(SippCalls, ScenarioPassesAgainstTheTestUa)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   const CallerCase& c = std::get<0>(GetParam());
   const SippTransport mode = std::get<1>(GetParam());
   TestUserAgent::Options o;
   o.inviteAnswer = c.answer;
   // t1 and tn differ only on sipp's side; the agent has one TCP transport for both.
   o.transport = isTcp(mode) ? TCP : UDP;
   TestUserAgent ua(o);

   SippOptions caller;
   caller.transport = mode;
   caller.scenario = scenario(c.scenario).string();
   caller.remotePort = static_cast<std::uint16_t>(ua.port());
   caller.service = "ua";
   caller.timeout = 10s;
   Sipp sipp(caller);
   EXPECT_EQ(sipp.run(), 0) << sipp.report() << "\nUA: " << ua.eventText();
   // sipp can finish before the agent's thread has noted its last message, hence the wait. It
   // searches the whole list, so this checks presence and not order.
   for (const auto& e : c.uaEvents) EXPECT_TRUE(ua.waitFor(e, 2s)) << e << "\nUA: " << ua.eventText();
   if (c.ackAbsorbed)
   {
      const auto events = ua.events();
      // An ACK for a failure response ends in the INVITE transaction, while an ACK for a 2xx is
      // passed up and noted as "request ACK".
      EXPECT_EQ(std::count(events.begin(), events.end(), "request ACK"), 0) << ua.eventText();
   }
}

// Four cases times three modes give twelve tests. The cancel case needs RingOnly, because an
// INVITE that already has its final answer can no longer be cancelled.
INSTANTIATE_TEST_SUITE_P(
   Transports, SippCalls,
   ::testing::Combine(::testing::Values(
      CallerCase{"options",
                 "options_uac.xml",
                 TestUserAgent::InviteAnswer::Answer,
                 {"request OPTIONS", "sent 200"},
                 false},
      CallerCase{"invite_answer_bye",
                 "call_uac.xml",
                 TestUserAgent::InviteAnswer::Answer,
                 {"request INVITE", "request ACK", "request BYE"},
                 false},
      CallerCase{"cancel_then_487",
                 "cancel_uac.xml",
                 TestUserAgent::InviteAnswer::RingOnly,
                 {"request INVITE", "request CANCEL", "sent 487", "request OPTIONS"},
                 true},
      CallerCase{"busy_486_acked",
                 "busy_uac.xml",
                 TestUserAgent::InviteAnswer::Busy,
                 {"request INVITE", "sent 486", "request OPTIONS"},
                 true}),
                      ::testing::ValuesIn(AllTransports)),
   [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + modeName(std::get<1>(info.param));
   });

// The test UA calling sipp.
struct CalleeCase
{
      const char* name;
      std::filesystem::path scenario;
      std::vector<std::string> uaEvents;
};

void PrintTo(const CalleeCase& c, std::ostream* os)
{
   *os << c.name;
}

class TestUaCalls : public ::testing::TestWithParam<std::tuple<CalleeCase, SippTransport>>
{
};

TEST_P(TestUaCalls, InviteToSippEndsAsTheScenarioSays)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   const CalleeCase& c = std::get<0>(GetParam());
   const SippTransport mode = std::get<1>(GetParam());
   TestUserAgent::Options o;
   o.transport = isTcp(mode) ? TCP : UDP;
   TestUserAgent ua(o);
   SippOptions called;
   called.transport = mode;
   called.scenario = c.scenario.string();
   Sipp sipp(called);
   sipp.start();
   // An INVITE sent before sipp has its socket open would be lost or refused, so nothing goes out
   // until it listens.
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();
   // The angle brackets keep ";transport=tcp" a parameter of the URI, which selects the transport.
   // Without them it would be read as a parameter of the header.
   ua.sendRequest(INVITE, "<sip:sipp@127.0.0.1:" + Data(sipp.localPort()) +
                             (isTcp(mode) ? ";transport=tcp>" : ">"));
   EXPECT_EQ(sipp.wait(), 0) << sipp.report() << "\nUA: " << ua.eventText();
   for (const auto& e : c.uaEvents) EXPECT_TRUE(ua.waitFor(e, 2s)) << e << "\nUA: " << ua.eventText();
}

INSTANTIATE_TEST_SUITE_P(
   Transports, TestUaCalls,
   ::testing::Combine(::testing::Values(CalleeCase{"answer_ack_bye",
                                supportScenario("uas.xml"),
                                {"response 180 INVITE wire", "sent ACK", "response 200 BYE wire"}},
                     // sipp checks the ACK our client transaction builds.
                     CalleeCase{"busy_acked_by_transaction", scenario("busy_uas.xml"), {"response 486 INVITE wire"}}),
                      ::testing::ValuesIn(AllTransports)),
   [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + modeName(std::get<1>(info.param));
   });

// A peer that takes the INVITE and never answers: Timer A retransmits,
// Timer B ends it with a local 408. T1 is 10 ms here, so 64*T1 is 640 ms.
TEST(TestUaSilentPeer, RetransmitsThenTheUaGetsALocal408)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   TestUserAgent::Options o;
   // The transport stays at the default UDP, since Timer A retransmits only over an unreliable
   // transport.
   o.timers.t1 = 10;
   // T2 does not cap Timer A for an INVITE, so the gaps go on doubling past 80 ms, to 160 and 320.
   o.timers.t2 = 80;
   TestUserAgent ua(o);
   SippOptions called;
   called.scenario = scenario("silent_uas.xml").string();
   // sipp's -d is its pause length in milliseconds; 900 lies beyond the 640 ms of Timer B.
   called.extraArgs = {"-d", "900"};
   Sipp sipp(called);
   sipp.start();
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();
   ua.sendRequest(INVITE, "sip:sipp@127.0.0.1:" + Data(sipp.localPort()));
   // "local" tells that our own stack made the 408; one sent by the peer would be noted with
   // "wire".
   EXPECT_TRUE(ua.waitFor("response 408 INVITE local", 5s)) << ua.eventText();
   EXPECT_EQ(sipp.wait(), 0) << sipp.report();
   // Read after wait(), when sipp has ended and adds nothing more to its log.
   const std::string log = sipp.messages();
   std::ptrdiff_t invites = 0;
   for (std::size_t pos = log.find("INVITE sip:"); pos != std::string::npos; pos = log.find("INVITE sip:", pos + 1))
   {
      ++invites;
   }
   // Sent at 0, 10, 30, 70, 150, 310, 630 ms. The exact schedule is checked on a fake clock; on a loaded
   // machine a late Timer A shifts the later sends past Timer B, so here only the retransmitting counts.
   EXPECT_GE(invites, 4) << log;
   // Seven is the full schedule: an eighth send would fall at 630 + 640 = 1270 ms, long after
   // Timer B.
   EXPECT_LE(invites, 7) << log;
}

} // namespace
