/*
 * Checks the two timer queues, mostly on a clock the tests move by hand, so due times are exact
 * and nothing sleeps. GenericTimerQueue is tried for order, cancelling, id reuse, saturation and
 * changes made by a handler, and is compared with a plain sorted list over many random steps.
 * LockedTimerQueue is then checked for its wake-up on additions, for the next due time after
 * changes, and for additions from several threads. A value leaves a queue by cancel, by popExpired
 * or forEachExpired once due, or by takeAll.
 */
#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/LockedTimerQueue.hxx"
#include "resip/rutil/Timer.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using resip::GenericTimerQueue;
using resip::LockedTimerQueue;

namespace
{

// fn() hands out a function that captures this, so the clock must outlive the queue; the tests
// declare it first.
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
   // From clock 1000, d is due at 1000, b and e at 1010, and a, c and f at 1030. At 1009 one
   // millisecond is left; at 1045 the last three come out together, late but in the order added.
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
   // addAt takes an absolute time: 1002 comes before the 1005 of the two others, so 3 is taken out
   // before 1.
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
   // A unique_ptr cannot be copied, so this compiles only if the queue moves values in and out.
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
   // 1000 plus the largest value would wrap to 999 and be due at once. Saturated, it is due at the
   // maximum, so one millisecond is left at maximum - 1.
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
   // The due time is at least before + 60000, so time left plus time passed cannot fall below
   // 60000; one millisecond of slack is allowed.
   EXPECT_GE(*left + (resip::Timer::getTimeMs() - before), 60000u - 1);
   EXPECT_GT(resip::Timer::getTimeMicroSec(), 1600000000000000u) << "wall clock, microseconds";
}

TEST(GenericTimerQueue, IdOfATakenValueNeverReachesTheValueNowInItsPlace)
{
   FakeClock clock;
   GenericTimerQueue<int> q(clock.fn());
   const auto cancelled = q.add(5, 1);
   ASSERT_TRUE(q.cancel(cancelled));
   const auto fired = q.add(0, 2);
   EXPECT_EQ(q.popExpired(), (std::vector<int>{2}));
   // Both freed places are taken again.
   q.add(7, 3);
   q.add(7, 4);
   // These ids name values already gone; if an id named only a place, the calls would drop 3 or 4.
   EXPECT_FALSE(q.cancel(cancelled));
   EXPECT_FALSE(q.cancel(fired));
   EXPECT_FALSE(q.cancel(0)) << "0 stands for no timer";
   clock.now = 1007;
   EXPECT_EQ(q.popExpired(), (std::vector<int>{3, 4}));
}

