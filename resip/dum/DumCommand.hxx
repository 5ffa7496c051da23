#pragma once

#include "resip/stack/Message.hxx"

namespace resip
{

// Work for the SIP processing thread: posted to the DUM from any thread,
// run once by DialogUsageManager::process(), then deleted.
class DumCommand : public ApplicationMessage
{
   public:
      virtual void executeCommand() = 0;
};

} // namespace resip
