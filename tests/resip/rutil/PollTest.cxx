/*
 * Tests a poll group on real socket pairs, and an interruptor that wakes its wait from another
 * thread. Registering a descriptor gives a handle, 0 if refused, which later serves to change or
 * delete the item. waitAndProcess waits up to its limit, runs the handlers of what is ready and
 * tells whether there was something to handle. Sockets are made ready before the wait, so apart
 * from the interruptor case no second thread is needed.
 */
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Timer.hxx"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace resip;

namespace
{

// Limit in milliseconds that is reached when an expected event does not come, so the test fails
// and does not hang.
constexpr int PollWatchdog = 5000;

// Both ends of a stream socket pair, closed at the end.
struct Pair
{
      Pair()
      {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
         a = fds[0];
         b = fds[1];
      }
      ~Pair()
      {
         ::close(a);
         ::close(b);
      }
      int a;
      int b;
};

TEST(FdPollGrp, ReportsReadinessChangesAndStopsAfterDelete)
{
   auto grp = FdPollGrp::create();
   Pair p;
   std::vector<FdPollEventMask> seen;
   const auto h = grp->registerFd(p.a, FPEM_Read, [&seen](FdPollEventMask m) { seen.push_back(m); });
   ASSERT_NE(h, 0u);
   EXPECT_EQ(grp->size(), 1u);
   EXPECT_FALSE(grp->waitAndProcess(0)) << "nothing to read yet";

   ASSERT_EQ(::write(p.b, "x", 1), 1);
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   ASSERT_EQ(seen.size(), 1u);
   EXPECT_EQ(seen[0], FPEM_Read);

   // The new mask replaces the old one. The byte is still unread, so p.a stays readable, yet Write
   // alone must be reported.
   grp->modPollItem(h, FPEM_Write);
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   ASSERT_EQ(seen.size(), 2u);
   EXPECT_EQ(seen[1], FPEM_Write) << "the unread byte is no longer asked for";

   grp->delPollItem(h);
   grp->delPollItem(h); // unknown by now: ignored
   EXPECT_EQ(grp->size(), 0u);
   EXPECT_FALSE(grp->waitAndProcess(0));
   EXPECT_EQ(seen.size(), 2u);
}

TEST(FdPollGrp, SameDescriptorTwiceIsRefused)
{
   auto grp = FdPollGrp::create();
   Pair p;
   EXPECT_NE(grp->registerFd(p.a, FPEM_Read, [](FdPollEventMask) {}), 0u);
   // The refusal must leave the first registration in place, so the size stays at 1.
   EXPECT_EQ(grp->registerFd(p.a, FPEM_Read, [](FdPollEventMask) {}), 0u);
   EXPECT_EQ(grp->size(), 1u);
}

TEST(FdPollGrp, HandlerMayDeleteOtherItemsOfTheSameBatch)
{
   auto grp = FdPollGrp::create();
   Pair p1;
   Pair p2;
   // Declared before the handlers, which capture them by reference: the first handler needs h2,
   // which is not set until the second registration. No wait runs before both are known.
   FdPollItemHandle h1 = 0;
   FdPollItemHandle h2 = 0;
   int ran = 0;
   // Whichever runs first deletes the other, whose event is already fetched.
   h1 = grp->registerFd(p1.a, FPEM_Read, [&](FdPollEventMask) { ++ran; grp->delPollItem(h2); grp->delPollItem(h1); });
   h2 = grp->registerFd(p2.a, FPEM_Read, [&](FdPollEventMask) { ++ran; grp->delPollItem(h1); grp->delPollItem(h2); });
   // Both sockets are readable before the wait, so one round can fetch both events. The handler
   // that runs first deletes the other item and then its own while still running, which leaves ran
   // at 1 and the group empty.
   ASSERT_EQ(::write(p1.b, "x", 1), 1);
   ASSERT_EQ(::write(p2.b, "x", 1), 1);
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   EXPECT_EQ(ran, 1);
   EXPECT_EQ(grp->size(), 0u);
}

TEST(FdPollGrp, HangUpIsReportedAsError)
{
   auto grp = FdPollGrp::create();
   Pair p;
   FdPollEventMask got = 0;
   // Asks for Read alone; the error flag has to arrive without being asked for.
   grp->registerFd(p.a, FPEM_Read, [&got](FdPollEventMask m) { got = m; });
   ::shutdown(p.b, SHUT_RDWR);
   ::shutdown(p.a, SHUT_WR);
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   EXPECT_TRUE(got & FPEM_Error);
}

TEST(FdPollGrp, InterfaceItemsAreCalledToo)
{
   struct Item : FdPollItemIf
   {
         void processPollEvent(FdPollEventMask m) override { mask = m; }
         FdPollEventMask mask = 0;
   } item;
   // Created after item and so destroyed before it, which keeps the group from outliving the
   // handler it points to.
   auto grp = FdPollGrp::create();
   Pair p;
   // The cast picks the overload that takes an interface pointer; a null one is refused with
   // handle 0.
   EXPECT_EQ(grp->registerFd(p.a, FPEM_Read, static_cast<FdPollItemIf*>(nullptr)), 0u);
   grp->registerFd(p.a, FPEM_Write, &item);
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   EXPECT_EQ(item.mask, FPEM_Write);
}

TEST(EventThreadInterruptor, WakesAWaitFromAnotherThread)
{
   auto grp = FdPollGrp::create();
   // Declared after the group so that it is destroyed first, while the group it leaves still
   // exists.
   EventThreadInterruptor interruptor(*grp);
   EXPECT_FALSE(grp->waitAndProcess(0));

   std::atomic<bool> waiting{false};
   std::thread other([&] {
      while (!waiting) std::this_thread::yield();
      interruptor.interrupt();
   });
   // Releases the other thread just before the wait. Its interrupt may come before or during the
   // wait, and must end it in both cases.
   waiting = true;
   const auto start = Timer::getTimeMs();
   EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
   // A wait that ran into its limit would take at least this long, so a shorter time shows that
   // the interrupt ended it.
   EXPECT_LT(Timer::getTimeMs() - start, static_cast<std::uint64_t>(PollWatchdog));
   other.join();
}

TEST(EventThreadInterruptor, PiledUpWakeUpsAreReadAsOne)
{
   auto grp = FdPollGrp::create();
   {
      EventThreadInterruptor interruptor(*grp);
      for (int i = 0; i < 3; ++i) interruptor.interrupt();
      // A fourth wake-up, through the other entry point. The first wait must clear the whole pile,
      // so the second finds nothing.
      interruptor.handleProcessNotification();
      EXPECT_TRUE(grp->waitAndProcess(PollWatchdog));
      EXPECT_FALSE(grp->waitAndProcess(0)) << "drained";
   }
   EXPECT_EQ(grp->size(), 0u) << "the interruptor leaves the group";
}

} // namespace
