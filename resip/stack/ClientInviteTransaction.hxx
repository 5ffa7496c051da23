#pragma once

#include "resip/stack/TransactionState.hxx"

namespace resip
{

// RFC 3261 17.1.1 with RFC 6026: Calling, Proceeding, Completed, Accepted.
// Timer A retransmits while Calling on unreliable transports (doubling),
// Timer B gives the TU a 408. A non-2xx final response is ACKed here (and
// again for each retransmission of it until Timer D); a 2xx leads to
// Accepted, where 2xx retransmissions go to the TU, which ACKs them, until
// Timer M.
class ClientInviteTransaction : public TransactionState
{
   public:
      ClientInviteTransaction(TransactionController& controller, TransactionUser* tu);

      void start(std::unique_ptr<SipMessage> request);
      void onResponse(std::unique_ptr<SipMessage> response);
      void onTimer(TransactionTimer::Type type) override;
      void onTransportFailure(TransportFailure::Reason reason) override;

      // RFC 3261 9.1: a CANCEL waits for a provisional response; after a
      // final response it is dropped.
      void cancel(std::unique_ptr<SipMessage> cancel);
      const SipMessage& request() const { return *mRequest; }

   private:
      void armTimers() override;

      std::unique_ptr<SipMessage> mHeldCancel;
};

} // namespace resip
