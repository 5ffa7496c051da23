#pragma once

#include "resip/rutil/Data.hxx"

#include <iosfwd>
#include <memory>

namespace resip
{

class TransactionUser;

// Base of everything that travels through the stack's queues. Messages move
// between threads as std::unique_ptr and are used by one thread at a time.
class Message
{
   public:
      virtual ~Message() = default;

      virtual std::unique_ptr<Message> clone() const = 0;
      // The full text (a SIP message's wire form).
      virtual std::ostream& encode(std::ostream& os) const = 0;
      // One line, no CR or LF.
      virtual std::ostream& encodeBrief(std::ostream& os) const = 0;
      Data brief() const;

      // The transaction user the message is destined for (null: none).
      TransactionUser* getTransactionUser() const { return mTu; }
      void setTransactionUser(TransactionUser* tu) { mTu = tu; }
      bool hasTransactionUser() const { return mTu != nullptr; }

   protected:
      Message() = default;
      Message(const Message&) = default;
      Message& operator=(const Message&) = default;

   private:
      TransactionUser* mTu = nullptr;
};

// Writes the brief form.
std::ostream& operator<<(std::ostream& os, const Message& msg);

// A message the transaction layer routes by transaction id.
class TransactionMessage : public Message
{
   public:
      virtual Data getTransactionId() const = 0;
      virtual bool isClientTransaction() const = 0;

   protected:
      TransactionMessage() = default;
      TransactionMessage(const TransactionMessage&) = default;
      TransactionMessage& operator=(const TransactionMessage&) = default;
};

// A message for transaction users (timers, commands ...).
class ApplicationMessage : public Message
{
   protected:
      ApplicationMessage() = default;
      ApplicationMessage(const ApplicationMessage&) = default;
      ApplicationMessage& operator=(const ApplicationMessage&) = default;
};

} // namespace resip
