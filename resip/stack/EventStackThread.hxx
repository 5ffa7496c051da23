#pragma once

#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/ThreadIf.hxx"

namespace resip
{

class SipStack;

// The stack thread ("orvn-stack"): sleeps in the poll group (sockets, the
// interruptor, DNS) until the stack's nearest timer, then runs one
// SipStack::process() round. `pollGrp` and `interruptor` are the ones the
// stack was built with.
class EventStackThread : public ThreadIf
{
   public:
      EventStackThread(SipStack& stack, EventThreadInterruptor& interruptor, FdPollGrp& pollGrp);
      ~EventStackThread() override;

      // Also wakes the poll wait.
      void shutdown() override;

   protected:
      void thread() override;

   private:
      SipStack& mStack;
      EventThreadInterruptor& mInterruptor;
      FdPollGrp& mPollGrp;
};

} // namespace resip
