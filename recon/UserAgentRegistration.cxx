#include "recon/UserAgentRegistration.hxx"

#include "logging/Logger.h"
#include "recon/ConversationProfile.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

namespace
{

// A REGISTER of the client is out and its answer still to come.
bool requestOutstanding(const resip::ClientRegistration& client)
{
   const auto state = client.getState();
   return state == resip::ClientRegistration::Adding || state == resip::ClientRegistration::Refreshing;
}

// Pace of the REGISTERs while the registrar of a broken connection cannot be
// reached: doubling from one second, so that a restarted registrar hears from
// us within seconds, and never past the account's own retry time.
constexpr int FirstReconnectDelaySeconds = 1;
constexpr int LastReconnectDelaySeconds = 32;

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
   // A connection lost again while reconnecting keeps the pace, so that a
   // registrar that drops each new connection is not asked at once each time.
   if (!connectionLost)
   {
      mConnectionLost = false;
   }
   else if (!mReconnectDelay)
   {
      mConnectionLost = true;
      mReconnectDelay = 0;
   }
   // An ended binding is on its way out: the caller registers anew.
   if (mEnded) return false;
   // While a REGISTER is out the client refuses a refresh, so it runs once
   // the answer is in. Before the first answer a second registration beside
   // this one would leave it bound and refreshed for ever.
   if (!mAnswered || requestOut())
   {
      if (!mPendingRefresh || expires != 0) mPendingRefresh = expires;
      return true;
   }
   if (!mHandle.isValid()) return false;
   mPendingRefresh.reset();
   mHandle->requestRefresh(static_cast<int>(expires));
   return true;
}

bool UserAgentRegistration::nothingBound() const
{
   return mAnswered && !mRegistered && !requestOut();
}

bool UserAgentRegistration::requestOut() const
{
   return mHandle.isValid() && requestOutstanding(*mHandle);
}

bool UserAgentRegistration::carriedBy(const resip::Tuple& connection) const
{
   if (connection.getFlowKey() == 0 || !mFlow) return false;
   return mFlow->getFlowKey() == connection.getFlowKey() || requestWentOver(connection);
}

bool UserAgentRegistration::requestWentOver(const resip::Tuple& connection) const
{
   // Flow keys count up, so a larger one is a later connection.
   return mFlow && connection.getFlowKey() > mFlow->getFlowKey() && requestOut() && *mFlow == connection &&
          mFlow->getTransportKey() == connection.getTransportKey();
}

bool UserAgentRegistration::firstReportOfLoss()
{
   return !std::exchange(mLossReported, true);
}

bool UserAgentRegistration::startedReconnecting() const
{
   return mReconnectDelay == FirstReconnectDelaySeconds;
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
   for (const resip::NameAddr& contact : mHandle->contactsAsSent()) contacts.push_back(contact.uri());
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
   mRegistered = true;
   mReconnectDelay.reset();
   mLossReported = false;
   mLastSuccessMs = mUserAgent.nowMs();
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
   mReconnectDelay.reset();
   mLossReported = false;
   // A refresh still waiting runs after the success of a retry.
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
   mRemoved = true;
   mFlow = response.getSource();
}

int UserAgentRegistration::onRequestRetry(resip::ClientRegistrationHandle, int, const resip::SipMessage& response)
{
   mFlow = response.getSource();
   if (mConnectionLost)
   {
      mConnectionLost = false;
      return 0;
   }
   if (!mReconnectDelay) return -1;
   const int delay = *mReconnectDelay == 0 ? FirstReconnectDelaySeconds : *mReconnectDelay * 2;
   const auto profile = mUserAgent.getConversationProfile(mAccount);
   const int retryTime = profile ? profile->getDefaultRegistrationRetryTime() : 0;
   if (delay > LastReconnectDelaySeconds || delay >= retryTime)
   {
      // From here on the account's retry time paces it, after a failure.
      mReconnectDelay.reset();
      return -1;
   }
   mReconnectDelay = delay;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "Registrar unreachable after a lost connection, next REGISTER in " << delay << "s");
   return delay;
}

} // namespace recon
