#pragma once

#include "resip/stack/Message.hxx"

namespace resip
{

// Tells a transaction user that the stack has let it go
// (requestTransactionUserShutdown is done): no message reaches it after this.
class TransactionUserMessage : public ApplicationMessage
{
   public:
      enum Type
      {
         TransactionUserRemoved
      };

      explicit TransactionUserMessage(Type type, TransactionUser* tu);

      Type type() const { return mType; }

      std::unique_ptr<Message> clone() const override;
      std::ostream& encode(std::ostream& os) const override;
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      Type mType;
};

} // namespace resip
