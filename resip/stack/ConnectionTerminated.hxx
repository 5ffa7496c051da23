#pragma once

#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Message.hxx"

namespace resip
{

// A stream connection closed (by either side, an error, a limit or a
// transport removal). The stack forwards it to every transaction user; the
// tuple names the flow (transport key and flow key) so registrations bound
// to it can notice.
class ConnectionTerminated : public TransactionMessage
{
   public:
      explicit ConnectionTerminated(const Tuple& flow) : mFlow(flow) {}

      const Tuple& getFlow() const { return mFlow; }
      unsigned int getTransportKey() const { return mFlow.getTransportKey(); }

      Data getTransactionId() const override { return Data::Empty; }
      bool isClientTransaction() const override { return false; }
      std::unique_ptr<Message> clone() const override;
      std::ostream& encode(std::ostream& os) const override;
      // "ConnectionTerminated [TCP 127.0.0.1:5060 key=1 flow=7]"
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      Tuple mFlow;
};

} // namespace resip
