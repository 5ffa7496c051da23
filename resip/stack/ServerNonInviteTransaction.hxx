#pragma once

#include "resip/stack/TransactionState.hxx"

namespace resip
{

// RFC 3261 17.2.2: Trying, Proceeding, Completed. Retransmitted requests are
// absorbed while Trying and answered with the last response after that;
// Timer J keeps the final response for retransmissions on unreliable
// transports. A request the TU leaves unanswered for 64*T1 is dropped
// without a response: the client has given up by then (Timer F).
class ServerNonInviteTransaction : public TransactionState
{
   public:
      ServerNonInviteTransaction(TransactionController& controller, TransactionUser* tu);

      // `toTu` false: the stack answers the request itself (CANCEL).
      void start(std::unique_ptr<SipMessage> request, bool toTu);
      void onRequestRetransmission();
      void onTuResponse(SipMessage& response);
      void onTimer(TransactionTimer::Type type) override;
      void onTransportFailure(TransportFailure::Reason reason) override;
};

} // namespace resip
