#pragma once

#include "resip/dum/DumCommand.hxx"

#include <memory>
#include <ostream>

namespace resip
{

class DialogUsageManager;

// Completions of SipStack::closeTcpConnTransport and removeTransport: handed
// to the stack with the request, they come back through the DUM's queue once
// the stack thread is done. Their own executeCommand does nothing; the call
// layer's subclasses do the work. Both write an empty brief.
class TransportCompletionCmd : public DumCommand
{
   public:
      TransportCompletionCmd(DialogUsageManager& dum, unsigned int transportKey);

      void executeCommand() override {}
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return os; }
      std::ostream& encodeBrief(std::ostream& os) const override { return os; }

      DialogUsageManager& getDum() const { return mDum; }
      unsigned int getTransportKey() const { return mTransportKey; }

   private:
      DialogUsageManager& mDum;
      unsigned int mTransportKey;
};

class CloseTcpConnTransportCmd : public TransportCompletionCmd
{
   public:
      using TransportCompletionCmd::TransportCompletionCmd;
};

class RemoveTransportCmd : public TransportCompletionCmd
{
   public:
      using TransportCompletionCmd::TransportCompletionCmd;
};

} // namespace resip
