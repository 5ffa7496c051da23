#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/Message.hxx"

#include <memory>

namespace resip
{

// The application's answer to ServerAuthManager::requestCredential, posted
// to the DUM queue: the HA1 for user and realm, or an empty A1 when the user
// is unknown. The A1 is password-equivalent: no output form shows it.
class UserAuthInfo : public ApplicationMessage
{
   public:
      UserAuthInfo(const Data& user, const Data& realm, const Data& a1, const Data& transactionId)
         : mUser(user), mRealm(realm), mA1(a1), mTransactionId(transactionId)
      {
      }

      const Data& getUser() const { return mUser; }
      const Data& getRealm() const { return mRealm; }
      const Data& getA1() const { return mA1; }
      const Data& getTransactionId() const { return mTransactionId; }

      std::unique_ptr<Message> clone() const override { return std::make_unique<UserAuthInfo>(*this); }
      // "UserAuthInfo user=<user> realm=<realm> tid=<tid> a1=<set|empty>"
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override;

   private:
      Data mUser;
      Data mRealm;
      Data mA1;
      Data mTransactionId;
};

} // namespace resip
