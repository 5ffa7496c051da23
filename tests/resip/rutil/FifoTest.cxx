/*
 * Tests a queue that owns its items and passes them from producer threads to a consumer. Items
 * leave in the order they came, except that urgent ones go ahead. Taking an item accepts a wait
 * limit in milliseconds and gives null when nothing came, with 0 meaning no wait. The threaded
 * cases limit their waits, so a lost wake-up shows as a failed check.
 */
#include "resip/rutil/Fifo.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using resip::Fifo;

namespace
{

// Upper limit in milliseconds for a wait; a passing test goes on as soon as its item is there.
constexpr int Watchdog = 5000;

// Keeps an outside counter of living instances, so a test can see when the queue destroys an item.
// The counter may be null.
struct Counted
{
      explicit Counted(int v, std::atomic<int>* alive = nullptr) : value(v), live(alive)
      {
         if (live) ++*live;
      }
      ~Counted()
      {
         if (live) --*live;
      }
      int value;
      std::atomic<int>* live;
};

TEST(Fifo, HandsItemsOutInOrderAndNeverBlocksWhenAskedNotTo)
{
   Fifo<int> fifo;
   EXPECT_EQ(fifo.getNext(0), nullptr);
   EXPECT_FALSE(fifo.messageAvailable());
   for (int v : {3, 1, 2})
   {
      fifo.add(std::make_unique<int>(v));
   }
   // add returns the queue's size afterwards, which stays at 3 here.
   EXPECT_EQ(fifo.add(nullptr), 3u) << "a null item is not queued";
   EXPECT_EQ(fifo.size(), 3u);
   EXPECT_TRUE(fifo.messageAvailable());
   std::vector<int> out;
   while (auto item = fifo.getNext(0)) out.push_back(*item);
   EXPECT_EQ(out, (std::vector<int>{3, 1, 2}));
   EXPECT_EQ(fifo.getNext(10), nullptr) << "an empty wait ends at its limit";
}

// Urgent items overtake the others, keep their own order, and are counted in
// the backlog, whose age is that of the oldest item first in either line.
TEST(Fifo, UrgentItemsGoAheadAndTheBacklogKeepsTheOldestStamp)
{
   Fifo<int> fifo;
   fifo.add(std::make_unique<int>(1), 10);
   fifo.add(std::make_unique<int>(2), 20);
   fifo.add(std::make_unique<int>(3), 30, true);
   EXPECT_EQ(fifo.add(std::make_unique<int>(4), 40, true), 4u);
   auto b = fifo.backlog();
   EXPECT_EQ(b.size, 4u);
   EXPECT_EQ(b.urgent, 2u);
   // The next item out has stamp 30, but the backlog's age comes from the ordinary item stamped 10
   // that is still waiting.
   EXPECT_EQ(b.oldestStamp, 10u);
   std::vector<int> out;
   out.push_back(*fifo.getNext(0));
   // Item 3 is already out. The new urgent item lines up behind 4 but ahead of 1 and 2, giving 3,
   // 4, 5, 1, 2.
   fifo.add(std::make_unique<int>(5), 50, true);
   while (auto item = fifo.getNext(0)) out.push_back(*item);
   EXPECT_EQ(out, (std::vector<int>{3, 4, 5, 1, 2}));

   fifo.add(std::make_unique<int>(6), 5, true);
   fifo.add(std::make_unique<int>(7), 60);
   EXPECT_EQ(fifo.backlog().oldestStamp, 5u) << "an urgent item may be the oldest";
   fifo.clear();
   EXPECT_EQ(fifo.backlog().size, 0u);
   EXPECT_EQ(fifo.getNext(0), nullptr);
}

TEST(Fifo, QueuedItemsDieWithTheFifoOrOnClear)
{
   std::atomic<int> live{0};
   {
      Fifo<Counted> fifo;
      fifo.add(std::make_unique<Counted>(1, &live));
      fifo.add(std::make_unique<Counted>(2, &live));
      fifo.clear();
      EXPECT_EQ(live, 0);
      // Left in the queue on purpose, so that the end of the scope tests the destructor and not
      // clear().
      fifo.add(std::make_unique<Counted>(3, &live));
      EXPECT_EQ(live, 1);
   }
   EXPECT_EQ(live, 0);
}

TEST(Fifo, WaitingConsumerWakesForAnItemFromAnotherThread)
{
   Fifo<int> fifo;
   std::thread producer([&fifo] { fifo.add(std::make_unique<int>(7)); });
   // The item may be added before this wait starts or during it, and both must work.
   auto item = fifo.getNext(Watchdog);
   // Joined before the assertion, which returns on failure: destroying a thread that is still
   // joinable ends the process.
   producer.join();
   ASSERT_NE(item, nullptr);
   EXPECT_EQ(*item, 7);
}

// A consumer that waits, and one that polls without waiting as the stack
// thread does (whose empty check takes no lock).
TEST(Fifo, ManyProducersKeepTheirOwnOrder)
{
   constexpr int Producers = 4;
   constexpr int PerProducer = 2000;
   for (const bool polling : {false, true})
   {
      SCOPED_TRACE(polling ? "polling" : "waiting");
      Fifo<std::pair<int, int>> fifo;
      std::vector<std::thread> producers;
      for (int p = 0; p < Producers; ++p)
      {
         producers.emplace_back([&fifo, p] {
            for (int i = 0; i < PerProducer; ++i) fifo.add(std::make_unique<std::pair<int, int>>(p, i));
         });
      }
      // Holds the sequence number due next from each producer. Items of different producers may
      // interleave freely, but those of one producer must arrive as 0, 1, 2 and so on.
      std::vector<int> next(Producers, 0);
      int received = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Watchdog);
      while (received < Producers * PerProducer && std::chrono::steady_clock::now() < deadline)
      {
         auto item = fifo.getNext(polling ? 0 : Watchdog);
         // When polling, null just means that the queue was empty at that moment, so the loop
         // yields to the producers and tries again until the deadline.
         if (!item)
         {
            std::this_thread::yield();
            continue;
         }
         EXPECT_EQ(item->second, next[item->first]) << "producer " << item->first;
         next[item->first] = item->second + 1;
         ++received;
      }
      for (auto& t : producers) t.join();
      EXPECT_EQ(received, Producers * PerProducer);
      EXPECT_FALSE(fifo.messageAvailable());
      EXPECT_EQ(fifo.size(), 0u);
   }
}

} // namespace
