#include "resip/dum/TransportCompletionCmds.hxx"

#include "resip/dum/DialogUsageManager.hxx"

namespace resip
{

TransportCompletionCmd::TransportCompletionCmd(DialogUsageManager& dum, unsigned int transportKey)
   : mDum(dum), mTransportKey(transportKey)
{
   // The stack delivers a completion to its transaction user: this DUM.
   setTransactionUser(&dum);
}

} // namespace resip
