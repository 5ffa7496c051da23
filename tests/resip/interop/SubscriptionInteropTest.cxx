/*
 * Exercises subscriptions, out-of-dialog requests, pager messages and REFER against sipp
 * scenarios, with our side as client in some tests and as server in others. One recorder is the
 * handler for all of these and writes each callback into a single event list, which most tests
 * compare as a whole, so an extra or misplaced callback fails them too. When sipp listens, a test
 * waits for it before sending; when sipp calls, the fixture and its settings must be ready before
 * sipp starts. The tests end by checking that no dialog sets remain.
 */
#include "RegistrationFixture.hxx"
#include "TestServerAuth.hxx"
#include "UsageRecorder.hxx"

#include "support/Sipp.h"

#include "resip/stack/PlainContents.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace resip;
using namespace resip::test;
using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace
{

const char* const FullBody =
   "<dialog-info state=\"full\" version=\"0\"><dialog id=\"1\"><state>confirmed</state></dialog></dialog-info>";

// With `uac` true sipp calls us, so `ourPort` must be the fixture's port. With false it listens,
// `ourPort` is ignored, and the caller has to wait for waitListening() before sending to it. The
// process is already started on return.
std::unique_ptr<Sipp> startSipp(const char* scenario, bool uac, int ourPort = 0)
{
   SippOptions o;
   o.scenario = (std::filesystem::path(RESIP_INTEROP_SCENARIOS) / scenario).string();
   o.timeout = 10s;
   if (uac)
   {
      o.remotePort = static_cast<std::uint16_t>(ourPort);
      o.service = "bob";
   }
   auto sipp = std::make_unique<Sipp>(o);
   sipp->start();
   return sipp;
}

struct Fixture : RegistrationFixture
{
      Fixture()
      {
         // The recorder takes both roles for "dialog", so the same fixture serves the tests where
         // we subscribe and those where we notify. "refer" has only the server role, for the
         // subscription that a received REFER creates.
         dum->addClientSubscriptionHandler("dialog", &recorder);
         dum->addServerSubscriptionHandler("dialog", &recorder);
         dum->addServerSubscriptionHandler("refer", &recorder);
         dum->setClientPagerMessageHandler(&recorder);
         dum->setServerPagerMessageHandler(&recorder);
         for (MethodTypes m : {OPTIONS, NOTIFY, REFER}) dum->addOutOfDialogHandler(m, &recorder);
         profile->setDigestCredential("sipp.test", "alice", "secret");
      }

      // Looks for an exact match anywhere in the list, so an event that came earlier satisfies it
      // at once: "refer" does not match "received REFER".
      bool waitFor(const std::string& event)
      {
         return processUntil([&] {
            return std::find(recorder.events.begin(), recorder.events.end(), event) != recorder.events.end();
         });
      }
      // Both counts are needed: a dialog set can be gone while the application's object for it
      // still exists.
      bool waitGone()
      {
         return processUntil([&] { return dum->dialogSetCount() == 0 && dum->appDialogSetCount() == 0; });
      }

      UsageRecorder recorder;
};

TEST(SubscriptionAgainstSipp, BusyLampClientWithChallengeBodiesAndEnd)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   auto sipp = startSipp("subscribe_notifier.xml", false);
   ASSERT_TRUE(sipp->waitListening()) << sipp->report();
   Fixture f;
   f.dum->send(f.dum->makeSubscription(NameAddr(Data("sip:blf@127.0.0.1:" + std::to_string(sipp->localPort()))),
                                       f.profile, "dialog", 60, Mime("application", "dialog-info+xml")));
   // Waits by count so that the whole list can be compared below. The challenge leaves no entry;
   // the first one is "new".
   ASSERT_TRUE(f.processUntil([&] { return f.recorder.events.size() >= 4; })) << f.recorder.text() << sipp->report();
   // sipp ends each body with its line end.
   const std::string full = "notify active " + std::string(FullBody) + "\r\n";
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"new", full, full,
                                                          "notify active <dialog-info state=\"full\" version=\"1\"/>\r\n"}));
   // Ending is a request to the notifier, so the subscription is over only when the terminating
   // NOTIFY has come in.
   f.recorder.client->end();
   ASSERT_TRUE(f.waitFor("terminated NOTIFY")) << f.recorder.text() << sipp->report();
   EXPECT_EQ(sipp->wait(), 0) << sipp->report();
   EXPECT_TRUE(f.waitGone());
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

