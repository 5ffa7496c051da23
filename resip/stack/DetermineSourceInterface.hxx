#pragma once

#include "resip/stack/DnsHandler.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/SourceInterfaceQuery.hxx"

#include <memory>

namespace resip
{

class DnsResult;
class SipMessage;
class TransactionController;

// Finds the local address the stack sends from towards a query's target.
// Queued on the controller; the first run resolves the target (a numeric
// host answers at once), each DNS progress queues it again, and each run
// asks the transport selector about every available target in turn. The
// first answer completes the query; with no target left, the query is
// dropped without an answer.
class DetermineSourceInterface : public TransactionMessage, private DnsHandler
{
   public:
      DetermineSourceInterface(TransactionController& controller, std::unique_ptr<SourceInterfaceQuery> query);
      ~DetermineSourceInterface() override;

      // Stack thread. True when done (the controller may delete it); false
      // while DNS is pending (the controller keeps it until handle()).
      bool run();

      Data getTransactionId() const override { return Data::Empty; }
      bool isClientTransaction() const override { return false; }
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      void handle(DnsResult* result) override;

      TransactionController& mController;
      std::unique_ptr<SourceInterfaceQuery> mQuery;
      std::unique_ptr<SipMessage> mRequest;
      std::unique_ptr<DnsResult> mDns;
};

} // namespace resip
