// The user agent's calls into pieces that are built elsewhere: the
// conversation manager, client registrations and subscriptions, the
// dialog-usage manager's handler set-up, source-interface lookups, transport
// removal and the connection messages. Each is one small function so that it
// can be wired as its piece lands; until then each does the safe minimum
// and says so at level 1.
#include "recon/ConversationManager.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentRegistration.hxx"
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
   // The host's own handler, when it set one, stays.
   if (!mProfile->sipMessageLoggingHandler)
   {
      mProfile->sipMessageLoggingHandler = mConversationManager->getSipMessageLoggingHandler();
   }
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
   // Still to come, in this order, as the call legs, the conversation
   // manager's handling of dialog events and the user agent's own dialog-set
   // and auth classes land: the conversation manager as redirect,
   // INVITE-session and dialog-set handler, as out-of-dialog handler for
   // OPTIONS and REFER, as client and server
   // subscription handler for "refer", as server and client pager-message
   // handler and as out-of-dialog handler for NOTIFY; the user agent's
   // dialog-set factory; and, when the master profile's server
   // authentication switch is on, the user agent's server auth manager.
}

void UserAgent::shutdownConversationManager()
{
   if (mConversationManager) mConversationManager->shutdown();
}

void UserAgent::determineSourceInterface(const std::shared_ptr<ConversationProfile>& profile, bool netSwitchMode)
{
   mStack->determineSourceInterface(std::make_unique<UserAgentDetermineSrcInterfaceCmd>(*this, profile, netSwitchMode));
}

void UserAgent::refreshRegistrationAfterTransportSwitch(const std::shared_ptr<ConversationProfile>& profile, bool,
                                                        bool)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "refresh after a transport switch not available; account " << profile->getHandle()
                                                                                 << " keeps its registration");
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

void UserAgent::ensureSubscriptionHandler(const resip::Data&) {}

void UserAgent::startSubscription(SubscriptionHandle subscription, const resip::NameAddr&,
                                  const std::shared_ptr<ConversationProfile>&, const resip::Data& eventType,
                                  const resip::Mime&, std::uint32_t)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "client subscriptions not available; subscription " << subscription << " to " << eventType
                                                                          << " is not sent");
}

void UserAgent::endSubscription(UserAgentClientSubscription&) {}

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

void UserAgent::handleConnectionMessage(std::unique_ptr<resip::Message> msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "connection message not handled yet: " << msg->brief());
}

} // namespace recon
