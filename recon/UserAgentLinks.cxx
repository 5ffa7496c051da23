// The user agent's calls into pieces that are built elsewhere: the
// conversation manager, client registrations and subscriptions, the
// dialog-usage manager's handler set-up, source-interface lookups, transport
// removal and the connection messages. Each is one small function so that it
// can be wired as its piece lands; until then each does the safe minimum
// and says so at level 1.
#include "recon/UserAgent.hxx"

#include "logging/Logger.h"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/Uri.hxx"

namespace recon
{

void UserAgent::attachConversationManager()
{
   // conversationManager->setUserAgent(this); its SIP message logging
   // handler into the master profile.
}

void UserAgent::configureDialogUsageManager()
{
   // Of the handler set-up only the connection-corrupted listener exists in
   // the dialog-usage manager; the master profile, the registration,
   // invite, subscription, pager and out-of-dialog handlers, the client
   // auth and keep-alive managers, the dialog-set factory and the server
   // auth manager follow in that order when their setters exist.
   mDum->registerForConnectionCorrupted(this);
}

void UserAgent::shutdownConversationManager()
{
   // conversationManager->shutdown(): destroys every participant.
}

void UserAgent::determineSourceInterface(const std::shared_ptr<ConversationProfile>& profile)
{
   ORVN_STACK_LOG(1, "determineSourceInterface: not available; account " << profile->getHandle()
                                                                          << " keeps its local address");
}

void UserAgent::startRegistration(ConversationProfileHandle account, const std::shared_ptr<ConversationProfile>&)
{
   ORVN_STACK_LOG(1, "registration not available; account " << account << " is not registered");
}

void UserAgent::endRegistration(UserAgentRegistration&) {}
void UserAgent::stopRegistration(UserAgentRegistration&) {}
void UserAgent::applyRegistrationUpdate(UserAgentRegistration&, std::uint32_t) {}
void UserAgent::refreshWithOverrideHost(UserAgentRegistration&) {}

std::vector<resip::Uri> UserAgent::registrationContacts(const UserAgentRegistration&) const { return {}; }

void UserAgent::ensureSubscriptionHandler(const resip::Data&) {}

void UserAgent::startSubscription(SubscriptionHandle subscription, const resip::NameAddr&,
                                  const std::shared_ptr<ConversationProfile>&, const resip::Data& eventType,
                                  const resip::Mime&, std::uint32_t)
{
   ORVN_STACK_LOG(1, "client subscriptions not available; subscription " << subscription << " to " << eventType
                                                                          << " is not sent");
}

void UserAgent::endSubscription(UserAgentClientSubscription&) {}

bool UserAgent::removeStackTransport(TransportHandle id)
{
   // The stack cannot remove a transport yet; the record goes so that a
   // later lookup does not find a stale port.
   mTransports.erase(id);
   return false;
}

void UserAgent::handleConnectionMessage(std::unique_ptr<resip::Message> msg)
{
   ORVN_STACK_LOG(1, "connection message not handled yet: " << msg->brief());
}

} // namespace recon
