#include "CallTestApp.hxx"

#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

using namespace resip;
using namespace resip::test;
using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace
{

std::string scenario(const char* file)
{
   return (std::filesystem::path(RESIP_INTEROP_SCENARIOS) / file).string();
}

std::string target(int port)
{
   return "sip:bob@127.0.0.1:" + std::to_string(port);
}

// sipp calls the application.
struct IncomingCase
{
      const char* name;
      const char* scenario;
      CallTestApp::Answer answer;
      std::vector<std::string> events; // all must show up
};

void PrintTo(const IncomingCase& c, std::ostream* os)
{
   *os << c.name;
}

class SippCallsTheApp : public ::testing::TestWithParam<IncomingCase>
{
};

TEST_P(SippCallsTheApp, ScenarioPassesAndNothingIsLeft)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   const IncomingCase& c = GetParam();
   CallTestApp::Options o;
   o.answer = c.answer;
   CallTestApp app(o);
   SippOptions caller;
   caller.scenario = scenario(c.scenario);
   caller.remotePort = static_cast<std::uint16_t>(app.port());
   caller.service = "app";
   caller.timeout = 10s;
   Sipp sipp(caller);
   EXPECT_EQ(sipp.run(), 0) << sipp.report() << "\napp: " << app.eventText();
   for (const auto& e : c.events) EXPECT_TRUE(app.waitFor(e, 2s)) << e << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

INSTANTIATE_TEST_SUITE_P(
   Calls, SippCallsTheApp,
   ::testing::Values(
      IncomingCase{"invite_180_200_ack_bye", "call_uac.xml", CallTestApp::Answer::Accept,
                   {"incoming", "offer", "connected", "confirmed", "terminated RemoteBye"}},
      IncomingCase{"offer_in_200_answer_in_ack", "offerless_uac.xml", CallTestApp::Answer::Accept,
                   {"offer required", "answer", "confirmed", "terminated RemoteBye"}},
      IncomingCase{"cancel", "cancel_uac.xml", CallTestApp::Answer::RingOnly, {"incoming", "terminated RemoteCancel"}},
      IncomingCase{"hold_and_resume", "hold_uac.xml", CallTestApp::Answer::Accept,
                   {"confirmed", "offer", "terminated RemoteBye"}},
      IncomingCase{"info_and_message", "info_message_uac.xml", CallTestApp::Answer::Accept,
                   {"info", "message", "terminated RemoteBye"}}),
   [](const auto& info) { return std::string(info.param.name); });

// The application calls sipp.
TEST(AppCallsSipp, AnsweredCallEndedWithBye)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   SippOptions o;
   o.scenario = supportScenario("uas.xml").string();
   o.timeout = 10s;
   Sipp sipp(o);
   sipp.start();
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();
   CallTestApp::Options ao;
   ao.hangUpWhenDone = true;
   CallTestApp app(ao);
   app.call(target(sipp.localPort()));
   EXPECT_EQ(sipp.wait(), 0) << sipp.report() << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitFor("terminated LocalBye")) << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

TEST(AppCallsSipp, RedirectFollowsTheContactAndSkipsTheOriginalTarget)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   TempDir dir;
   SippOptions moved;
   moved.scenario = supportScenario("uas.xml").string();
   moved.timeout = 10s;
   moved.name = "moved";
   Sipp second(moved, &dir);
   second.start();
   ASSERT_TRUE(second.waitListening()) << second.report();
   SippOptions first;
   first.scenario = scenario("redirect_uas.xml");
   first.timeout = 10s;
   first.service = "bob";
   first.name = "redirecting";
   first.keys = {{"target", "127.0.0.1:" + std::to_string(second.localPort())}};
   Sipp redirecting(first, &dir);
   redirecting.start();
   ASSERT_TRUE(redirecting.waitListening()) << redirecting.report();

   CallTestApp::Options ao;
   ao.hangUpWhenDone = true;
   CallTestApp app(ao);
   app.call(target(redirecting.localPort()));
   EXPECT_EQ(redirecting.wait(), 0) << redirecting.report();
   EXPECT_EQ(second.wait(), 0) << second.report() << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitFor("terminated LocalBye")) << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

TEST(AppCallsSipp, HoldRefusedWithFourNineOneIsRetried)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   SippOptions o;
   o.scenario = scenario("glare_uas.xml");
   o.timeout = 12s;
   Sipp sipp(o);
   sipp.start();
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();
   CallTestApp::Options ao;
   ao.holdWhenConnected = true;
   ao.hangUpWhenDone = true;
   CallTestApp app(ao);
   app.call(target(sipp.localPort()));
   EXPECT_EQ(sipp.wait(), 0) << sipp.report() << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitFor("terminated LocalBye")) << app.eventText();
   const auto events = app.events();
   EXPECT_EQ(std::count(events.begin(), events.end(), "offer rejected 491"), 0) << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

} // namespace
