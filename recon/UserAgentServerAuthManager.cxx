#include "recon/UserAgentServerAuthManager.hxx"

#include "logging/Logger.h"
#include "recon/ConversationProfile.hxx"
#include "recon/UserAgent.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/UserAuthInfo.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/Digest.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

UserAgentServerAuthManager::UserAgentServerAuthManager(UserAgent& userAgent, resip::DialogUsageManager& dum,
                                                       SecondsClock clock)
   : resip::ServerAuthManager(true, resip::Data::Empty, std::move(clock)), mUserAgent(userAgent), mDum(dum)
{
}

resip::ServerAuthManager::AsyncBool UserAgentServerAuthManager::requiresChallenge(const resip::SipMessage& request)
{
   // An INVITE is never challenged, whatever Answer-Mode it carries: we
   // never answer one by ourselves.
   if (request.method() != resip::REFER) return False;
   const auto profile = mUserAgent.getIncomingConversationProfile(request);
   if (!profile || !profile->referChallengeFlag()) return False;
   // Inside a dialog: its peer is already known.
   if (request.header(resip::h_To).exists(resip::p_tag)) return False;
   if (request.exists(resip::h_TargetDialog))
   {
      try
      {
         // Knowing a live call's identifiers is the authorisation that
         // Target-Dialog is built on.
         if (mDum.findInviteSession(request.header(resip::h_TargetDialog)).second == 200) return False;
      }
      catch (const resip::ParseException& e)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Warning, "requiresChallenge: unreadable Target-Dialog: " << e.getMessage());
      }
   }
   return True;
}

resip::Data UserAgentServerAuthManager::getChallengeRealm(const resip::SipMessage& request)
{
   const auto profile = mUserAgent.getIncomingConversationProfile(request);
   if (profile && profile->hasDefaultFrom()) return profile->getDefaultFrom().uri().host();
   return resip::ServerAuthManager::getChallengeRealm(request);
}

void UserAgentServerAuthManager::requestCredential(const resip::Data& user, const resip::Data& realm,
                                                   const resip::SipMessage& request, const resip::Auth&,
                                                   const resip::Data& transactionId)
{
   resip::Data a1;
   const auto profile = mUserAgent.getIncomingConversationProfile(request);
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "server auth: no account for " << request.brief() << "; refused");
   }
   else
   {
      const auto& credential = profile->getDigestCredential(realm);
      // An account without a password would let anyone in who knows its
      // user name: it authenticates no one.
      if (credential.password.empty())
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info,
                        "server auth: account " << profile->getHandle() << " has no password; refused");
      }
      else if (credential.user != user)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "server auth: unknown user for account " << profile->getHandle()
                                                                                         << "; refused");
      }
      else if (credential.isPasswordA1Hash)
      {
         // A stored HA1 holds only for the realm it was made for.
         if (credential.realm == realm) a1 = credential.password;
      }
      else
      {
         // Over the realm the client answered, which is the one we issued
         // (the nonce is bound to it).
         a1 = resip::Digest::md5HA1(credential.user, realm, credential.password);
      }
   }
   mDum.post(std::make_unique<resip::UserAuthInfo>(user, realm, a1, transactionId));
}

} // namespace recon
