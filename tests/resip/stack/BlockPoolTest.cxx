#include "resip/stack/BlockPool.hxx"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using Pool = resip::BlockPool<48>;

// What a thread_local made before the pool's list saw as it ended: thread
// locals end in reverse order, so the list was gone by then.
struct AtExit
{
      std::size_t keptAfterGive = 99;
      std::size_t keptAfterSecondBlock = 99;
};
AtExit seen;

struct Holder
{
      void* block = nullptr;
      ~Holder()
      {
         Pool::give(block);
         seen.keptAfterGive = Pool::kept();
         Pool::give(Pool::take());
         seen.keptAfterSecondBlock = Pool::kept();
      }
};

} // namespace

// A block freed at thread exit after the thread's list was drained goes back
// to the heap instead of onto the ended list (a leak under LeakSanitizer).
TEST(BlockPool, BlockFreedAfterTheThreadsListEndedGoesToTheHeap)
{
   std::thread([] {
      thread_local Holder holder; // made first, so it ends last
      holder.block = Pool::take();
      Pool::give(Pool::take()); // the list exists and keeps one block
      EXPECT_EQ(Pool::kept(), 1u);
   }).join();
   EXPECT_EQ(seen.keptAfterGive, 0u);
   EXPECT_EQ(seen.keptAfterSecondBlock, 0u);
}
