#pragma once

#include "recon/UserAgent.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/Handles.hxx"
#include "resip/rutil/Data.hxx"

#include <cstdint>
#include <string_view>

namespace resip
{
class SipMessage;
}

namespace recon
{

// One subscription the host asked for: the dialog set of its SUBSCRIBE and
// NOTIFYs. Reports creation, each new NOTIFY body and the one termination to
// the user agent. Lives in the user agent's subscription map from
// construction to destruction; the dialog-usage manager owns it once its
// SUBSCRIBE is sent. SIP processing thread only.
class UserAgentClientSubscription : public resip::AppDialogSet
{
   public:
      UserAgentClientSubscription(UserAgent& userAgent, resip::DialogUsageManager& dum,
                                  SubscriptionHandle handle);

      SubscriptionHandle getSubscriptionHandle() const { return mHandle; }
      // Un-SUBSCRIBEs; only the first call acts. NOTIFYs that still come are
      // answered 200 and not reported.
      void end() override;
      bool ended() const { return mEnded; }

      // Forwarded by the user agent's subscription handler.
      virtual void onUpdatePending(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool outOfOrder);
      virtual void onUpdateActive(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify, bool outOfOrder);
      virtual void onUpdateExtension(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify,
                                     bool outOfOrder);
      // `msg`: the terminating NOTIFY, the failure response, or null when
      // the subscription timed out.
      virtual void onTerminated(resip::ClientSubscriptionHandle h, const resip::SipMessage* msg);
      virtual void onNewSubscription(resip::ClientSubscriptionHandle h, const resip::SipMessage& notify);
      // Seconds until the next attempt, capped by the master profile's
      // retry limit; -1 stays "no retry".
      virtual int onRequestRetry(resip::ClientSubscriptionHandle h, int retrySeconds,
                                 const resip::SipMessage& response);

      // Whether `body` is a dialog-info document we can hand on: well-formed
      // XML whose root element is dialog-info.
      static bool isDialogInfoDocument(std::string_view body);

   protected:
      ~UserAgentClientSubscription() override;

   private:
      void onUpdate(const char* what, resip::ClientSubscriptionHandle h, const resip::SipMessage& notify);
      // Reports the body of `notify` unless it is the one reported last.
      void reportBody(const resip::SipMessage& notify);

      UserAgent& mUserAgent;
      SubscriptionHandle mHandle;
      std::uint64_t mLastBodyHash = 0;
      bool mEnded = false;
};

} // namespace recon
