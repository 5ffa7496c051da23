#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/FdPollGrp.hxx"

namespace resip
{

// An eventfd in a poll group: interrupt() (from any thread) makes the
// group's current or next waitAndProcess() return at once. Wake-ups that
// pile up before the wait are read as one.
class EventThreadInterruptor : public AsyncProcessHandler
{
   public:
      // Throws std::system_error when the eventfd cannot be made or added.
      explicit EventThreadInterruptor(FdPollGrp& pollGrp);
      ~EventThreadInterruptor() override;
      EventThreadInterruptor(const EventThreadInterruptor&) = delete;
      EventThreadInterruptor& operator=(const EventThreadInterruptor&) = delete;

      void interrupt();
      void handleProcessNotification() override { interrupt(); }

   private:
      void drain();

      FdPollGrp& mPollGrp;
      int mFd;
      FdPollItemHandle mHandle;
};

} // namespace resip
