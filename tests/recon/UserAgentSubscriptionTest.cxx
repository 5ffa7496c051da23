// The host's subscriptions to the dialog event package against real
// notifiers on loopback: a sipp notifier of our own (NOTIFY bodies, a
// malformed one, a refused refresh and the retry after it, the un-SUBSCRIBE)
// and kamailio as a presence server fed by a sipp call through it. The stack
// runs on a fake clock, so refresh and retry times pass at once.
#include "UserAgentFixture.hxx"

#include "recon/UserAgentClientSubscription.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/LoopbackSocket.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;
using resip::Data;

namespace
{

// Handed over with each subscription as the body type wanted; it reaches the wire as the Accept
// header checked in the first test.
const resip::Mime DialogInfo("application", "dialog-info+xml");

// Runs the user agent on the fake clock `now`, in milliseconds, while sockets, sipp and kamailio
// keep real time. A test subscribes, moves the clock with advance() and then lets work run through
// processUntil() or settle(). What the host is told collects in the user agent's `created`,
// `notifies` and `terminated` lists.
class Subscriptions : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         // Skipping here leaves out the test body, but TearDown still runs, with no user agent
         // made yet.
         if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
         master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         ua = std::make_unique<TestUserAgent>(nullptr, master, nullptr, [this] { return now.load(); });
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         ua->startStackThread();
         auto profile = std::make_shared<ConversationProfile>(master);
         profile->setDefaultFrom(resip::NameAddr(Data("<sip:alice@127.0.0.1>")));
         profile->setDefaultRegistrationTime(0);
         profile->setTransportId(51);
         account = ua->addConversationProfile(profile);
         ASSERT_TRUE(processUntil(*ua, [&] { return ua->getConversationProfile(account) != nullptr; }));
      }

      void TearDown() override
      {
         if (!ua) return;
         ua->shutdown();
         // The fake clock stands still by itself, so a forced shutdown would not fall due without
         // a push. The push waits until the queue is empty, so that the shutdown request has been
         // taken up before time moves, and the flag limits it to one jump of 2000 ms.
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

      // Moves time but processes nothing: advance(5) takes the clock from 1000000 to 1005000. The
      // wake-up makes the stack look at its timers again instead of sleeping on in real time, and
      // the caller then has to run the user agent.
      void advance(int seconds)
      {
         now += static_cast<std::uint64_t>(seconds) * 1000;
         ua->wakeStack();
      }

      // Lets queued work and quick answers run, for checks that nothing came.
      void settle()
      {
         // Measured on the real clock, so waiting here brings no fake-clock timer any closer.
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
         while (std::chrono::steady_clock::now() < limit) ua->process(5);
      }

      // The handle comes back before the subscription need exist, so tests wait for a later sign
      // of it. The default of 10 seconds puts the refresh 5 seconds after the start.
      SubscriptionHandle subscribe(const std::string& target, std::uint32_t expires = 10)
      {
         return ua->createSubscription(resip::NameAddr(Data(target)), account, "dialog", DialogInfo, expires);
      }

      // Text for failure messages: one line start per reported body, with the subscription it
      // belongs to.
      std::string bodies() const
      {
         std::string text;
         for (const auto& [id, body] : ua->notifies) text += std::to_string(id) + ": " + body.c_str() + "\n";
         return text;
      }

      std::shared_ptr<UserAgentMasterProfile> master;
      // Declared before the user agent, and so destroyed after it, because the clock function
      // given to the user agent reads this member.
      std::atomic<std::uint64_t> now{1000000};
      std::unique_ptr<TestUserAgent> ua;
      ConversationProfileHandle account = 0;
};

