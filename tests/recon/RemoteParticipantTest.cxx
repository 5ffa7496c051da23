// Call states of a remote participant and the fork handling of its dialog
// set, driven by the session events directly (no peer): a dialog-usage
// manager over a stack without transports, a fake media side.
#include "ConversationManagerFixture.hxx"
#include "FakeRemoteParticipant.hxx"

#include "recon/RemoteParticipant.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace recon::test
{
namespace
{

// Makes fake legs; handles for forks come from a local counter (no user
// agent here).
class CallsManager : public TestConversationManager
{
   public:
      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool) override
      {
         if (handle == 0) handle = nextFork++;
         return new FakeRemoteParticipant(handle, *this, dum, set);
      }
      ParticipantHandle nextFork = 500;
};

resip::SipStack::Options quiet()
{
   resip::SipStack::Options o;
   o.nameservers = {*resip::GenericIPAddress::fromText("127.0.0.1", 53)};
   return o;
}

// A response to our INVITE from the fork with To tag `tag`.
std::unique_ptr<resip::SipMessage> response(int code, const std::string& tag)
{
   const std::string text = "SIP/2.0 " + std::to_string(code) +
                            " X\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
                            "From: <sip:a@127.0.0.1>;tag=local\r\n"
                            "To: <sip:b@127.0.0.1>" +
                            (tag.empty() ? std::string() : ";tag=" + tag) +
                            "\r\n"
                            "Call-ID: call-1\r\n"
                            "CSeq: 1 INVITE\r\n"
                            "Content-Length: 0\r\n\r\n";
   return resip::SipMessage::make(text, false);
}

resip::DialogId forkId(const std::string& tag) { return resip::DialogId("call-1", "local", tag); }

class RemoteParticipantTest : public ::testing::Test
{
   protected:
      // The manager outlives the dialog-usage manager, which deletes the
      // sets (and their participants) still queued for deletion.
      CallsManager manager;
      resip::SipStack stack{quiet()};
      resip::DialogUsageManager dum{stack};

      RemoteParticipantDialogSet* newSet(std::uint32_t forkMode)
      {
         return new RemoteParticipantDialogSet(manager, dum, forkMode, nullptr);
      }
      static FakeRemoteParticipant* fake(resip::AppDialog* dialog) { return dynamic_cast<FakeRemoteParticipant*>(dialog); }
};

// Every event of this layer from every state it can meet, with the state and
// the report after it. Forks and sessions play no part here (fork mode 0, no
// session handle).
TEST_F(RemoteParticipantTest, StateTransitionTable)
{
   using R = resip::InviteSessionHandler::TerminatedReason;
   auto busy = response(486, "t");
   auto ok = response(200, "t");
   struct Row
   {
         const char* event;
         std::int32_t from;
         std::int32_t to;
         std::vector<std::string> reports;
         bool localHold = false;
   };
   const std::vector<Row> rows = {
      {"onConnected", Connecting, Connected, {}},
      {"onConnected", Accepted, Connected, {}},
      {"onConnected", Holding, Connected, {}},
      {"onConnectedClient", Connecting, Connected, {"connected 7"}},
      {"onConnectedConfirmed", Accepted, Connected, {"confirmed 7"}},
      {"onConnectedConfirmed", Replacing, Connected, {"confirmed 7"}},
      {"onFailure", Connecting, Terminating, {}},
      {"onDialogSetEnded", Connecting, Terminating, {"terminated 7 487"}},
      {"onDialogSetEnded", Redirecting, Terminating, {"terminated 7 487"}},
      {"onTerminatedRejected", Connecting, Terminating, {"terminated 7 486"}},
      {"onTerminatedBye", Connected, Terminating, {"terminated 7 0"}},
      {"onTerminatedBye", Unholding, Terminating, {"terminated 7 0"}},
      {"onTerminatedBye", PendingOODRefer, Terminating, {"terminated 7 0"}},
      {"onProvisional", Connecting, Connecting, {"alerting 7"}},
      {"onRedirected", Connecting, Connecting, {}},
      {"onStaleCallTimeout", Connecting, Connecting, {}},
      {"destroyParticipant", Connecting, Terminating, {}},
      {"destroyParticipant", Connected, Terminating, {}},
      {"destroyParticipant", Terminating, Terminating, {}},
      // Offers and answers.
      {"onAnswer", Connecting, Connected, {}},
      {"onAnswer", Accepted, Connected, {}},
      {"onAnswer", Holding, Connected, {"hold 7 1 0 0"}, true},
      {"onAnswer", Unholding, Connected, {"hold 7 0 0 0"}},
      {"onEarlyMedia", Connecting, Connecting, {}},
      {"onRemoteSdpChanged", Connected, Connected, {}},
      {"onOffer", Connected, Connected, {}},
      {"onOffer", Replacing, Replacing, {}},
      {"onOfferRequired", Connected, Connected, {}},
      {"onOfferRequired", Replacing, Connecting, {}},
      {"onOfferRejected", Holding, Connected, {"hold 7 1 0 488"}, true},
      {"onOfferRejected", Connected, Connected, {"hold 7 1 0 488"}, true},
      {"onOfferRejected", Unholding, Connected, {"hold 7 0 0 488"}},
      {"onOfferRejected", Connected, Connected, {}},
      // The host's answer needs an unanswered incoming session.
      {"accept", Connected, Connected, {}},
      {"accept", Connecting, Connecting, {}},
      {"alert", Redirecting, Redirecting, {}},
      {"reject", Accepted, Accepted, {}},
   };
   const resip::SdpContents offer(resip::Data("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                              "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"));
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string(row.event) + " from " + remoteParticipantStateName(row.from));
      RemoteParticipantDialogSet* set = newSet(0);
      auto* leg = fake(set->createUACOriginalRemoteParticipant(7));
      ASSERT_NE(leg, nullptr);
      leg->forceState(row.from);
      leg->forceLocalHold(row.localHold);
      manager.events.clear();
      const std::string event = row.event;
      if (event == "onConnected") leg->onConnected(resip::InviteSessionHandle(), *ok);
      else if (event == "onConnectedClient") leg->onConnected(resip::ClientInviteSessionHandle(), *ok);
      else if (event == "onConnectedConfirmed") leg->onConnectedConfirmed(resip::InviteSessionHandle(), *ok);
      else if (event == "onFailure") leg->onFailure(resip::ClientInviteSessionHandle(), *busy);
      else if (event == "onDialogSetEnded") leg->onDialogSetEnded();
      else if (event == "onTerminatedRejected") leg->onTerminated(resip::InviteSessionHandle(), R::Rejected, busy.get());
      else if (event == "onTerminatedBye") leg->onTerminated(resip::InviteSessionHandle(), R::RemoteBye, nullptr);
      else if (event == "onProvisional") leg->onProvisional(resip::ClientInviteSessionHandle(), *response(180, "t"));
      else if (event == "onRedirected") leg->onRedirected(resip::ClientInviteSessionHandle(), *response(302, "t"));
      else if (event == "onStaleCallTimeout") leg->onStaleCallTimeout(resip::ClientInviteSessionHandle());
      else if (event == "destroyParticipant") leg->destroyParticipant();
      else if (event == "onAnswer") leg->onAnswer(resip::InviteSessionHandle(), *ok, offer);
      else if (event == "onEarlyMedia") leg->onEarlyMedia(resip::ClientInviteSessionHandle(), *ok, offer);
      else if (event == "onRemoteSdpChanged") leg->onRemoteSdpChanged(resip::InviteSessionHandle(), *ok, offer);
      else if (event == "onOffer") leg->onOffer(resip::InviteSessionHandle(), *ok, offer);
      else if (event == "onOfferRequired") leg->onOfferRequired(resip::InviteSessionHandle(), *ok);
      else if (event == "onOfferRejected")
         leg->onOfferRejected(resip::InviteSessionHandle(), response(488, "t").get());
      else if (event == "accept") leg->accept(true);
      else if (event == "alert") leg->alert(true);
      else if (event == "reject") leg->reject(486);
      else FAIL() << "unknown event";
      EXPECT_EQ(leg->getState(), row.to);
      EXPECT_EQ(manager.events.lines(), row.reports);
      // A second destroy of a set already ending is harmless.
      set->destroy();
   }
}

TEST_F(RemoteParticipantTest, UnknownStateNamesItsNumber)
{
   EXPECT_EQ(remoteParticipantStateName(0), "Unknown: 0");
   EXPECT_EQ(remoteParticipantStateName(10), "Unknown: 10");
   EXPECT_EQ(remoteParticipantStateName(PendingOODRefer), "PendingOODRefer");
}

// Hold and unhold wait for Connected and cancel each other while waiting.
TEST_F(RemoteParticipantTest, QueuedHoldAndUnhold)
{
   RemoteParticipantDialogSet* set = newSet(0);
   auto* leg = fake(set->createUACOriginalRemoteParticipant(7));
   leg->hold();
   EXPECT_EQ(leg->getPendingRequest(), PendingHold);
   leg->hold();
   EXPECT_EQ(leg->getPendingRequest(), PendingHold);
   leg->unhold();
   EXPECT_EQ(leg->getPendingRequest(), PendingNone);
   leg->unhold();
   EXPECT_EQ(leg->getPendingRequest(), PendingUnhold);
   set->destroy();
}

// A set destroyed before any dialog takes its initial participant with it.
TEST_F(RemoteParticipantTest, SetWithoutDialogDestroysItsParticipant)
{
   RemoteParticipantDialogSet* set = newSet(2);
   auto* leg = fake(set->createUACOriginalRemoteParticipant(7));
   ASSERT_EQ(manager.getParticipant(7), leg);
   // Fork mode 2, never sent: destroying the leg destroys the set.
   leg->destroyParticipant();
   EXPECT_EQ(leg->getState(), Terminating);
   while (dum.process(0)) {}
   EXPECT_EQ(manager.getParticipant(7), nullptr);
   EXPECT_EQ(manager.events.count("destroyed 7"), 1u);
}

// Two forks answer: the first dialog goes to the initial participant, the
// second to a new one; the first 2xx wins and (fork modes 0 and 2) ends the
// other fork, whose later events are not reported. Fork mode 1 keeps it.
TEST_F(RemoteParticipantTest, ForksAndTheAnsweringLeg)
{
   for (std::uint32_t mode : {0u, 1u, 2u})
   {
      SCOPED_TRACE("fork mode " + std::to_string(mode));
      manager.events.clear();
      RemoteParticipantDialogSet* set = newSet(mode);
      auto* initial = fake(set->createUACOriginalRemoteParticipant(7));
      auto* first = fake(set->createAppDialog(*response(180, "A")));
      auto* second = fake(set->createAppDialog(*response(180, "B")));
      ASSERT_EQ(first, initial);
      ASSERT_NE(second, nullptr);
      ASSERT_NE(second, initial);
      EXPECT_EQ(set->getDialogCount(), 2u);
      const ParticipantHandle forkHandle = second->getParticipantHandle();
      EXPECT_NE(forkHandle, 7u);
      first->setDialog(forkId("A"));
      second->setDialog(forkId("B"));

      // B answers first.
      second->onConnected(resip::ClientInviteSessionHandle(), *response(200, "B"));
      EXPECT_TRUE(set->hasConnectedLeg());
      EXPECT_TRUE(set->isStaleFork(forkId("A")));
      EXPECT_FALSE(set->isStaleFork(forkId("B")));
      EXPECT_EQ(second->getState(), Connected);
      EXPECT_EQ(first->getState(), mode == 1 ? Connecting : Terminating);

      // A's late events: no alerting, no connected, no termination report.
      manager.events.clear();
      first->onProvisional(resip::ClientInviteSessionHandle(), *response(180, "A"));
      first->onConnected(resip::ClientInviteSessionHandle(), *response(200, "A"));
      first->onTerminated(resip::InviteSessionHandle(), resip::InviteSessionHandler::LocalBye, nullptr);
      EXPECT_EQ(first->getState(), Terminating);
      EXPECT_TRUE(manager.events.lines().empty());

      // Provisionals without a dialog are dropped once a leg is connected.
      set->onTrying(*response(100, ""));
      set->onNonDialogCreatingProvisional(*response(180, ""));
      EXPECT_TRUE(manager.events.lines().empty());

      // No stack dialogs here to delete them with.
      delete first;
      delete second;
      set->destroy();
   }
}

// Before any answer, dialogless provisionals report for the initial leg.
TEST_F(RemoteParticipantTest, ProvisionalsWithoutDialog)
{
   RemoteParticipantDialogSet* set = newSet(2);
   fake(set->createUACOriginalRemoteParticipant(7));
   set->onNonDialogCreatingProvisional(*response(180, ""));
   EXPECT_EQ(manager.events.lines(), std::vector<std::string>{"alerting 7"});
   set->destroy();
}

// Fork mode 2, unanswered and attached nowhere yet: ending one leg reports
// 487 for every leg of the set.
TEST_F(RemoteParticipantTest, EndWithRelatedParticipantsReportsEveryLeg)
{
   RemoteParticipantDialogSet* set = newSet(2);
   auto* initial = fake(set->createUACOriginalRemoteParticipant(7));
   set->createAppDialog(*response(180, "A"));
   auto* second = fake(set->createAppDialog(*response(180, "B")));
   initial->setDialog(forkId("A"));
   second->setDialog(forkId("B"));
   manager.events.clear();
   set->endWithRelatedParticipants(7);
   EXPECT_EQ(initial->getState(), Terminating);
   EXPECT_EQ(second->getState(), Terminating);
   EXPECT_EQ(manager.events.count("terminated "), 2u);
   EXPECT_EQ(manager.events.count("terminated 7 487"), 1u);
   delete initial;
   delete second;
}

} // namespace
} // namespace recon::test
