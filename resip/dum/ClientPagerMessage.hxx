#pragma once

#include "resip/dum/BaseUsage.hxx"
#include "resip/dum/EncryptionLevel.hxx"

#include <cstdint>
#include <deque>
#include <memory>

namespace resip
{

class Contents;
class SipMessage;

// MESSAGEs (RFC 3428) to one target outside any dialog. page() queues a
// body; one MESSAGE is out at a time, each with the next CSeq of the same
// Call-ID. Its final answer (after any digest round) raises onSuccess, or
// onFailure with the unsent body; then the next one leaves.
class ClientPagerMessage : public NonDialogUsage
{
   public:
      ClientPagerMessage(DialogUsageManager& dum, DialogSet& dialogSet, std::shared_ptr<SipMessage> request);
      ~ClientPagerMessage() override;

      ClientPagerMessageHandle getHandle();
      // The template of every MESSAGE: headers added here go on the next
      // ones sent.
      SipMessage& getMessageRequest() { return *mTemplate; }
      // Only EncryptionLevel::None: others throw UsageUseException.
      void page(std::unique_ptr<Contents> contents, EncryptionLevel level = EncryptionLevel::None);
      // Drops what is queued; the usage goes.
      void end() override;
      std::size_t msgQueued() const { return mQueue.size(); }
      // Its dialog or dialog set is going: done, without any report.
      void forget();

      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;
      SipMessage* requestForAuth(const SipMessage& response) override;
      void resendAfterAuth(SipMessage& request) override;

   private:
      void sendNext();

      std::shared_ptr<SipMessage> mTemplate;
      std::unique_ptr<SipMessage> mOutstanding;
      std::deque<std::unique_ptr<Contents>> mQueue; // front: the body of mOutstanding
      std::uint32_t mNextCSeq;
      bool mEnded = false;
};

} // namespace resip