// Creation reported once, each new body once, a malformed body refused
// without ending anything, a refused refresh retried after the notifier's
// Retry-After, and the un-SUBSCRIBE ending with the terminating NOTIFY.
TEST_F(Subscriptions, LifeOfADialogSubscriptionAgainstANotifier)
{
   StackLogCapture log;
   SippOptions o;
   o.scenario = supportScenario("dialog_notifier.xml").string();
   o.timeout = std::chrono::seconds(20);
   Sipp notifier(o);
   notifier.start();
   // The SUBSCRIBE must not leave before the notifier's port is open.
   ASSERT_TRUE(notifier.waitListening()) << notifier.report();

   const auto id = subscribe("sip:bob@127.0.0.1:" + std::to_string(notifier.localPort()));
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->findSubscription(id) != nullptr; }));
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->notifies.size() >= 2; })) << notifier.report();
   // Two reports are already in; the pause gives a repeated body the chance to show up as a third,
   // which the exact count below would catch.
   settle();
   ASSERT_EQ(ua->created, std::vector<SubscriptionHandle>{id});
   ASSERT_EQ(ua->notifies.size(), 2u) << "a repeated body is not reported again\n" << bodies();
   EXPECT_NE(ua->notifies[0].second.find("version=\"0\""), Data::npos) << bodies();
   EXPECT_NE(ua->notifies[1].second.find("<state>confirmed</state>"), Data::npos) << bodies();
   EXPECT_TRUE(log.has(3, "NOTIFY with a malformed dialog-info body refused"));
   EXPECT_TRUE(ua->terminated.empty());

   advance(5); // refresh at 10 - 5
   ASSERT_TRUE(processUntil(*ua, [&] { return log.has(2, "onRequestRetry(ClientSubscriptionHandle): handle="); }))
      << notifier.report();
   EXPECT_TRUE(log.has(2, "retried in 2000 ms")) << "the notifier's Retry-After, under the 60 s limit";
   // Matches the 2000 ms logged above: the new SUBSCRIBE is due on the fake clock and would not go
   // out without this step.
   advance(2);
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->notifies.size() >= 3; })) << notifier.report();
   EXPECT_NE(ua->notifies[2].second.find("version=\"2\""), Data::npos) << bodies();
   // The handle outlives the retry: the same id ends the subscription below and is the one
   // reported as terminated.
   EXPECT_EQ(ua->created.size(), 2u) << "the new subscription after the retry is reported as created";
   EXPECT_TRUE(ua->terminated.empty());

   ua->destroySubscription(id);
   ua->destroySubscription(id); // a second end does nothing
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->terminated.empty(); })) << notifier.report();
   EXPECT_EQ(notifier.wait(), 0) << notifier.report();
   // Two calls to end it, one report.
   ASSERT_EQ(ua->terminated.size(), 1u);
   EXPECT_EQ(ua->terminated[0].id, id);
   // Zero stands for an end by NOTIFY, with no failure answer behind it.
   EXPECT_EQ(ua->terminated[0].code, 0u);
   EXPECT_EQ(ua->terminated[0].reason, "Terminated");
   // The terminating NOTIFY carries a body of its own, which still reaches the host as the fourth.
   ASSERT_EQ(ua->notifies.size(), 4u) << "the final body is new\n" << bodies();
   EXPECT_TRUE(processUntil(*ua, [&] { return ua->nothingLeft() && ua->findSubscription(id) == nullptr; }));
   const std::string wire = notifier.messages();
   EXPECT_NE(wire.find("Accept: application/dialog-info+xml"), std::string::npos);
}

// A SUBSCRIBE the notifier refuses ends with that answer's code and phrase.
TEST_F(Subscriptions, RefusedSubscriptionReportsTheAnswer)
{
   struct Case
   {
         const char* status;
         const char* reason;
   };
   for (const Case& c : {Case{"404", "Not Found"}, Case{"489", "Bad Event"}, Case{"403", "Forbidden"}})
   {
      SCOPED_TRACE(c.status);
      // One user agent serves all the cases, so the previous case's report must go before waiting
      // for the next. `created` is not cleared, as it has to stay empty throughout.
      ua->terminated.clear();
      TempDir dir("orvane-refused");
      std::string scenario = readFile(supportScenario("subscribe_refused.xml"));
      // 8 is the length of "@STATUS@", which the scenario must contain. The first case turns it
      // into "404 Not Found", the same code and phrase the host must be told.
      scenario.replace(scenario.find("@STATUS@"), 8, std::string(c.status) + " " + c.reason);
      dir.write("refused.xml", scenario);
      SippOptions o;
      o.scenario = (dir / "refused.xml").string();
      Sipp notifier(o, &dir);
      notifier.start();
      ASSERT_TRUE(notifier.waitListening()) << notifier.report();
      const auto id = subscribe("sip:bob@127.0.0.1:" + std::to_string(notifier.localPort()));
      ASSERT_TRUE(processUntil(*ua, [&] { return !ua->terminated.empty(); })) << notifier.report();
      EXPECT_EQ(notifier.wait(), 0) << notifier.report();
      EXPECT_EQ(ua->terminated[0].id, id);
      EXPECT_EQ(ua->terminated[0].code, static_cast<unsigned>(std::stoi(c.status)));
      EXPECT_EQ(ua->terminated[0].reason, c.reason);
      EXPECT_TRUE(ua->created.empty());
      // The next case starts once this one has left nothing behind, so late events cannot mix.
      EXPECT_TRUE(processUntil(*ua, [&] { return ua->nothingLeft(); }));
   }
}

