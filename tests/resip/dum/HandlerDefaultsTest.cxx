#include "resip/dum/ClientPagerMessageHandler.hxx"
#include "resip/dum/ClientPublicationHandler.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/DialogSetHandler.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/dum/OutOfDialogHandler.hxx"
#include "resip/dum/RedirectHandler.hxx"
#include "resip/dum/ServerPagerMessageHandler.hxx"
#include "resip/dum/ServerSubscriptionHandler.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

using namespace resip;

// Log texts index by the reason, so the order is part of the interface.
static_assert(InviteSessionHandler::Error == 0 && InviteSessionHandler::Timeout == 1 &&
              InviteSessionHandler::Replaced == 2 && InviteSessionHandler::LocalBye == 3 &&
              InviteSessionHandler::RemoteBye == 4 && InviteSessionHandler::LocalCancel == 5 &&
              InviteSessionHandler::RemoteCancel == 6 && InviteSessionHandler::Rejected == 7 &&
              InviteSessionHandler::Referred == 8);

TEST(HandlerDefaults, AnswersOfTheQueriesThatHaveADefault)
{
   const SipMessage msg;
   ClientRegistrationHandler reg;
   EXPECT_EQ(-1, reg.onRequestRetry(ClientRegistrationHandle(), 30, msg));
   EXPECT_TRUE(reg.onRefreshRequired(ClientRegistrationHandle(), msg));
   EXPECT_FALSE(reg.isAppInBackground(ClientRegistrationHandle()));

   ClientSubscriptionHandler sub;
   EXPECT_EQ(-1, sub.onRequestRetry(ClientSubscriptionHandle(), 30, msg));
   ClientPublicationHandler pub;
   EXPECT_EQ(-1, pub.onRequestRetry(ClientPublicationHandle(), 30, msg));
   RedirectHandler redirect;
   EXPECT_TRUE(redirect.onTryingNextTarget(AppDialogSetHandle(), msg));

   EXPECT_FALSE(InviteSessionHandler().isGenericOfferAnswer());
}

TEST(HandlerDefaults, NotificationsDoNothingEvenWithInvalidHandles)
{
   const SipMessage msg;
   InviteSessionHandler invite;
   invite.onNewSession(ServerInviteSessionHandle(), OfferAnswerType::Offer, msg);
   invite.onTerminated(InviteSessionHandle(), InviteSessionHandler::RemoteBye, nullptr);
   invite.onOfferRejected(InviteSessionHandle(), nullptr);
   DialogSetHandler().onTrying(AppDialogSetHandle(), msg);
   OutOfDialogHandler().onReceivedRequest(ServerOutOfDialogReqHandle(), msg);
   ServerSubscriptionHandler().onTerminated(ServerSubscriptionHandle());
   ClientPagerMessageHandler().onFailure(ClientPagerMessageHandle(), msg, nullptr);
   ServerPagerMessageHandler().onMessageArrived(ServerPagerMessageHandle(), msg);
   ClientSubscriptionHandler().onNotifyNotReceived(ClientSubscriptionHandle());
   ClientRegistrationHandler().onFlowTerminated(ClientRegistrationHandle());
}
