/*
 * Drives client registrations against a scripted sipp registrar and against a real Kamailio. The
 * fixture's handler turns each callback into a line of text, and the tests wait for the list to
 * reach a length and then compare the newest line. Expiry and retry times are not waited out: the
 * test moves the fixture's time forward with advance() and then lets it process messages. Each
 * step relies on the events before it, so the order of advancing, waiting and checking matters.
 */
#include "RegistrationFixture.hxx"

#include "support/Kamailio.h"
#include "support/Sipp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace resip;
using namespace resip::test;
using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace
{

// `n` is the total since the fixture was made, not the number of new events. After waitEvents(f,
// 3) the newest event is events[2].
bool waitEvents(RegistrationFixture& f, std::size_t n)
{
   return f.processUntil([&] { return f.handler.events.size() >= n; });
}

std::string eventText(const RegistrationFixture& f)
{
   std::string text;
   for (const auto& e : f.handler.events) text += e + "; ";
   return text;
}

TEST(RegistrationAgainstSipp, ChallengeRefresh423RetryAfterAndRemoval)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   SippOptions o;
   o.scenario = (std::filesystem::path(RESIP_INTEROP_SCENARIOS) / "register_uas.xml").string();
   o.timeout = 10s;
   Sipp sipp(o);
   sipp.start();
   ASSERT_TRUE(sipp.waitListening()) << sipp.report();

   RegistrationFixture f;
   // The first argument is the realm, which must match the one in the challenge for the credential
   // to be used.
   f.profile->setDigestCredential("sipp.test", "alice", "secret");
   f.profile->setXContactUriParams({{"a-first", "1"}, {"b-second", "2"}});
   f.profile->setXHeaders({{"X-Account", "one"}, {"X-Other", "two"}});
   f.profile->setDefaultRegistrationTime(3600);
   f.startRegistration(sipp.localPort());

   ASSERT_TRUE(waitEvents(f, 1)) << eventText(f) << sipp.report();
   EXPECT_EQ(f.handler.events[0], "success 200");
   EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::Registered);

   // Time has to move before the wait, or the refresh would not be sent and no second event would
   // come.
   f.advance(15); // 20 - max(5, 2): the refresh is due
   ASSERT_TRUE(waitEvents(f, 2)) << eventText(f) << sipp.report();
   EXPECT_EQ(f.handler.events[1], "failure 503") << "423 is handled without a report";
   EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::RetryRefreshing);
   // Starting from the 3600 set above, 3700 shows that the interval was raised after the 423 and
   // kept through the 503.
   EXPECT_EQ(f.handler.handle->getExpires(), 3700u);

   f.advance(5); // Retry-After
   ASSERT_TRUE(waitEvents(f, 3)) << eventText(f) << sipp.report();
   EXPECT_EQ(f.handler.events[2], "success 200");

   f.handler.handle->end();
   ASSERT_TRUE(waitEvents(f, 4)) << eventText(f) << sipp.report();
   EXPECT_EQ(f.handler.events[3], "removed 200");
   EXPECT_EQ(sipp.wait(), 0) << sipp.report();
   // The sets are still being torn down when "removed 200" arrives, so processing goes on until
   // they are gone and only then are the other counts read.
   ASSERT_TRUE(f.processUntil([&] { return f.dum->appDialogSetCount() == 0; }));
   EXPECT_EQ(f.dum->dialogSetCount(), 0u);
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

class RegistrationAgainstKamailio : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         // Skipping in SetUp() also keeps the test body from running, so the null `kamailio` is
         // not touched there.
         if (!Kamailio::binary()) GTEST_SKIP() << Kamailio::kMissing;
         KamailioOptions o;
         o.users = {{"alice", "secret"}};
         kamailio = std::make_unique<Kamailio>(o);
         kamailio->start();
      }

      // Needs a started server, as the port is asked from it on each call.
      NameAddr aor() const
      {
         return NameAddr(Data("sip:alice@127.0.0.1:" + std::to_string(kamailio->port())));
      }

      std::unique_ptr<Kamailio> kamailio;
};

TEST_F(RegistrationAgainstKamailio, DigestSuccessAndWrongPassword)
{
   struct Row
   {
         const char* password;
         const char* event;
   };
   // Both rows use the same server, but each gets a new fixture, so no credential or event carries
   // over from the first row.
   for (const Row& row : {Row{"secret", "success 200"}, Row{"wrong", "failure 403"}})
   {
      SCOPED_TRACE(row.password);
      RegistrationFixture f;
      f.profile->setDigestCredential(Data(kamailio->realm()), "alice", row.password);
      f.dum->send(f.dum->makeRegistration(aor(), f.profile));
      ASSERT_TRUE(waitEvents(f, 1)) << eventText(f) << kamailio->log();
      EXPECT_EQ(f.handler.events[0], row.event);
      // A granted registration lives until it is ended, while a refused one may leave no valid
      // handle. Both must come down to zero dialog sets.
      if (f.handler.handle.isValid()) f.handler.handle->end();
      f.processUntil([&] { return f.dum->dialogSetCount() == 0; });
      EXPECT_EQ(f.dum->dialogSetCount(), 0u) << eventText(f);
   }
}

TEST_F(RegistrationAgainstKamailio, RegistrarRestartIsRetriedThenSucceeds)
{
   RegistrationFixture f;
   f.profile->setDigestCredential(Data(kamailio->realm()), "alice", "secret");
   f.profile->setDefaultRegistrationRetryTime(30);
   f.dum->send(f.dum->makeRegistration(aor(), f.profile));
   ASSERT_TRUE(waitEvents(f, 1)) << eventText(f) << kamailio->log();
   ASSERT_EQ(f.handler.events[0], "success 200");

   kamailio->stop();
   f.handler.handle->requestRefresh();
   // No answer: the transaction times out (or the port is refused).
   for (int i = 0; i < 40 && f.handler.events.size() < 3; ++i)
   {
      f.advance(1);
      f.pump(20);
   }
   ASSERT_GE(f.handler.events.size(), 3u) << eventText(f);
   // 408 stands for no answer in time, 503 for a refused port; which one comes depends on the
   // system.
   EXPECT_TRUE(f.handler.events[1] == "retry 408" || f.handler.events[1] == "retry 503") << eventText(f);
   // Only the word is compared, its seven letters, because the code after it varies in the same
   // way.
   EXPECT_EQ(f.handler.events[2].substr(0, 7), "failure");
   EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::RetryRefreshing);

   // The registration still targets the address read before the stop, so the success below relies
   // on the server coming back on the same port.
   kamailio->start();
   // Matches the retry time of 30 set at the top, which makes the next attempt due.
   f.advance(30);
   ASSERT_TRUE(waitEvents(f, 4)) << eventText(f) << kamailio->log();
   EXPECT_EQ(f.handler.events[3], "success 200");
}

} // namespace
