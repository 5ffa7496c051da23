#include "resip/rutil/Fifo.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using resip::Fifo;

namespace
{

constexpr int Watchdog = 5000;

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
   EXPECT_EQ(fifo.add(nullptr), 3u) << "a null item is not queued";
   EXPECT_EQ(fifo.size(), 3u);
   EXPECT_TRUE(fifo.messageAvailable());
   std::vector<int> out;
   while (auto item = fifo.getNext(0)) out.push_back(*item);
   EXPECT_EQ(out, (std::vector<int>{3, 1, 2}));
   EXPECT_EQ(fifo.getNext(10), nullptr) << "an empty wait ends at its limit";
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
      fifo.add(std::make_unique<Counted>(3, &live));
      EXPECT_EQ(live, 1);
   }
   EXPECT_EQ(live, 0);
}

TEST(Fifo, WaitingConsumerWakesForAnItemFromAnotherThread)
{
   Fifo<int> fifo;
   std::thread producer([&fifo] { fifo.add(std::make_unique<int>(7)); });
   auto item = fifo.getNext(Watchdog);
   producer.join();
   ASSERT_NE(item, nullptr);
   EXPECT_EQ(*item, 7);
}

TEST(Fifo, ManyProducersKeepTheirOwnOrder)
{
   constexpr int Producers = 4;
   constexpr int PerProducer = 2000;
   Fifo<std::pair<int, int>> fifo;
   std::vector<std::thread> producers;
   for (int p = 0; p < Producers; ++p)
   {
      producers.emplace_back([&fifo, p] {
         for (int i = 0; i < PerProducer; ++i) fifo.add(std::make_unique<std::pair<int, int>>(p, i));
      });
   }
   std::vector<int> next(Producers, 0);
   int received = 0;
   while (received < Producers * PerProducer)
   {
      auto item = fifo.getNext(Watchdog);
      ASSERT_NE(item, nullptr) << "watchdog after " << received << " items";
      EXPECT_EQ(item->second, next[item->first]) << "producer " << item->first;
      next[item->first] = item->second + 1;
      ++received;
   }
   for (auto& t : producers) t.join();
   EXPECT_FALSE(fifo.messageAvailable());
}

} // namespace
