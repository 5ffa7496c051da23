#pragma once

#include "resip/stack/Message.hxx"

namespace resip
{

// A transport's socket keeps failing to receive (the same error several
// times). The stack forwards it to every transaction user.
class ConnectionCorrupted : public TransactionMessage
{
   public:
      explicit ConnectionCorrupted(unsigned int transportKey) : mTransportKey(transportKey) {}

      unsigned int getTransportKey() const { return mTransportKey; }

      Data getTransactionId() const override { return Data::Empty; }
      bool isClientTransaction() const override { return false; }
      std::unique_ptr<Message> clone() const override;
      std::ostream& encode(std::ostream& os) const override;
      // "ConnectionCorrupted key:51"
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      unsigned int mTransportKey;
};

} // namespace resip
