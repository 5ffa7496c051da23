#pragma once

#include "resip/dum/ServerAuthManager.hxx"

namespace resip
{
class DialogUsageManager;
}

namespace recon
{

class UserAgent;

// Digest authentication of incoming requests for the accounts: only
// out-of-dialog REFERs that name no live call are challenged (401, the realm
// being the host of the account's default From). The answer is checked
// against the account's own credential; an account without a password
// accepts no one. First in the dialog-usage manager's incoming chain; SIP
// processing thread only.
class UserAgentServerAuthManager : public resip::ServerAuthManager
{
   public:
      UserAgentServerAuthManager(UserAgent& userAgent, resip::DialogUsageManager& dum, SecondsClock clock = {});

      AsyncBool requiresChallenge(const resip::SipMessage& request) override;
      // Posts the HA1 of the account's credential for `realm`, or an empty
      // one (refused) when the account has no such user or no password.
      void requestCredential(const resip::Data& user, const resip::Data& realm, const resip::SipMessage& request,
                             const resip::Auth& credentials, const resip::Data& transactionId) override;
      resip::Data getChallengeRealm(const resip::SipMessage& request) override;
      bool useAuthInt() const override { return true; }
      bool proxyAuthenticationMode() const override { return false; }
      bool isMyRealm(const resip::Data&) override { return true; }
      bool authorizedForThisIdentity(const resip::Data&, const resip::Data&, const resip::Uri&) override
      {
         return true;
      }

   private:
      UserAgent& mUserAgent;
      resip::DialogUsageManager& mDum;
};

} // namespace recon
