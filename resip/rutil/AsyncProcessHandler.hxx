#pragma once

namespace resip
{

// Told that work was queued for a thread that may be asleep; wakes it.
// Implementations are called from any thread.
class AsyncProcessHandler
{
   public:
      virtual ~AsyncProcessHandler() = default;
      virtual void handleProcessNotification() = 0;
};

} // namespace resip
