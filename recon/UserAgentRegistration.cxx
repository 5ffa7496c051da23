#include "recon/UserAgentRegistration.hxx"

#include "logging/Logger.h"
#include "recon/ConversationProfile.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/SipMessage.hxx"

#include <chrono>

namespace recon
{

namespace
{

std::uint64_t systemNowMs()
{
   using namespace std::chrono;
   return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

UserAgentRegistration::UserAgentRegistration(UserAgent& userAgent, resip::DialogUsageManager& dum,
                                             ConversationProfileHandle account)
   : resip::AppDialogSet(dum), mUserAgent(userAgent), mAccount(account)
{
   mUserAgent.registerRegistration(mAccount, this);
}

UserAgentRegistration::~UserAgentRegistration()
{
   // A newer registration of the same account may have taken the entry.
   mUserAgent.unregisterRegistration(mAccount, this);
}

void UserAgentRegistration::start(const std::shared_ptr<ConversationProfile>& profile)
{
   mDum.send(mDum.makeRegistration(profile->getDefaultFrom(), profile, this));
}

void UserAgentRegistration::end()
{
   if (mEnded) return;
   mEnded = true;
   if (!mHandle.isValid()) return;
   try
   {
      mHandle->end();
   }
   catch (const resip::BaseException&)
   {
   }
}

void UserAgentRegistration::stop()
{
   if (mEnded) return;
   mEnded = true;
   mStopped = true;
   if (!mHandle.isValid()) return;
   try
   {
      mHandle->stopRegistering();
   }
   catch (const resip::BaseException&)
   {
   }
}

bool UserAgentRegistration::forceRefresh(bool connectionLost, std::uint32_t expires, bool networkSwitch)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "forceRefresh connTerminated:" << mConnectionLost << " expires:" << expires
                                                    << " netSwitch:" << networkSwitch);
   mConnectionLost = connectionLost;
   // An ended binding is on its way out: the caller registers anew.
   if (mEnded) return false;
   if (!mAnswered)
   {
      // The first REGISTER is still out; a second registration beside it
      // would leave this one bound and refreshed for ever.
      mPendingRefresh = expires;
      return true;
   }
   if (!mHandle.isValid()) return false;
   mHandle->requestRefresh(static_cast<int>(expires));
   return true;
}

void UserAgentRegistration::clearNetworkAssociation()
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "clearNetworkAssociation");
   if (mHandle.isValid()) mHandle->clearNetworkAssociation();
}

void UserAgentRegistration::refreshWithOverrideHost()
{
   if (mHandle.isValid()) mHandle->refreshWithOverrideHost();
}

std::vector<resip::Uri> UserAgentRegistration::getContacts() const
{
   std::vector<resip::Uri> contacts;
   if (!mHandle.isValid()) return contacts;
   for (const resip::NameAddr& contact : mHandle->myContacts()) contacts.push_back(contact.uri());
   return contacts;
}

void UserAgentRegistration::finishEnded(resip::ClientRegistrationHandle h)
{
   if (mStopped)
      h->stopRegistering();
   else
      h->end();
}

void UserAgentRegistration::onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& response)
{
   mAnswered = true;
   mLastSuccessMs = systemNowMs();
   mFlow = response.getSource();
   if (mEnded)
   {
      finishEnded(h);
      return;
   }
   mHandle = h;
   if (const auto expires = std::exchange(mPendingRefresh, std::nullopt)) h->requestRefresh(static_cast<int>(*expires));
}

void UserAgentRegistration::onFailure(resip::ClientRegistrationHandle h, const resip::SipMessage& response)
{
   mAnswered = true;
   // The library retries with the expiry it has; the new one is in the
   // profile for the next registration.
   mPendingRefresh.reset();
   mFlow = response.getSource();
   if (mEnded)
   {
      finishEnded(h);
      return;
   }
   mHandle = h;
}

void UserAgentRegistration::onRemoved(resip::ClientRegistrationHandle, const resip::SipMessage& response)
{
   mFlow = response.getSource();
}

int UserAgentRegistration::onRequestRetry(resip::ClientRegistrationHandle, int, const resip::SipMessage& response)
{
   mFlow = response.getSource();
   if (!mConnectionLost) return -1;
   mConnectionLost = false;
   return 0;
}

} // namespace recon
