#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/LockedTimerQueue.hxx"
#include "resip/rutil/Timer.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using resip::GenericTimerQueue;
using resip::LockedTimerQueue;

namespace
{

struct FakeClock
{
      std::uint64_t now = 1000;
      auto fn()
      {
         return [this] { return now; };
      }
};

TEST(GenericTimerQueue, TakesValuesOutByDueTimeThenByInsertion)
{
   struct Add
   {
         std::uint64_t delay;
         std::string name;
   };
   struct Step
   {
         std::uint64_t advanceTo;
         std::vector<std::string> expected;
         std::optional<std::uint64_t> nextAfter;
   };
   const std::vector<Add> adds = {{30, "a"}, {10, "b"}, {30, "c"}, {0, "d"}, {10, "e"}, {30, "f"}};
   const std::vector<Step> steps = {
      {1000, {"d"}, 10},
      {1009, {}, 1},
      {1010, {"b", "e"}, 20},
      {1045, {"a", "c", "f"}, std::nullopt},
   };

   FakeClock clock;
   GenericTimerQueue<std::string> q(clock.fn());
   EXPECT_EQ(q.msTillNextTimer(), std::nullopt);
   for (const auto& a : adds) q.add(a.delay, a.name);
   EXPECT_EQ(q.msTillNextTimer(), 0u);
   for (const auto& s : steps)
   {
      clock.now = s.advanceTo;
      EXPECT_EQ(q.popExpired(), s.expected) << "at " << s.advanceTo;
      EXPECT_EQ(q.msTillNextTimer(), s.nextAfter) << "at " << s.advanceTo;
   }
   EXPECT_TRUE(q.empty());
}

TEST(GenericTimerQueue, CancelRemovesOnlyPendingValues)
{
   FakeClock clock;
   GenericTimerQueue<int> q(clock.fn());
   const auto first = q.add(5, 1);
   const auto second = q.add(5, 2);
   const auto third = q.addAt(1002, 3);
   EXPECT_TRUE(q.cancel(second));
   EXPECT_FALSE(q.cancel(second)) << "twice";
   EXPECT_FALSE(q.cancel(12345)) << "unknown";
   EXPECT_EQ(q.msTillNextTimer(), 2u);
   clock.now = 1010;
   EXPECT_EQ(q.popExpired(), (std::vector<int>{3, 1}));
   EXPECT_FALSE(q.cancel(first)) << "already taken out";
   EXPECT_FALSE(q.cancel(third));
   EXPECT_EQ(q.size(), 0u);
}

TEST(GenericTimerQueue, ValueAddedWhileHandlingWaitsForTheNextRound)
{
   FakeClock clock;
   GenericTimerQueue<std::unique_ptr<int>> q(clock.fn());
   q.add(0, std::make_unique<int>(1));
   auto due = q.popExpired();
   ASSERT_EQ(due.size(), 1u);
   q.add(0, std::make_unique<int>(2)); // a handler re-arming at once
   EXPECT_EQ(q.size(), 1u);
   auto again = q.popExpired();
   ASSERT_EQ(again.size(), 1u);
   EXPECT_EQ(*again[0], 2);
}

TEST(GenericTimerQueue, HugeDelaySaturatesInsteadOfWrapping)
{
   FakeClock clock;
   GenericTimerQueue<int> q(clock.fn());
   q.add(std::numeric_limits<std::uint64_t>::max(), 1);
   clock.now = std::numeric_limits<std::uint64_t>::max() - 1;
   EXPECT_TRUE(q.popExpired().empty());
   EXPECT_EQ(q.msTillNextTimer(), 1u);
   EXPECT_EQ(q.takeAll(), (std::vector<int>{1}));
}

TEST(GenericTimerQueue, DefaultClockIsMonotonicMilliseconds)
{
   GenericTimerQueue<int> q;
   const auto before = resip::Timer::getTimeMs();
   q.add(60000, 1);
   const auto left = q.msTillNextTimer();
   ASSERT_TRUE(left.has_value());
   EXPECT_LE(*left, 60000u);
   EXPECT_GE(*left + (resip::Timer::getTimeMs() - before), 60000u - 1);
   EXPECT_GT(resip::Timer::getTimeMicroSec(), 1600000000000000u) << "wall clock, microseconds";
}

class CountingWake : public resip::AsyncProcessHandler
{
   public:
      void handleProcessNotification() override { ++count; }
      std::atomic<int> count{0};
};

TEST(LockedTimerQueue, EveryAdditionWakesTheSleeper)
{
   CountingWake wake;
   FakeClock clock;
   LockedTimerQueue<int> q(&wake, clock.fn());
   q.add(10, 1);
   const auto id = q.add(20, 2);
   EXPECT_EQ(wake.count, 2);
   EXPECT_TRUE(q.cancel(id));
   EXPECT_EQ(wake.count, 2) << "cancel needs no wake-up";
   EXPECT_EQ(q.msTillNextTimer(), 10u);
}

TEST(LockedTimerQueue, ThreadsAddWhileOneThreadDrains)
{
   constexpr int Threads = 4;
   constexpr int PerThread = 500;
   CountingWake wake;
   std::atomic<std::uint64_t> now{0};
   LockedTimerQueue<std::pair<int, int>> q(&wake, [&now] { return now.load(); });
   std::vector<std::thread> adders;
   for (int t = 0; t < Threads; ++t)
   {
      adders.emplace_back([&q, t] {
         for (int i = 0; i < PerThread; ++i) q.add(0, {t, i});
      });
   }
   std::vector<int> next(Threads, 0);
   int received = 0;
   const auto deadline = resip::Timer::getTimeMs() + 5000;
   while (received < Threads * PerThread && resip::Timer::getTimeMs() < deadline)
   {
      for (const auto& [t, i] : q.popExpired())
      {
         EXPECT_EQ(i, next[t]) << "equal due times keep insertion order";
         next[t] = i + 1;
         ++received;
      }
      std::this_thread::yield();
   }
   for (auto& a : adders) a.join();
   EXPECT_EQ(received, Threads * PerThread);
   EXPECT_EQ(wake.count, Threads * PerThread);
}

} // namespace
