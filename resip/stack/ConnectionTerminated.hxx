#pragma once

#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Message.hxx"

#include <memory>
#include <ostream>

namespace resip
{

// A stream connection (a flow) closed. The stack forwards it to every
// transaction user; the DUM hands it to its termination listeners.
class ConnectionTerminated : public TransactionMessage
{
   public:
      explicit ConnectionTerminated(const Tuple& flow) : mFlow(flow) {}

      const Tuple& getFlow() const { return mFlow; }
      unsigned int getTransportKey() const { return mFlow.getTransportKey(); }

      Data getTransactionId() const override { return Data::Empty; }
      bool isClientTransaction() const override { return false; }
      std::unique_ptr<Message> clone() const override { return std::make_unique<ConnectionTerminated>(*this); }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      // "ConnectionTerminated key:3 flow:12"
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         return os << "ConnectionTerminated key:" << mFlow.getTransportKey() << " flow:" << mFlow.getFlowKey();
      }

   private:
      Tuple mFlow;
};

} // namespace resip
