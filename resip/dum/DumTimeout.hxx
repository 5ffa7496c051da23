#pragma once

#include "resip/dum/HandleManager.hxx"
#include "resip/stack/Message.hxx"

#include <cstdint>
#include <ostream>

namespace resip
{

// A timer of a usage, posted with a delay through the stack and delivered
// back on the SIP processing thread. `seq` lets the usage ignore timers it
// has since replaced or cancelled.
class DumTimeout : public ApplicationMessage
{
   public:
      enum Type
      {
         Registration,
         RegistrationRetry,
         KeepAlive,
         // Subscriptions and requests answered by the application.
         SubscriptionRefresh,
         SubscriptionRetry,
         WaitForNotify,
         SubscriptionExpired,
         UnansweredRequest,
         // INVITE sessions and their dialog sets.
         Retransmit200,
         WaitForAck,
         Glare,
         StaleCall,
         Cancelled,
         ForkWindow,
         SessionRefresh,
         SessionExpired
      };

      DumTimeout(Type type, HandleManager::Id target, std::uint64_t seq) : mType(type), mTarget(target), mSeq(seq) {}

      Type type() const { return mType; }
      HandleManager::Id target() const { return mTarget; }
      std::uint64_t seq() const { return mSeq; }

      std::unique_ptr<Message> clone() const override { return std::make_unique<DumTimeout>(*this); }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         return os << "DumTimeout type=" << static_cast<int>(mType) << " target=" << mTarget << " seq=" << mSeq;
      }

   private:
      Type mType;
      HandleManager::Id mTarget;
      std::uint64_t mSeq;
};

} // namespace resip
