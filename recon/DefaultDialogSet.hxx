#pragma once

#include "resip/dum/AppDialogSet.hxx"

namespace recon
{

class UserAgent;

// The application dialog set of every incoming request other than INVITE:
// answers with the account the request is for.
class DefaultDialogSet : public resip::AppDialogSet
{
   public:
      DefaultDialogSet(resip::DialogUsageManager& dum, UserAgent& userAgent)
         : resip::AppDialogSet(dum), mUserAgent(userAgent)
      {
      }

      std::shared_ptr<resip::UserProfile> selectUASUserProfile(const resip::SipMessage& msg) override;

   protected:
      ~DefaultDialogSet() override = default;

   private:
      UserAgent& mUserAgent;
};

} // namespace recon
