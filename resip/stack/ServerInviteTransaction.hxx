#pragma once

#include "resip/stack/TransactionState.hxx"

#include <memory>

namespace resip
{

// RFC 3261 17.2.1 with RFC 6026: Proceeding, Completed, Confirmed, Accepted.
// A 100 Trying goes out at once. A non-2xx final response is retransmitted
// on Timer G (unreliable transports) until the ACK comes or Timer H ends the
// wait; Timer I absorbs ACK retransmissions. After a 2xx the transaction
// absorbs INVITE retransmissions and sends the TU's 2xx retransmissions
// until Timer L. A TU that sends nothing at all for the INVITE within
// Timer C (3 min, after which proxies cancel anyway) is taken as lost: the
// peer gets 408 and the transaction ends like one the TU failed.
class ServerInviteTransaction : public TransactionState
{
   public:
      ServerInviteTransaction(TransactionController& controller, TransactionUser* tu);

      void start(std::unique_ptr<SipMessage> request);
      void onRequestRetransmission();
      void onAck(std::unique_ptr<SipMessage> ack);
      void onTuResponse(SipMessage& response);
      void onTimer(TransactionTimer::Type type) override;
      void onTransportFailure(TransportFailure::Reason reason) override;

      // The To tag of the final response (RFC 2543 ACK matching).
      const Data& finalToTag() const { return mFinalToTag; }

   private:
      Data mFinalToTag;
      // The 100 Trying, kept to become the 408 of a TU that never answers.
      std::unique_ptr<SipMessage> mTrying;
      bool mTuResponded = false;
};

} // namespace resip
