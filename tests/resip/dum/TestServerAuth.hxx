#pragma once

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/ServerAuthManager.hxx"
#include "resip/dum/UserAuthInfo.hxx"
#include "resip/stack/SipMessage.hxx"

#include <memory>

namespace resip::test
{

// Challenges requests of one method outside dialogs (401, realm
// "orvane.test"); alice's password is "secret", every other user is unknown
// (empty A1). Any identity may be used once authenticated.
class TestServerAuth : public ServerAuthManager
{
   public:
      TestServerAuth(DialogUsageManager& dum, MethodTypes method)
         : ServerAuthManager(true, "orvane.test"), mDum(dum), mMethod(method)
      {
      }
      AsyncBool requiresChallenge(const SipMessage& request) override
      {
         return request.method() == mMethod && !request.header(h_To).exists(p_tag) ? True : False;
      }
      void requestCredential(const Data& user, const Data& realm, const SipMessage&, const Auth&,
                             const Data& tid) override
      {
         const Data a1 = user == "alice" ? Data(user + ":" + realm + ":secret").md5() : Data::Empty;
         mDum.post(std::make_unique<UserAuthInfo>(user, realm, a1, tid));
      }
      bool proxyAuthenticationMode() const override { return false; }
      bool authorizedForThisIdentity(const Data&, const Data&, const Uri&) override { return true; }

   private:
      DialogUsageManager& mDum;
      MethodTypes mMethod;
};

} // namespace resip::test