// A notifier that never answers: the transaction times out, the retry
// waits, and ending it then reports the time-out once.
TEST_F(Subscriptions, UnansweredSubscriptionIsRetriedAndEndsWithATimeout)
{
   StackLogCapture log;
   // A bound socket that reads but does not reply. With no socket on the port, an ICMP error could
   // end the attempt earlier and in another way.
   LoopbackSocket silent;
   const auto id = subscribe("sip:bob@127.0.0.1:" + std::to_string(silent.port));
   std::string sent;
   ASSERT_TRUE(processUntil(*ua, [&] { return !(sent = silent.receive(1)).empty(); }));
   // rfind() with position 0 tests for a prefix.
   EXPECT_EQ(sent.rfind("SUBSCRIBE ", 0), 0u) << sent;
   // With the usual T1 of 500 ms the transaction gives up after 32 seconds, within these 40 steps.
   // Going second by second, with real time in between, lets the retransmission timers fire in
   // turn.
   for (int i = 0; i < 40 && !log.has(2, "onRequestRetry(ClientSubscriptionHandle): handle="); ++i)
   {
      advance(1);
      settle();
   }
   ASSERT_TRUE(log.has(2, "onRequestRetry(ClientSubscriptionHandle): handle=")) << "408 after 64 x T1";
   EXPECT_TRUE(ua->terminated.empty()) << "a time-out is retried";
   // Ends the subscription while it is waiting for its retry, when there is no dialog that a
   // NOTIFY could terminate.
   ua->destroySubscription(id);
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->terminated.empty(); }));
   // The report comes before everything is released, so time is moved on until the remaining work
   // has run out.
   for (int i = 0; i < 40 && !ua->nothingLeft(); ++i)
   {
      advance(1);
      settle();
   }
   ASSERT_EQ(ua->terminated.size(), 1u);
   // The failure that led to the retry is what gets reported, not the 0 of a normal end.
   EXPECT_EQ(ua->terminated[0].code, 408u);
   EXPECT_TRUE(ua->nothingLeft());
}

// The retry delay is the notifier's, capped by the master profile's limit;
// no retry stays no retry.
TEST_F(Subscriptions, RetryDelayIsCappedByTheProfileLimit)
{
   // Not deleted by the test: destroy() below starts its release, and the wait after it sees it
   // leave the user agent.
   auto* sub = new UserAgentClientSubscription(*ua, ua->getDialogUsageManager(), 999);
   const resip::NameAddr bob(Data("sip:bob@127.0.0.1"));
   const auto request = resip::MessageFactory::makeRequest(bob, bob, resip::SUBSCRIBE);
   const auto response = resip::MessageFactory::makeResponse(*request, 503);
   // The smaller of the two delays wins: 3600 against the limit of 60 gives 60, while 30 stays 30.
   // The handler is called directly, so an empty handle will do.
   EXPECT_EQ(sub->onRequestRetry({}, 3600, *response), 60);
   EXPECT_EQ(sub->onRequestRetry({}, 30, *response), 30);
   EXPECT_EQ(sub->onRequestRetry({}, -1, *response), -1);
   // The limit is looked up at each call, so a change reaches a subscription that already exists:
   // 30 now becomes 10.
   master->subscriptionRetryInterval() = 10;
   EXPECT_EQ(sub->onRequestRetry({}, 30, *response), 10);
   // Constructing the object was enough to make it known to the user agent under its id.
   EXPECT_EQ(ua->findSubscription(999), sub);
   sub->destroy();
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->findSubscription(999) == nullptr; }));
   EXPECT_TRUE(ua->nothingLeft());
}