// Random adds, cancels and rounds against a plain ordered list: most timers
// are cancelled long before they fall due, as transactions' are.
TEST(GenericTimerQueue, MatchesAPlainListThroughManyCancels)
{
   FakeClock clock;
   GenericTimerQueue<int> q(clock.fn());
   struct Pending
   {
         std::uint64_t due;
         int value;
         GenericTimerQueue<int>::Id id;
   };
   std::vector<Pending> model; // in the order added
   // The fixed seed draws the same sequence in each run, so a failing step can be repeated.
   std::mt19937 random(7);
   int next = 0;
   for (int step = 0; step < 20000; ++step)
   {
      // About 55% adds, 40% cancels and 5% rounds; a cancel drawn on an empty model becomes a
      // round.
      const unsigned r = random() % 100;
      if (r < 55)
      {
         // A quarter of the timers wait 32 s, the rest under 50 ms, while a round moves the clock
         // by at most 39 ms.
         const std::uint64_t delay = random() % 4 == 0 ? 32000 : random() % 50;
         model.push_back({clock.now + delay, next, q.add(delay, next)});
         ++next;
      }
      else if (r < 95 && !model.empty())
      {
         const std::size_t i = random() % model.size();
         ASSERT_TRUE(q.cancel(model[i].id));
         model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
      }
      else
      {
         clock.now += random() % 40;
         std::vector<int> expected;
         // A stable sort keeps values with equal due times in the order added, and later additions
         // go behind them, which is the order the queue has to match.
         std::stable_sort(model.begin(), model.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
         while (!model.empty() && model.front().due <= clock.now)
         {
            expected.push_back(model.front().value);
            model.erase(model.begin());
         }
         ASSERT_EQ(q.popExpired(), expected) << "step " << step;
      }
      ASSERT_EQ(q.size(), model.size());
   }
   std::stable_sort(model.begin(), model.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
   std::vector<int> rest;
   for (const Pending& p : model) rest.push_back(p.value);
   EXPECT_EQ(q.takeAll(), rest);
}

TEST(GenericTimerQueue, HandlerMayCancelAndAddWhileValuesAreTakenOut)
{
   FakeClock clock;
   GenericTimerQueue<int> q(clock.fn());
   q.add(0, 1);
   const auto doomed = q.add(0, 2);
   q.add(0, 3);
   std::vector<int> seen;
   // All three are due at the start. Handling 1 removes 2 before its turn and adds 4, which this
   // walk must not reach although it is due.
   q.forEachExpired([&](int v) {
      seen.push_back(v);
      if (v == 1)
      {
         EXPECT_TRUE(q.cancel(doomed));
         q.add(0, 4); // due already, yet for the next round
      }
   });
   EXPECT_EQ(seen, (std::vector<int>{1, 3}));
   EXPECT_EQ(q.popExpired(), (std::vector<int>{4}));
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

// The drainer reads when the earliest value is due without the lock: every
// change (a cancel, a take, taking all) must move it.
TEST(LockedTimerQueue, NextDueFollowsEveryChange)
{
   FakeClock clock;
   LockedTimerQueue<int> q(nullptr, clock.fn());
   EXPECT_EQ(q.msTillNextTimer(), std::nullopt);
   q.add(10, 1);
   const auto early = q.add(5, 2);
   EXPECT_EQ(q.msTillNextTimer(), 5u);
   EXPECT_TRUE(q.cancel(early));
   EXPECT_EQ(q.msTillNextTimer(), 10u) << "the cancelled one was the earliest";
   clock.now += 9;
   EXPECT_TRUE(q.popExpired().empty());
   clock.now += 1;
   EXPECT_EQ(q.msTillNextTimer(), 0u);
   EXPECT_EQ(q.popExpired(), (std::vector<int>{1}));
   EXPECT_EQ(q.msTillNextTimer(), std::nullopt);
   q.add(3, 3);
   q.add(30, 4);
   // The clock reads 1013: 3 was added at 1010 and is due, while 4 is due at 1040, 27 later.
   clock.now += 3;
   EXPECT_EQ(q.popExpired(), (std::vector<int>{3}));
   EXPECT_EQ(q.msTillNextTimer(), 27u) << "the one left after a take";
   EXPECT_EQ(q.takeAll(), (std::vector<int>{4}));
   EXPECT_EQ(q.msTillNextTimer(), std::nullopt);
   clock.now += 1000;
   EXPECT_TRUE(q.popExpired().empty());
}

TEST(LockedTimerQueue, ThreadsAddWhileOneThreadDrains)
{
   constexpr int Threads = 4;
   constexpr int PerThread = 500;
   CountingWake wake;
   std::atomic<std::uint64_t> now{0};
   // The clock stays at 0, so each value is due at once and order rests on insertion alone.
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
         // Values of different threads may interleave, but those of one thread must arrive as 0,
         // 1, 2 and so on.
         EXPECT_EQ(i, next[t]) << "equal due times keep insertion order";
         next[t] = i + 1;
         ++received;
      }
      std::this_thread::yield();
   }
   // Joined even when the deadline has passed: the threads use q, and destroying a joinable
   // std::thread ends the program.
   for (auto& a : adders) a.join();
   EXPECT_EQ(received, Threads * PerThread);
   EXPECT_EQ(wake.count, Threads * PerThread);
}

} // namespace
