#include "resip/rutil/ThreadIf.hxx"

#include "resip/rutil/Log.hxx"
#include "platform/LibraryThread.h"

#include <chrono>
#include <exception>
#include <string>

namespace resip
{

ThreadIf::ThreadIf(Data name) : mName(std::move(name))
{
}

ThreadIf::~ThreadIf()
{
   ThreadIf::shutdown();
   join();
}

void ThreadIf::run()
{
   if (mThread.joinable()) return;
   mThread = std::thread(&ThreadIf::trampoline, this);
}

void ThreadIf::shutdown()
{
   {
      std::lock_guard<std::mutex> lock(mMutex);
      mShutdown.store(true, std::memory_order_release);
   }
   mCondition.notify_all();
}

void ThreadIf::join()
{
   if (!mThread.joinable()) return;
   if (mThread.get_id() == std::this_thread::get_id())
   {
      StackLog(LogLevel::Error, "thread " << mName << " cannot join itself");
      return;
   }
   mThread.join();
}

bool ThreadIf::waitForShutdown(int ms) const
{
   std::unique_lock<std::mutex> lock(mMutex);
   mCondition.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return isShutdown(); });
   return isShutdown();
}

void ThreadIf::trampoline()
{
   // Named, SIGPIPE blocked (a write to a reset connection must fail with
   // EPIPE, not kill the host; only this thread's mask changes) and an
   // alternate signal stack so a crash dump still works after a stack
   // overflow here.
   Orvane::prepareLibraryThread(mName.c_str());

   try
   {
      thread();
   }
   catch (const std::exception& e)
   {
      StackLog(LogLevel::Error, "thread " << mName << " ended by exception: " << e.what());
   }
   catch (...)
   {
      StackLog(LogLevel::Error, "thread " << mName << " ended by an unknown exception");
   }
}

} // namespace resip
