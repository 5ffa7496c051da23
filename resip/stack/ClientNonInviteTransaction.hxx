#pragma once

#include "resip/stack/TransactionState.hxx"

namespace resip
{

// RFC 3261 17.1.2: Trying, Proceeding, Completed. Timer E retransmits on
// unreliable transports (T1 doubling up to T2, then T2 once a provisional
// came), Timer F gives the TU a 408, Timer K absorbs response
// retransmissions.
class ClientNonInviteTransaction : public TransactionState
{
   public:
      ClientNonInviteTransaction(TransactionController& controller, TransactionUser* tu);

      // Sends the request; a CANCEL goes to its INVITE's target.
      void start(std::unique_ptr<SipMessage> request, const std::optional<Tuple>& fixedTarget = std::nullopt);
      void onResponse(std::unique_ptr<SipMessage> response);
      void onTimer(TransactionTimer::Type type) override;
      void onTransportFailure(TransportFailure::Reason reason) override;

   private:
      void armTimers() override;
};

} // namespace resip
