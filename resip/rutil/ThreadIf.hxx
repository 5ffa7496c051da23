#pragma once

#include "resip/rutil/Data.hxx"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace resip
{

// Base of the stack's threads. run() starts an operating-system thread named
// `name` (at most 15 characters are kept) with SIGPIPE blocked, which runs
// thread() until it returns. The subclass's loop polls isShutdown() or
// sleeps in waitForShutdown().
//
// A subclass calls shutdown() and join() in its own destructor: by the time
// this base destructor runs, thread() would call into a destroyed object.
// The base destructor still joins as the last guard, so no thread outlives
// its object.
class ThreadIf
{
   public:
      explicit ThreadIf(Data name = "orvn-resip");
      virtual ~ThreadIf();
      ThreadIf(const ThreadIf&) = delete;
      ThreadIf& operator=(const ThreadIf&) = delete;

      // Starts the thread; does nothing while one is started and not joined.
      // Throws std::system_error when the system refuses a thread.
      void run();
      // Asks thread() to return and wakes waitForShutdown(). Overrides also
      // wake whatever else the loop sleeps in, then call this one.
      virtual void shutdown();
      // Waits for thread() to return. Idempotent; refused on the thread itself.
      void join();

      bool isShutdown() const { return mShutdown.load(std::memory_order_acquire); }
      // Sleeps up to `ms` or until shutdown() is called; returns isShutdown().
      bool waitForShutdown(int ms) const;

      const Data& name() const { return mName; }

   protected:
      virtual void thread() = 0;

   private:
      void trampoline();

      const Data mName;
      std::atomic<bool> mShutdown{false};
      mutable std::mutex mMutex;
      mutable std::condition_variable mCondition;
      std::thread mThread;
};

} // namespace resip
