// The user agent's calls into pieces that are built elsewhere: the
// conversation manager, client registrations and subscriptions, the
// dialog-usage manager's handler set-up, source-interface lookups, transport
// removal. Each is one small function so that it can be wired as its piece
// lands.
#include "recon/ConversationManager.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentClientSubscription.hxx"
#include "recon/UserAgentDialogSetFactory.hxx"
#include "recon/UserAgentRegistration.hxx"
#include "recon/UserAgentServerAuthManager.hxx"
#include "recon/UserAgentCmds.hxx"

#include "logging/Logger.h"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/KeepAliveManager.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/Uri.hxx"

#include <memory>

namespace recon
{

void UserAgent::attachConversationManager()
{
   if (!mConversationManager) return;
   mConversationManager->setUserAgent(this);
   mProfile->sipMessageLoggingHandler = mConversationManager->getSipMessageLoggingHandler();
}

void UserAgent::configureDialogUsageManager()
{
   mDum->setMasterProfile(mProfile);
   // Our registration results; the per-account work behind them arrives
   // with the registrations themselves.
   mDum->setClientRegistrationHandler(this);
   mDum->registerForConnectionTermination(this);
   mDum->registerForConnectionCorrupted(this);
   mDum->setClientAuthManager(std::make_unique<resip::ClientAuthManager>());
   mDum->setKeepAliveManager(std::make_unique<resip::KeepAliveManager>());
   if (mConversationManager)
   {
      ConversationManager& cm = *mConversationManager;
      mDum->setRedirectHandler(&cm);
      mDum->setInviteSessionHandler(&cm);
      mDum->setDialogSetHandler(&cm);
      mDum->addOutOfDialogHandler(resip::OPTIONS, &cm);
      mDum->addOutOfDialogHandler(resip::REFER, &cm);
      mDum->addClientSubscriptionHandler("refer", &cm);
      mDum->addServerSubscriptionHandler("refer", &cm);
      mDum->setServerPagerMessageHandler(&cm);
      mDum->setClientPagerMessageHandler(&cm);
      mDum->addOutOfDialogHandler(resip::NOTIFY, &cm);
   }
   mDum->setAppDialogSetFactory(std::make_unique<UserAgentDialogSetFactory>(*this, mConversationManager));
   if (mProfile->serverAuthenticationEnabled())
   {
      mDum->setServerAuthManager(std::make_shared<UserAgentServerAuthManager>(*this, *mDum));
   }
}

// Without a conversation manager an INVITE gets a default set and is refused.
resip::AppDialogSet* UserAgentDialogSetFactory::createCallDialogSet()
{
   if (!mConversationManager) return nullptr;
   return mConversationManager->createRemoteParticipantDialogSet(0, nullptr);
}

void UserAgent::shutdownConversationManager()
{
   if (mConversationManager) mConversationManager->shutdown();
}

void UserAgent::determineSourceInterface(const std::shared_ptr<ConversationProfile>& profile, bool netSwitchMode)
{
   mStack->determineSourceInterface(std::make_unique<UserAgentDetermineSrcInterfaceCmd>(*this, profile, netSwitchMode));
}

void UserAgent::startRegistration(ConversationProfileHandle account, const std::shared_ptr<ConversationProfile>& profile)
{
   // The dialog-usage manager owns the set from here on, also when sending
   // fails (it then deletes it through its queue).
   auto* registration = new UserAgentRegistration(*this, *mDum, account);
   try
   {
      registration->start(profile);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "registration of account " << account << " not sent: " << e);
      registration->destroy();
   }
}

void UserAgent::endRegistration(UserAgentRegistration& registration) { registration.end(); }
void UserAgent::stopRegistration(UserAgentRegistration& registration) { registration.stop(); }

bool UserAgent::applyRegistrationUpdate(UserAgentRegistration& registration, std::uint32_t expires)
{
   return registration.forceRefresh(false, expires, false);
}

void UserAgent::refreshWithOverrideHost(UserAgentRegistration& registration)
{
   registration.refreshWithOverrideHost();
}

std::vector<resip::Uri> UserAgent::registrationContacts(const UserAgentRegistration& registration) const
{
   return registration.getContacts();
}

void UserAgent::ensureSubscriptionHandler(const resip::Data& eventType)
{
   if (!mDum->getClientSubscriptionHandler(eventType)) mDum->addClientSubscriptionHandler(eventType, this);
}

void UserAgent::startSubscription(SubscriptionHandle subscription, const resip::NameAddr& target,
                                  const std::shared_ptr<ConversationProfile>& profile, const resip::Data& eventType,
                                  const resip::Mime& mimeType, std::uint32_t expires)
{
   // Owned by the dialog-usage manager once sent; destroyed here otherwise.
   auto* owner = new UserAgentClientSubscription(*this, *mDum, subscription);
   try
   {
      mDum->send(mDum->makeSubscription(target, profile, eventType, expires, mimeType, owner));
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "subscription " << subscription << " to " << eventType
                                                                 << " not sent: " << e);
      owner->destroy();
      onSubscriptionTerminated(subscription, 0, "Terminated");
   }
}

void UserAgent::endSubscription(UserAgentClientSubscription& subscription) { subscription.end(); }

bool UserAgent::removeStackTransport(TransportHandle id)
{
   // 0: the account had no transport of its own.
   if (id == 0) return false;
   // The record goes first: a transport whose account is gone is never
   // re-created, and a later lookup does not find a stale port.
   mTransports.erase(id);
   removeTransport(id);
   return true;
}

} // namespace recon
