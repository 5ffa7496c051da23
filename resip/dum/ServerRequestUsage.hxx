#pragma once

#include "resip/dum/BaseUsage.hxx"

#include <cstdint>
#include <memory>

namespace resip
{

class SipMessage;
class UserProfile;

// One non-INVITE request received outside a dialog that the application
// answers (out-of-dialog requests, pager messages). The usage goes once the
// final answer is sent, or silently after 64 x T1 without one (the peer has
// given up by then).
class ServerRequestUsage : public NonDialogUsage
{
   public:
      static constexpr std::uint64_t UnansweredMs = 64 * 500;

      ~ServerRequestUsage() override;

      // The answer, to be passed to send().
      std::shared_ptr<SipMessage> accept(int code = 200);
      std::shared_ptr<SipMessage> reject(int code);
      void send(std::shared_ptr<SipMessage> response);
      // Unanswered: 480; then the usage goes.
      void end() override;

      std::shared_ptr<UserProfile> getUserProfile();
      const SipMessage& getRequest() const { return *mRequest; }
      // Its dialog or dialog set is going: done, without any report.
      void forget();

      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;

   protected:
      // `request` carries our To tag already.
      ServerRequestUsage(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request);

      std::shared_ptr<SipMessage> mRequest;
      bool mAnswered = false;
      bool mDetached = false;
};

} // namespace resip