TEST(SubscriptionAgainstSipp, NotifierRefusesUnknownPackageAcceptsRefreshAndEnds)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   Fixture f;
   PlainContents body(FullBody, Mime("application", "dialog-info+xml"));
   // Set before sipp starts, since its first SUBSCRIBE can arrive as soon as it runs.
   f.recorder.autoAccept = true;
   auto sipp = startSipp("subscribe_subscriber.xml", true, f.ourPort);
   ASSERT_TRUE(f.processUntil([&] { return f.recorder.server.isValid(); })) << f.recorder.text() << sipp->report();
   // The handle becomes valid only once a subscription has been accepted, which is why the wait
   // above must come first.
   f.recorder.server->update(&body);
   ASSERT_TRUE(f.waitFor("server terminated")) << f.recorder.text() << sipp->report();
   // A refused SUBSCRIBE must leave no trace here, so the list begins with the accepted one.
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"subscribed dialog", "refresh", "expired by client",
                                                          "server terminated"}));
   EXPECT_EQ(sipp->wait(), 0) << sipp->report();
   EXPECT_TRUE(f.waitGone());
}

TEST(OutOfDialogAgainstSipp, OptionsNotifyMessageReferAndUnknownDialog)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   Fixture f;
   f.master->addSupportedMethod(INVITE);
   f.master->addSupportedMethod(OPTIONS);
   f.master->addSupportedMimeType(INVITE, Mime("application", "sdp"));
   auto sipp = startSipp("ood_uac.xml", true, f.ourPort);
   // The REFER is the last event expected, so once it is there the list can be compared in full.
   ASSERT_TRUE(f.waitFor("received REFER")) << f.recorder.text() << sipp->report();
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"received OPTIONS", "received NOTIFY",
                                                          "message hello there\r\n", "received REFER"}));
   EXPECT_EQ(sipp->wait(), 0) << sipp->report();
   EXPECT_TRUE(f.waitGone());
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

TEST(PagerAgainstSipp, ChallengesIncludingStaleThenSuccessAndFailure)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   auto sipp = startSipp("message_uas.xml", false);
   ASSERT_TRUE(sipp->waitListening()) << sipp->report();
   Fixture f;
   ClientPagerMessageHandle pager =
      f.dum->makePagerMessage(NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(sipp->localPort()))), f.profile);
   // Both messages are handed to one handle before anything is processed. The results have to come
   // back in the same order, and the failure names the body it belongs to.
   pager->page(std::make_unique<PlainContents>("first"));
   pager->page(std::make_unique<PlainContents>("second"));
   ASSERT_TRUE(f.processUntil([&] { return f.recorder.events.size() >= 2; })) << f.recorder.text() << sipp->report();
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"pager success 200", "pager failure 404 second"}));
   // The pager outlives its messages, so without this the dialog set would remain and waitGone()
   // would fail.
   pager->end();
   EXPECT_EQ(sipp->wait(), 0) << sipp->report();
   EXPECT_TRUE(f.waitGone());
}

TEST(ReferAgainstSipp, ChallengedReferThenSipfragNotifiesToTheFinalOne)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   Fixture f;
   // Has to be installed before sipp starts, or the first REFER would get through without a
   // challenge.
   f.dum->setServerAuthManager(std::make_shared<TestServerAuth>(*f.dum, REFER));
   auto sipp = startSipp("refer_uac.xml", true, f.ourPort);
   ASSERT_TRUE(f.waitFor("refer")) << f.recorder.text() << sipp->report();
   f.pump(200); // the 100 Trying NOTIFY and its answer
   f.recorder.server->sendReferProgress(180);
   // A final status ends the subscription, so 200 has to be the last progress report; the 180
   // before it leaves the subscription open.
   f.recorder.server->sendReferProgress(200);
   ASSERT_TRUE(f.waitFor("server terminated")) << f.recorder.text() << sipp->report();
   EXPECT_EQ(sipp->wait(), 0) << sipp->report();
   EXPECT_TRUE(f.waitGone());
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

} // namespace
