#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/stack/Message.hxx"

#include <memory>

namespace resip
{

class SipMessage;

// A consumer of the stack's messages (the dialog-usage manager). The stack
// thread posts requests, responses, connection messages and due delayed
// messages into its queue; the TU's own thread takes them out.
class TransactionUser
{
   public:
      virtual ~TransactionUser();
      TransactionUser(const TransactionUser&) = delete;
      TransactionUser& operator=(const TransactionUser&) = delete;

      // Any thread. The queue owns the message from here on.
      void post(std::unique_ptr<Message> msg);
      bool messageAvailable() const { return mFifo.messageAvailable(); }

      virtual const Data& name() const = 0;
      // Stack thread: whether a request that starts no known transaction
      // (a new request, an ACK to a 2xx) goes to this TU. The first
      // registered TU that says yes takes it.
      virtual bool isForMe(const SipMessage& request) const;

   protected:
      TransactionUser() = default;

      Fifo<Message> mFifo;
};

} // namespace resip
