#pragma once

namespace resip
{

// Told when the DUM has left the stack and may be deleted.
class DumShutdownHandler
{
   public:
      virtual ~DumShutdownHandler() = default;
      virtual void onDumCanBeDeleted() = 0;
};

} // namespace resip
