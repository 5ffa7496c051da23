// Commands that carry a result: a waiter always gets an answer, also when the
// SIP processing thread never runs the command.
#include "UserAgentFixture.hxx"

#include "recon/ResultCmd.hxx"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace recon;
using namespace recon::test;

namespace
{

class CanAcceptCmd : public ResultCmd<bool>
{
   public:
      explicit CanAcceptCmd(std::function<bool()> body) : ResultCmd<bool>(false), mBody(std::move(body)) {}
      void executeCommand() override { answer(mBody()); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " CanAcceptCmd: "; }

   private:
      std::function<bool()> mBody;
};

} // namespace

TEST(ResultCmd, AnswersWhenItRunsAndTheFallbackOtherwise)
{
   struct Case
   {
         const char* what;
         bool run;
         std::function<bool()> body;
         bool expected;
   };
   for (const Case& c : std::initializer_list<Case>{
           {"ran", true, [] { return true; }, true},
           {"dropped without running", false, [] { return true; }, false},
           {"threw before answering", true, []() -> bool { throw std::runtime_error("broke"); }, false},
        })
   {
      std::future<bool> result;
      {
         CanAcceptCmd cmd(c.body);
         result = cmd.getFuture();
         if (c.run)
         {
            try
            {
               cmd.executeCommand();
            }
            catch (const std::exception&)
            {
            }
         }
      }
      ASSERT_EQ(result.wait_for(Watchdog), std::future_status::ready) << c.what;
      EXPECT_EQ(result.get(), c.expected) << c.what;
   }
}

// A host thread waits on a query posted after the processing thread has
// ended: the queue goes with the user agent and the wait returns.
TEST(ResultCmd, AWaitPostedDuringShutdownReturnsWhenTheUserAgentGoes)
{
   auto ua = std::make_unique<TestUserAgent>(nullptr, loopbackProfile());
   ua->startStackThread();
   ua->shutdown();
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); }));

   auto cmd = std::make_unique<CanAcceptCmd>([] { return true; });
   std::future<bool> result = cmd->getFuture();
   ua->getDialogUsageManager().post(std::move(cmd));
   std::promise<bool> seen;
   std::thread waiter([&] { seen.set_value(result.get()); });

   ua->stopStackThread();
   ua.reset();
   auto answer = seen.get_future();
   ASSERT_EQ(answer.wait_for(Watchdog), std::future_status::ready);
   EXPECT_FALSE(answer.get());
   waiter.join();
}
