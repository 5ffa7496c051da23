#pragma once

#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionUser.hxx"

#include <chrono>
#include <memory>
#include <vector>

namespace resip::test
{

// A TU whose queue the test reads directly.
class RecordingTransactionUser : public TransactionUser
{
   public:
      const Data& name() const override
      {
         static const Data n("recording-tu");
         return n;
      }

      // Everything queued so far.
      std::vector<std::unique_ptr<Message>> drain()
      {
         std::vector<std::unique_ptr<Message>> out;
         while (auto m = mFifo.getNext(0)) out.push_back(std::move(m));
         return out;
      }

      // The SIP messages queued so far (others are dropped).
      std::vector<std::unique_ptr<SipMessage>> drainSip()
      {
         std::vector<std::unique_ptr<SipMessage>> out;
         for (auto& m : drain())
         {
            if (auto* sip = dynamic_cast<SipMessage*>(m.get()))
            {
               m.release();
               out.emplace_back(sip);
            }
         }
         return out;
      }

      // Waits up to `ms` for one message.
      std::unique_ptr<Message> next(int ms) { return mFifo.getNext(ms); }

      // Waits up to `ms` for a message of type T, dropping others; null at
      // the watchdog.
      template <class T> std::unique_ptr<T> waitFor(int ms = 5000)
      {
         const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < end)
         {
            auto m = next(50);
            if (auto* t = dynamic_cast<T*>(m.get()))
            {
               m.release();
               return std::unique_ptr<T>(t);
            }
         }
         return nullptr;
      }
};

} // namespace resip::test
