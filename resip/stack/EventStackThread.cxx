/*
 * Alternates between waiting for events and processing the stack, on its own thread, until
 * shutdown is requested.
 */
#include "resip/stack/EventStackThread.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipStack.hxx"

#include <exception>

namespace resip
{

EventStackThread::EventStackThread(SipStack& stack, EventThreadInterruptor& interruptor, FdPollGrp& pollGrp)
   : ThreadIf("orvn-stack"), mStack(stack), mInterruptor(interruptor), mPollGrp(pollGrp)
{
}

EventStackThread::~EventStackThread()
{
   // The loop reads this object's members, so it is told to stop and then joined before they go
   // away.
   shutdown();
   join();
}

void EventStackThread::shutdown()
{
   ThreadIf::shutdown();
   // Comes after the flag is set, so that the woken loop finds isShutdown() true.
   mInterruptor.interrupt();
}

void EventStackThread::thread()
{
   while (!isShutdown())
   {
      try
      {
         mPollGrp.waitAndProcess(mStack.getTimeTillNextProcessMS());
         if (isShutdown()) break;
         mStack.process();
      }
      catch (const std::exception& e)
      {
         // Input never ends the loop; a fault is logged and the next round runs.
         StackLog(LogLevel::Error, "stack thread: " << e.what());
      }
   }
}

} // namespace resip
