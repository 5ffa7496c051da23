#pragma once

#include "resip/stack/Message.hxx"

#include <cstdint>

namespace resip
{

// A transport could not deliver what a transaction gave it. Posted to the
// transaction controller's queue (also from the stack thread itself, so a
// transaction is never re-entered from inside its own send).
class TransportFailure : public TransactionMessage
{
   public:
      // Stream transports add their own (connection refused, handshake ...).
      enum Reason
      {
         Failure,       // the socket refused the message
         NoSocket,      // out of descriptors for a new connection
         BindError,     // the source address of a new connection
         ConnectError,  // connect() refused at once
         ConnectionLost // the connection closed before the bytes went out
      };

      TransportFailure(std::uint64_t transactionSerial, Reason reason)
         : mSerial(transactionSerial), mReason(reason)
      {
      }

      // The controller's number of the transaction (0: stateless, ignored).
      std::uint64_t getTransactionSerial() const { return mSerial; }
      Reason getReason() const { return mReason; }

      Data getTransactionId() const override { return Data::Empty; }
      bool isClientTransaction() const override { return true; }
      std::unique_ptr<Message> clone() const override;
      std::ostream& encode(std::ostream& os) const override;
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      std::uint64_t mSerial;
      Reason mReason;
};

} // namespace resip