// Watching bob through kamailio: the initial NOTIFY, a confirmed dialog
// while a call to bob passes kamailio, a refresh before expiry, and the
// terminating NOTIFY once we un-SUBSCRIBE.
TEST_F(Subscriptions, DialogStatesFromKamailiosPresenceServer)
{
   if (!Kamailio::binary()) GTEST_SKIP() << Kamailio::kMissing;
   if (!Kamailio::presenceModules()) GTEST_SKIP() << Kamailio::kPresenceMissing;
   StackLogCapture log;
   SippOptions calleeOptions;
   calleeOptions.scenario = supportScenario("uas.xml").string();
   calleeOptions.timeout = std::chrono::seconds(20);
   calleeOptions.name = "callee";
   // Created before kamailio, whose options need its port, but started after it.
   Sipp callee(calleeOptions);

   KamailioOptions o;
   o.udp = true;
   o.tcp = false;
   o.port = freePort(Protocol::Udp, o.host);
   o.presence = true;
   o.presenceCallee = callee.localPort();
   Kamailio kamailio(o);
   kamailio.start();
   callee.start();
   ASSERT_TRUE(callee.waitListening());

   const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(kamailio.port());
   const auto id = subscribe(bob, 30);
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->created.empty(); })) << kamailio.log();
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->notifies.empty(); })) << kamailio.log();
   EXPECT_NE(ua->notifies[0].second.find("dialog-info"), Data::npos) << bodies();

   SippOptions callerOptions;
   callerOptions.scenario = "uac";
   callerOptions.remotePort = kamailio.port();
   callerOptions.service = "bob";
   // sipp holds the call for 3000 ms of real time, which leaves room for the confirmed state to be
   // published and seen before the BYE.
   callerOptions.extraArgs = {"-d", "3000"};
   callerOptions.timeout = std::chrono::seconds(20);
   callerOptions.name = "caller";
   Sipp caller(callerOptions);
   caller.start();
   // Searches all bodies, since a later one may already have followed the confirmed state.
   const auto confirmed = [&] {
      for (const auto& [sub, body] : ua->notifies)
         if (body.find("confirmed") != Data::npos) return true;
      return false;
   };
   ASSERT_TRUE(processUntil(*ua, confirmed)) << bodies() << kamailio.log();
   EXPECT_EQ(caller.wait(), 0) << caller.report();
   EXPECT_EQ(callee.wait(), 0) << callee.report();
   // Looks at the latest body alone. back() needs a non-empty list, which the wait for the initial
   // NOTIFY has ensured.
   const auto ended = [&] { return ua->notifies.back().second.find("<state>terminated</state>") != Data::npos; };
   EXPECT_TRUE(processUntil(*ua, ended)) << "the BYE ends the call's dialog\n" << bodies();

   // Counted in the log and not in `notifies`, because a refresh may bring the same body again and
   // repeats are not reported to the host. The count is taken before the clock moves, so a later
   // increase belongs to the refresh.
   const std::size_t updates = log.count("onUpdateActive(ClientSubscriptionHandle)");
   // The jump is felt by our stack alone; kamailio's own clock has moved just a few real seconds.
   advance(25); // refresh at 30 - 5, before kamailio lets it expire
   ASSERT_TRUE(processUntil(*ua, [&] { return log.count("onUpdateActive(ClientSubscriptionHandle)") > updates; }))
      << "kamailio NOTIFYs the refreshed state\n" << kamailio.log();
   settle();
   EXPECT_TRUE(ua->terminated.empty()) << "the refresh keeps the subscription";

   ua->destroySubscription(id);
   ASSERT_TRUE(processUntil(*ua, [&] { return !ua->terminated.empty(); })) << kamailio.log();
   EXPECT_EQ(ua->terminated[0].code, 0u) << "ended by the terminating NOTIFY";
   EXPECT_TRUE(processUntil(*ua, [&] { return ua->nothingLeft(); }));
}

// Needs no fixture, so it runs without sipp too. The accepted bodies cover what a naive tag scan
// would trip over: a ">" inside an attribute, single quotes, a namespace prefix, a comment and
// CDATA. The refused ones include well-formed XML with another root, a second root, text after the
// root and a document type declaration.
TEST(DialogInfoDocument, OnlyWholeDialogInfoDocumentsPass)
{
   struct Case
   {
         const char* body;
         bool ok;
   };
   const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\"/>", true},
      {"<dialog-info version='1'><dialog id=\"a>b\"><state>confirmed</state></dialog></dialog-info>\r\n", true},
      {"<!-- c --><d:dialog-info xmlns:d=\"x\"><d:dialog/></d:dialog-info>", true},
      {"<dialog-info><note><![CDATA[<not a tag>]]></note></dialog-info>", true},
      {"", false},
      {"not xml", false},
      {"<dialog-info><dialog></dialog-info>", false},
      {"<dialog-info>", false},
      {"<presence/>", false},
      {"<dialog-info/><dialog-info/>", false},
      {"<dialog-info/>trailing", false},
      {"<!DOCTYPE x [<!ENTITY a \"b\">]><dialog-info/>", false},
      {"<dialog-info attr=\"unterminated/>", false},
      {"<dialog-info><a <b/></a></dialog-info>", false},
   };
   for (const Case& c : cases)
   {
      EXPECT_EQ(UserAgentClientSubscription::isDialogInfoDocument(c.body), c.ok) << c.body;
   }
   std::string deep;
   // Wraps the text from the inside out, giving 100 properly closed levels. Nothing but the depth
   // is left as a reason to refuse it.
   for (int i = 0; i < 100; ++i) deep = "<a>" + deep + "</a>";
   EXPECT_FALSE(UserAgentClientSubscription::isDialogInfoDocument("<dialog-info>" + deep + "</dialog-info>"))
      << "nesting is bounded";
}

} // namespace
