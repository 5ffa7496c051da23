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

std::string callScenario(const char* file)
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
   caller.scenario = callScenario(c.scenario);
   caller.remotePort = static_cast<std::uint16_t>(app.port());
   caller.service = "app";
   caller.timeout = 10s;
   Sipp sipp(caller);
   EXPECT_EQ(sipp.run(), 0) << sipp.report() << "\napp: " << app.eventText();
   // Each event only has to be present; the order in the list is not checked. The short wait
   // covers events recorded just after sipp has exited.
   for (const auto& e : c.events) EXPECT_TRUE(app.waitFor(e, 2s)) << e << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

// The case name becomes the end of the test name, so it may hold only letters, digits and
// underscores. The cancel case uses RingOnly because an accepted call could no longer be
// cancelled.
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
SippOptions uasOptions(const std::string& scenarioPath, const char* name = "sipp")
{
   SippOptions o;
   o.scenario = scenarioPath;
   o.timeout = 12s;
   o.service = "bob";
   // The name tells two sipp processes apart when a test runs both in one directory.
   o.name = name;
   return o;
}

// Starts `sipp`, lets the application call it and checks the call ends
// with our BYE and leaves nothing behind.
void callAndHangUp(Sipp& sipp, bool hold, std::vector<Sipp*> others = {})
{
   sipp.start();
   // ASSERT leaves only this helper, but nothing follows the call to it in the tests.
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();
   CallTestApp::Options o;
   o.holdWhenConnected = hold;
   o.hangUpWhenDone = true;
   CallTestApp app(o);
   app.call(target(sipp.localPort()));
   // sipp is waited for before the events are read, so its scenario has ended by then.
   EXPECT_EQ(sipp.wait(), 0) << sipp.report() << "\napp: " << app.eventText();
   for (Sipp* other : others) EXPECT_EQ(other->wait(), 0) << other->report() << "\napp: " << app.eventText();
   EXPECT_TRUE(app.waitFor("terminated LocalBye")) << app.eventText();
   const auto events = app.events();
   // Counted after the call has ended, when a refused hold would already be in the list. Without a
   // hold there is nothing to refuse and the count is 0 anyway.
   EXPECT_EQ(std::count(events.begin(), events.end(), "offer rejected 491"), 0) << app.eventText();
   EXPECT_TRUE(app.waitIdle()) << app.eventText();
}

TEST(AppCallsSipp, AnsweredCallEndedWithBye)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   Sipp sipp(uasOptions(supportScenario("uas.xml").string()));
   callAndHangUp(sipp, false);
}

TEST(AppCallsSipp, RedirectFollowsTheContactAndSkipsTheOriginalTarget)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   TempDir dir;
   // The final target starts first because its port goes into the redirecting scenario's "target"
   // key. It is also passed to callAndHangUp(), whose check of its exit status shows that the
   // redirected call got there.
   Sipp moved(uasOptions(supportScenario("uas.xml").string(), "moved"), &dir);
   moved.start();
   ASSERT_TRUE(moved.waitListening()) << moved.report();
   SippOptions first = uasOptions(callScenario("redirect_uas.xml"), "redirecting");
   first.keys = {{"target", "127.0.0.1:" + std::to_string(moved.localPort())}};
   Sipp redirecting(first, &dir);
   callAndHangUp(redirecting, false, {&moved});
}

// Our hold re-INVITE is refused with 491 and retried after the wait; the
// refusal is not reported as a rejected offer.
TEST(AppCallsSipp, HoldRefusedWithFourNineOneIsRetried)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   Sipp sipp(uasOptions(callScenario("glare_uas.xml")));
   // With hold set, the BYE is sent only after the hold is answered, so "terminated LocalBye" also
   // shows that the retry went through.
   callAndHangUp(sipp, true);
}

} // namespace
