// Transfers and requests inside a call, against a peer scripted on a raw UDP
// socket: our REFERs and what their NOTIFYs report, REFERs the peer sends in
// the call and outside any call, INFO DTMF and MESSAGE both ways. Every test
// ends with no dialog set, usage or participant left.
#include "RawPeerCallFixture.hxx"

#include "resip/stack/Auth.hxx"
#include "resip/stack/PlainContents.hxx"

#include <chrono>
#include <functional>
#include <future>
#include <vector>

using namespace recon;
using namespace recon::test;

namespace
{

class Transfers : public Calls
{
   protected:
      void SetUp() override
      {
         Calls::SetUp();
         addAccount();
      }

      std::string peerUri(const std::string& user) const
      {
         return "sip:" + user + "@127.0.0.1:" + std::to_string(peer.port);
      }

      // The next message the peer gets that `want` takes; the peer answers
      // 200 to every NOTIFY and SUBSCRIBE it meets on the way (NOTIFYs are
      // kept in `notifies`).
      std::unique_ptr<resip::SipMessage> await(const std::function<bool(const resip::SipMessage&)>& want,
                                               int ms = 5000)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit)
         {
            auto msg = next(50);
            if (!msg) continue;
            if (want(*msg)) return msg;
            if (msg->isRequest() && (msg->method() == resip::NOTIFY || msg->method() == resip::SUBSCRIBE))
            {
               reply(*msg, 200);
               if (msg->method() == resip::NOTIFY) notifies.push_back(std::move(msg));
            }
         }
         return nullptr;
      }
      std::unique_ptr<resip::SipMessage> awaitRequest(resip::MethodTypes method)
      {
         return await([method](const resip::SipMessage& m) { return m.isRequest() && m.method() == method; });
      }
      std::unique_ptr<resip::SipMessage> awaitResponse(resip::MethodTypes method)
      {
         return await([method](const resip::SipMessage& m) {
            return m.isResponse() && m.header(resip::h_CSeq).method() == method;
         });
      }
      // The status lines of the sipfrag NOTIFYs the peer got, in order.
      std::vector<std::string> notifiedStatuses() const
      {
         std::vector<std::string> out;
         for (const auto& n : notifies)
         {
            std::string text = body(*n);
            out.push_back(text.substr(0, text.find_first_of("\r\n")));
         }
         return out;
      }

      // The peer's NOTIFY for our REFER with CSeq `referCSeq`.
      void notify(PeerDialog& d, std::uint32_t referCSeq, const std::string& state, const std::string& frag)
      {
         send(request(d, "NOTIFY", frag,
                      "Event: refer;id=" + std::to_string(referCSeq) + "\r\nSubscription-State: " + state + "\r\n", 0,
                      "message/sipfrag;version=2.0"));
         auto answer = awaitResponse(resip::NOTIFY);
         ASSERT_NE(answer, nullptr);
         EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), 200);
      }

      // Our REFER in the call of `h` for a blind transfer to carol, answered
      // 202; its CSeq.
      std::uint32_t blindTransfer(ParticipantHandle h, std::int32_t mode, int answer = 202)
      {
         cm.redirectParticipant(h, resip::NameAddr(Data("\"Carol\" <sip:carol@127.0.0.1>")), 302, mode);
         auto refer = awaitRequest(resip::REFER);
         EXPECT_NE(refer, nullptr);
         if (!refer) return 0;
         EXPECT_EQ(refer->header(resip::h_ReferTo).uri().getAor(), Data("carol@127.0.0.1"));
         EXPECT_TRUE(refer->header(resip::h_ReferTo).displayName().empty());
         reply(*refer, answer);
         return refer->header(resip::h_CSeq).sequence();
      }

      // The transfer events of call `h`.
      std::vector<std::string> redirectEvents(ParticipantHandle h)
      {
         std::vector<std::string> out;
         const std::string id = " " + std::to_string(h);
         for (const std::string& line : cm.events.lines())
         {
            if (line.rfind("redirect", 0) != 0) continue;
            const auto at = line.find(id);
            if (at == std::string::npos || (at + id.size() != line.size() && line[at + id.size()] != ' ')) continue;
            out.push_back(line.substr(0, at) + line.substr(at + id.size()));
         }
         return out;
      }

      // We end the call; the peer answers whatever comes until the BYE.
      void hangUpAll(FakeRemoteParticipant& leg)
      {
         leg.destroyParticipant();
         auto bye = awaitRequest(resip::BYE);
         ASSERT_NE(bye, nullptr);
         reply(*bye, 200);
         settle();
      }

      std::vector<std::unique_ptr<resip::SipMessage>> notifies;
};

// A blind transfer: the REFER names the target without display name, and
// the NOTIFYs decide. Mode 2 waits for a 2xx, mode 1 takes a 180; a failure
// status, a body that is no sipfrag status line and a subscription that
// ends without a final status are failures; NOTIFYs after the outcome change
// nothing.
TEST_F(Transfers, BlindTransferFollowsTheNotifies)
{
   struct Row
   {
         const char* name;
         std::int32_t mode;
         std::vector<std::pair<std::string, std::string>> notifies; // state, sipfrag
         std::string outcome;
   };
   const std::string active = "active;expires=60";
   const std::string done = "terminated;reason=noresource";
   const std::vector<Row> rows = {
      {"trying, ringing, then 200", 2,
       {{active, "SIP/2.0 100 Trying\r\n"}, {active, "SIP/2.0 180 Ringing\r\n"}, {done, "SIP/2.0 200 OK\r\n"}},
       "redirectSuccess"},
      {"ringing is enough in mode 1, later NOTIFYs change nothing", 1,
       {{active, "SIP/2.0 180 Ringing\r\n"}, {active, "SIP/2.0 100 Trying\r\n"}, {done, "SIP/2.0 486 Busy Here\r\n"}},
       "redirectSuccess"},
      {"busy", 2, {{active, "SIP/2.0 100 Trying\r\n"}, {done, "SIP/2.0 486 Busy Here\r\n"}}, "redirectFailure 486"},
      {"no status line in the body", 2, {{active, "this is no sipfrag\r\n"}, {done, "SIP/2.0 200 OK\r\n"}},
       "redirectFailure 400"},
      {"no body", 2, {{active, ""}, {done, "SIP/2.0 200 OK\r\n"}}, "redirectFailure 400"},
      {"ended without a final status", 2, {{active, "SIP/2.0 100 Trying\r\n"}, {done, "SIP/2.0 100 Trying\r\n"}},
       "redirectFailure 408"},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      PeerDialog d;
      FakeRemoteParticipant* leg = connectedIncoming(d);
      ASSERT_NE(leg, nullptr);
      const ParticipantHandle h = leg->getParticipantHandle();
      const std::uint32_t cseq = blindTransfer(h, row.mode);
      ASSERT_NE(cseq, 0u);
      ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Redirecting; }));
      for (std::size_t i = 0; i < row.notifies.size(); ++i)
      {
         notify(d, cseq, row.notifies[i].first, row.notifies[i].second);
         if (i + 1 < row.notifies.size() && redirectEvents(h).empty())
         {
            EXPECT_EQ(leg->getState(), Redirecting) << "after NOTIFY " << i;
         }
      }
      settle();
      EXPECT_EQ(redirectEvents(h), std::vector<std::string>{row.outcome});
      EXPECT_EQ(leg->getState(), Connected);
      hangUpAll(*leg);
   }
}

// NOTIFYs for our REFER that are broken or out of order: each gets the
// stack's answer, a sipfrag that holds no readable response is a failure
// with 400, a NOTIFY older than the last one is refused with 500 and
// changes nothing, and one of another event package is refused with 400.
TEST_F(Transfers, BrokenAndStaleNotifiesOfOurRefer)
{
   struct Notify
   {
         std::string state;
         std::string frag;
         int cseqBack; // sent with a CSeq this far below the next one
         int answer;
         std::string event = "refer";
   };
   struct Row
   {
         const char* name;
         std::vector<Notify> notifies;
         std::vector<std::string> outcome;
   };
   const std::string active = "active;expires=60";
   const std::string done = "terminated;reason=noresource";
   // The peer's last word, after the outcome: it changes nothing.
   const Notify end{done, "SIP/2.0 200 OK\r\n", 0, 200};
   const std::vector<Row> rows = {
      {"status code not a number", {{active, "SIP/2.0 abc Broken\r\n", 0, 200}, end}, {"redirectFailure 400"}},
      {"status code of six digits", {{active, "SIP/2.0 200000 OK\r\n", 0, 200}, end}, {"redirectFailure 400"}},
      {"status code of two digits", {{active, "SIP/2.0 20 OK\r\n", 0, 200}, end}, {"redirectFailure 400"}},
      {"truncated status line", {{active, "SIP/2.0\r\n", 0, 200}, end}, {"redirectFailure 400"}},
      {"a request in the sipfrag", {{active, "INVITE sip:carol@127.0.0.1 SIP/2.0\r\n", 0, 200}, end},
       {"redirectFailure 400"}},
      {"binary garbage", {{active, std::string("\x01\xff\0\x7f\r\n\r\n", 8), 0, 200}, end},
       {"redirectFailure 400"}},
      {"an older NOTIFY after a newer one",
       {{active, "SIP/2.0 180 Ringing\r\n", 0, 200}, {done, "SIP/2.0 200 OK\r\n", 2, 500},
        {done, "SIP/2.0 486 Busy Here\r\n", 0, 200}},
       {"redirectFailure 486"}},
      {"another event package", {{active, "SIP/2.0 200 OK\r\n", 0, 0, "dialog"}, {done, "SIP/2.0 200 OK\r\n", 0, 200}},
       {"redirectSuccess"}},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      PeerDialog d;
      FakeRemoteParticipant* leg = connectedIncoming(d);
      ASSERT_NE(leg, nullptr);
      const ParticipantHandle h = leg->getParticipantHandle();
      const std::uint32_t cseq = blindTransfer(h, 2);
      ASSERT_NE(cseq, 0u);
      ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Redirecting; }));
      for (const Notify& n : row.notifies)
      {
         std::string text = request(d, "NOTIFY", n.frag,
                                    "Event: " + n.event + ";id=" + std::to_string(cseq) +
                                       "\r\nSubscription-State: " + n.state + "\r\n",
                                    d.cseq + 1 - n.cseqBack, "message/sipfrag;version=2.0");
         send(text);
         auto answer = awaitResponse(resip::NOTIFY);
         ASSERT_NE(answer, nullptr);
         if (n.answer) EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), n.answer);
         else EXPECT_GE(answer->header(resip::h_StatusLine).statusCode(), 400);
      }
      settle();
      EXPECT_EQ(redirectEvents(h), row.outcome);
      EXPECT_EQ(leg->getState(), Connected);
      hangUpAll(*leg);
   }
}

// A REFER the peer refuses is a failure with its code, and the call is
// Connected again: the next transfer goes out.
TEST_F(Transfers, RefusedReferIsAFailure)
{
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   ASSERT_NE(blindTransfer(h, 2, 403), 0u);
   ASSERT_TRUE(processUntil(*ua, [&] { return !redirectEvents(h).empty(); }));
   EXPECT_EQ(redirectEvents(h), std::vector<std::string>{"redirectFailure 403"});
   EXPECT_EQ(leg->getState(), Connected);
   const std::uint32_t cseq = blindTransfer(h, 2);
   ASSERT_NE(cseq, 0u);
   notify(d, cseq, "terminated;reason=noresource", "SIP/2.0 200 OK\r\n");
   ASSERT_TRUE(processUntil(*ua, [&] { return redirectEvents(h).size() == 2; }));
   EXPECT_EQ(redirectEvents(h).back(), "redirectSuccess");
   hangUpAll(*leg);
}

// The attended transfer: the REFER names the other call's peer and, in its
// Replaces, that call's dialog as the target sees it; an unanswered call is
// sent there with 302 at once; a destination without a session is refused,
// and while a re-offer is out the REFER waits for the call to be Connected.
TEST_F(Transfers, AttendedTransfer)
{
   PeerDialog first;
   first.peerTag = "bob";
   FakeRemoteParticipant* leg = connectedIncoming(first);
   ASSERT_NE(leg, nullptr);
   PeerDialog consult;
   consult.callId = "consultation";
   consult.peerTag = "carol";
   FakeRemoteParticipant* target = connectedIncoming(consult);
   ASSERT_NE(target, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   const ParticipantHandle t = target->getParticipantHandle();

   leg->redirectToParticipant(resip::InviteSessionHandle::NotValid(), 2);
   EXPECT_EQ(redirectEvents(h), std::vector<std::string>{"redirectFailure 406"});

   // A hold re-offer is out: the transfer waits for its answer.
   leg->hold();
   auto reinvite = awaitRequest(resip::INVITE);
   ASSERT_NE(reinvite, nullptr);
   cm.redirectToParticipant(h, t, 2);
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getPendingRequest() == PendingRedirectToParticipant; }));
   reply(*reinvite, 200, audio("recvonly", 2));
   auto refer = awaitRequest(resip::REFER);
   ASSERT_NE(refer, nullptr);
   const resip::Uri& referTo = refer->header(resip::h_ReferTo).uri();
   EXPECT_EQ(referTo.user(), Data("peer"));
   ASSERT_TRUE(referTo.hasEmbedded());
   ASSERT_TRUE(referTo.embedded().exists(resip::h_Replaces));
   const resip::CallId& replaces = referTo.embedded().header(resip::h_Replaces);
   EXPECT_EQ(replaces.value(), Data("consultation"));
   EXPECT_EQ(replaces.param(resip::p_toTag), Data("carol"));
   EXPECT_EQ(replaces.param(resip::p_fromTag), Data(consult.ourTag));
   reply(*refer, 202);
   notify(first, refer->header(resip::h_CSeq).sequence(), "terminated;reason=noresource", "SIP/2.0 200 OK\r\n");
   ASSERT_TRUE(processUntil(*ua, [&] { return redirectEvents(h).size() == 2; }));
   EXPECT_EQ(redirectEvents(h).back(), "redirectSuccess");
   EXPECT_EQ(leg->getState(), Connected);

   // An unanswered call goes to the other call's peer with 302.
   PeerDialog ringing;
   FakeRemoteParticipant* unanswered = incoming(ringing, audio());
   ASSERT_NE(unanswered, nullptr);
   const ParticipantHandle u = unanswered->getParticipantHandle();
   cm.redirectToParticipant(u, t, 2);
   auto moved = awaitResponse(resip::INVITE);
   ASSERT_NE(moved, nullptr);
   EXPECT_EQ(moved->header(resip::h_StatusLine).statusCode(), 302);
   ASSERT_FALSE(moved->header(resip::h_Contacts).empty());
   EXPECT_EQ(moved->header(resip::h_Contacts).front().uri().getAor(),
             Data("peer@127.0.0.1:" + std::to_string(peer.port)));
   EXPECT_EQ(redirectEvents(u), std::vector<std::string>{"redirectSuccess"});
   ringing.ourTag = moved->header(resip::h_To).param(resip::p_tag).str();
   ack(ringing, moved->header(resip::h_CSeq).sequence());

   hangUpAll(*leg);
   hangUpAll(*target);
}

// A REFER from the peer in the call: accepted with 202, the host hears of
// the new call before its INVITE leaves, the INVITE carries the embedded
// Replaces and the Referred-By but no other embedded header, and with a
// subscription the new call's progress goes back in sipfrag NOTIFYs.
TEST_F(Transfers, ReferFromThePeerCallsTheTarget)
{
   for (const bool subscription : {true, false})
   {
      SCOPED_TRACE(subscription ? "with subscription" : "Refer-Sub: false");
      notifies.clear();
      cm.events.clear();
      PeerDialog d;
      FakeRemoteParticipant* leg = connectedIncoming(d);
      ASSERT_NE(leg, nullptr);
      const ParticipantHandle h = leg->getParticipantHandle();
      const std::string referTo = "<" + peerUri("carol") + "?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2&X-Evil=1>";
      sendRequest(d, "REFER", {},
                  "Refer-To: " + referTo + "\r\nReferred-By: <sip:bob@127.0.0.1>\r\n" +
                     (subscription ? "" : "Refer-Sub: false\r\n"));
      auto accepted = awaitResponse(resip::REFER);
      ASSERT_NE(accepted, nullptr);
      EXPECT_EQ(accepted->header(resip::h_StatusLine).statusCode(), 202);
      EXPECT_EQ(accepted->exists(resip::h_ReferSub), !subscription);

      auto invite = awaitRequest(resip::INVITE);
      ASSERT_NE(invite, nullptr);
      EXPECT_EQ(invite->header(resip::h_RequestLine).uri().user(), Data("carol"));
      EXPECT_FALSE(invite->header(resip::h_RequestLine).uri().hasEmbedded());
      ASSERT_TRUE(invite->exists(resip::h_Replaces));
      EXPECT_EQ(invite->header(resip::h_Replaces).value(), Data("abc"));
      EXPECT_EQ(invite->header(resip::h_ReferredBy).uri().user(), Data("bob"));
      EXPECT_EQ(std::string(invite->encoded().view()).find("X-Evil"), std::string::npos);
      ASSERT_GE(cm.created.size(), 2u);
      const ParticipantHandle n = cm.created.back();
      EXPECT_NE(n, h);
      EXPECT_EQ(cm.events.count("related " + std::to_string(n) + " " + std::to_string(h)), 1u);
      FakeRemoteParticipant* newLeg = cm.leg(n);
      ASSERT_NE(newLeg, nullptr);
      // The old call has no video, nor has the new one until an answer says so.
      EXPECT_FALSE(newLeg->hasVideo());

      reply(*invite, 180);
      reply(*invite, 200, audio());
      ASSERT_NE(awaitRequest(resip::ACK), nullptr);
      ASSERT_TRUE(processUntil(*ua, [&] { return newLeg->getState() == Connected; }));
      // The last NOTIFY may still be on its way.
      if (subscription) await([](const resip::SipMessage&) { return false; }, 300);
      else settle();
      const std::vector<std::string> expected =
         subscription ? std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}
                      : std::vector<std::string>{};
      EXPECT_EQ(notifiedStatuses(), expected);
      if (subscription)
      {
         EXPECT_TRUE(notifies.back()->header(resip::h_SubscriptionState).value() == "terminated");
      }
      EXPECT_EQ(leg->getState(), Connected);
      hangUpAll(*newLeg);
      hangUpAll(*leg);
   }
}

// The new call's offer cannot be made: the transferor hears 500 in the
// final NOTIFY, the host that call's end; the old call goes on. Bad REFERs
// are refused with 400 and start nothing.
TEST_F(Transfers, ReferThatCannotBeCarriedOut)
{
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   const std::size_t legs = cm.created.size();
   for (const char* bad : {"", "Refer-To: <tel:+15551234>\r\n", "Refer-To: <<<sip:\r\n"})
   {
      SCOPED_TRACE(bad);
      sendRequest(d, "REFER", {}, bad);
      auto refused = awaitResponse(resip::REFER);
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->header(resip::h_StatusLine).statusCode(), 400);
   }
   EXPECT_EQ(cm.created.size(), legs);

   cm.offerFails = true;
   sendRequest(d, "REFER", {}, "Refer-To: <" + peerUri("carol") + ">\r\n");
   auto accepted = awaitResponse(resip::REFER);
   ASSERT_NE(accepted, nullptr);
   EXPECT_EQ(accepted->header(resip::h_StatusLine).statusCode(), 202);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.created.size() == legs + 1; }));
   const std::string n = std::to_string(cm.created.back());
   await([](const resip::SipMessage&) { return false; }, 300);
   EXPECT_EQ(notifiedStatuses(), (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 500 Server Internal Error"}));
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + n) == 1; }));
   EXPECT_EQ(cm.events.count("terminated " + n + " 500"), 1u);
   EXPECT_EQ(leg->getState(), Connected);
   cm.offerFails = false;
   hangUpAll(*leg);
}

// A REFER outside any call waits unanswered for the host: accepting sends
// 202 and the INVITE (whose outcome goes back in a NOTIFY when the REFER
// has a subscription), rejecting and redirecting answer the REFER and end
// the participant, and so does the host ending it. A Refer-To that is no
// SIP URI is refused at once.
TEST_F(Transfers, OutOfDialogReferWaitsForTheHost)
{
   enum Decision
   {
      Accept,
      Reject,
      Redirect,
      End
   };
   struct Row
   {
         const char* name;
         bool subscription;
         Decision decision;
         int answer;      // to the REFER
         std::string end; // the participant's termination event
   };
   const std::vector<Row> rows = {
      {"accepted", true, Accept, 202, "terminated 486"},
      {"accepted without subscription", false, Accept, 202, "terminated 486"},
      {"rejected", true, Reject, 603, "terminated 603"},
      {"redirected without subscription", false, Redirect, 302, "terminated 302"},
      {"ended by the host", true, End, 603, ""},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      notifies.clear();
      PeerDialog d;
      d.callId = std::string("ood-") + std::to_string(&row - rows.data());
      const std::size_t before = cm.created.size();
      sendRequest(d, "REFER", {},
                  "Refer-To: <" + peerUri("carol") + ">\r\n" + (row.subscription ? "" : "Refer-Sub: false\r\n"));
      ASSERT_TRUE(processUntil(*ua, [&] { return cm.created.size() == before + 1; }));
      const ParticipantHandle h = cm.created.back();
      const std::string id = std::to_string(h);
      ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("outgoingAsked " + id) == 1; }));
      EXPECT_EQ(cm.leg(h)->getState(), PendingOODRefer);
      EXPECT_EQ(next(200), nullptr) << "the REFER waits for the host";

      switch (row.decision)
      {
         case Accept: cm.answerParticipant(h, false); break;
         case Reject: cm.rejectParticipant(h, 603); break;
         case Redirect: cm.redirectParticipant(h, resip::NameAddr(Data("sip:dave@127.0.0.1")), 302, 2); break;
         case End: cm.destroyParticipant(h); break;
      }
      auto answer = awaitResponse(resip::REFER);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), row.answer);
      if (row.decision == Redirect)
      {
         ASSERT_FALSE(answer->header(resip::h_Contacts).empty());
         EXPECT_EQ(answer->header(resip::h_Contacts).front().uri().user(), Data("dave"));
      }
      if (row.decision == Accept)
      {
         auto invite = awaitRequest(resip::INVITE);
         ASSERT_NE(invite, nullptr);
         EXPECT_EQ(invite->header(resip::h_RequestLine).uri().user(), Data("carol"));
         reply(*invite, 486);
         ASSERT_NE(awaitRequest(resip::ACK), nullptr);
         await([](const resip::SipMessage&) { return false; }, 300);
         const std::vector<std::string> expected =
            row.subscription ? std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here"}
                             : std::vector<std::string>{};
         EXPECT_EQ(notifiedStatuses(), expected);
      }
      ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + id) == 1; }));
      if (!row.end.empty())
      {
         const std::string word = row.end.substr(0, row.end.find(' '));
         const std::string code = row.end.substr(row.end.find(' ') + 1);
         EXPECT_EQ(cm.events.count(word + " " + id + " " + code), 1u) << ::testing::PrintToString(cm.events.lines());
      }
   }

   PeerDialog d;
   d.callId = "ood-bad";
   const std::size_t before = cm.created.size();
   sendRequest(d, "REFER", {}, "Refer-To: <mailto:carol@example.com>\r\n");
   auto refused = awaitResponse(resip::REFER);
   ASSERT_NE(refused, nullptr);
   EXPECT_EQ(refused->header(resip::h_StatusLine).statusCode(), 400);
   EXPECT_EQ(cm.created.size(), before);
}

// A Replaces naming a call of another account takes that call over all
// the same: knowing the dialog's identifiers is what authorises it. The new
// leg works with the account its INVITE reached.
TEST_F(Transfers, ReplacesAcrossAccounts)
{
   // Each account is found by its address.
   ua->getConversationProfile(account)->setDefaultFrom(
      resip::NameAddr(Data("sip:alice@127.0.0.1:" + std::to_string(ourPort))));
   auto other = std::make_shared<ConversationProfile>(master);
   other->setDefaultFrom(resip::NameAddr(Data("sip:dave@127.0.0.1:" + std::to_string(ourPort))));
   other->setDefaultRegistrationTime(0);
   const ConversationProfileHandle dave = ua->addConversationProfile(other);
   ASSERT_TRUE(processUntil(*ua, [&] { return ua->getConversationProfile(dave) != nullptr; }));
   PeerDialog old;
   old.peerTag = "old";
   FakeRemoteParticipant* oldLeg = connectedIncoming(old);
   ASSERT_NE(oldLeg, nullptr);
   EXPECT_FALSE(oldLeg->usesAccount(dave));
   const ParticipantHandle oldHandle = oldLeg->getParticipantHandle();

   PeerDialog d;
   d.callId = "replacing-across-accounts";
   std::string text = request(d, "INVITE", audio(),
                              "Replaces: " + old.callId + ";to-tag=" + old.ourTag + ";from-tag=" + old.peerTag + "\r\n");
   for (auto at = text.find("sip:alice@"); at != std::string::npos; at = text.find("sip:alice@", at))
      text.replace(at, 10, "sip:dave@");
   send(text);
   std::unique_ptr<resip::SipMessage> ok;
   bool bye = false;
   for (int i = 0; i < 2; ++i)
   {
      auto msg = next();
      ASSERT_NE(msg, nullptr);
      if (msg->isRequest() && msg->method() == resip::BYE)
      {
         bye = true;
         reply(*msg, 200);
      }
      else if (msg->isResponse() && msg->header(resip::h_StatusLine).statusCode() == 200)
      {
         ok = std::move(msg);
      }
   }
   ASSERT_TRUE(bye);
   ASSERT_NE(ok, nullptr);
   FakeRemoteParticipant* leg = cm.lastLeg();
   ASSERT_NE(leg, nullptr);
   EXPECT_EQ(cm.events.count("related " + std::to_string(leg->getParticipantHandle()) + " " +
                             std::to_string(oldHandle)),
             1u);
   EXPECT_TRUE(leg->usesAccount(dave));
   // An audio offer: the new call has no video.
   EXPECT_FALSE(leg->hasVideo());
   d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
   ack(d, ok->header(resip::h_CSeq).sequence());
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   hangUp(*leg);
}

// Replaces that names no call of ours: the Call-ID of a live call with
// tags of another dialog, or without tags, is a new call for the host; a
// Replaces that cannot be read is refused with 400. Either way the live
// call goes on.
TEST_F(Transfers, ReplacesThatNamesNoCallOfOurs)
{
   PeerDialog old;
   old.peerTag = "old";
   FakeRemoteParticipant* oldLeg = connectedIncoming(old);
   ASSERT_NE(oldLeg, nullptr);
   struct Row
   {
         const char* name;
         std::string replaces;
         int answer; // 0: a new call the host is asked about
   };
   const std::vector<Row> rows = {
      {"tags of another dialog", old.callId + ";to-tag=" + old.peerTag + ";from-tag=" + old.ourTag, 0},
      {"no tags", old.callId, 0},
      {"no Call-ID", ";to-tag=" + old.ourTag + ";from-tag=" + old.peerTag, 400},
      {"junk", "<<<;;;", 400},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      cm.events.clear();
      PeerDialog d;
      const std::size_t before = cm.created.size();
      sendRequest(d, "INVITE", audio(), "Replaces: " + row.replaces + "\r\n");
      if (row.answer == 0)
      {
         ASSERT_TRUE(processUntil(*ua, [&] { return cm.created.size() > before; }));
         FakeRemoteParticipant* leg = cm.lastLeg();
         ASSERT_NE(leg, nullptr);
         EXPECT_EQ(cm.events.count("incoming "), 1u);
         EXPECT_EQ(cm.events.count("related "), 0u);
         leg->reject(603);
      }
      auto answer = next();
      ASSERT_NE(answer, nullptr);
      ASSERT_TRUE(answer->isResponse());
      EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), row.answer ? row.answer : 603);
      d.ourTag = answer->header(resip::h_To).param(resip::p_tag).str();
      ack(d, answer->header(resip::h_CSeq).sequence());
      settle();
      if (row.answer)
      {
         EXPECT_EQ(cm.created.size(), before);
      }
      EXPECT_EQ(oldLeg->getState(), Connected);
   }
   hangUp(*oldLeg);
}

// DTMF by INFO both ways, hook flash included, INFO bodies we do not know
// refused with 488; MESSAGE both ways with the failure reported with the
// unsent body; the nonce of a challenge to a request of the call is kept.
TEST_F(Transfers, InfoAndMessageInTheCall)
{
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   const std::string id = std::to_string(h);

   cm.sendDtmf(h, DtmfRecord{std::string("5#") + char(16), 160, 100}, true);
   const std::vector<std::pair<std::string, std::string>> sent = {
      {"application/dtmf-relay", "Signal=5\r\nDuration=160\r\n"},
      {"application/dtmf-relay", "Signal=#\r\nDuration=160\r\n"},
      {"application/hook-flash", "Signal=hf\r\n"},
   };
   for (const auto& [type, text] : sent)
   {
      SCOPED_TRACE(text);
      advanceMs(100);
      auto info = awaitRequest(resip::INFO);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->header(resip::h_ContentType).type() + "/" + info->header(resip::h_ContentType).subType(),
                Data(type));
      EXPECT_EQ(body(*info), text);
      reply(*info, 200);
   }

   struct Row
   {
         const char* type;
         std::string text;
         int answer;
         std::string event;
   };
   const std::vector<Row> rows = {
      {"application/dtmf-relay", "Signal=#\r\nDuration=250\r\n", 200, "dtmf " + id + " 11"},
      {"application/dtmf-relay", "Signal=B\r\nDuration=100\r\n", 200, "dtmf " + id + " 13"},
      {"application/dtmf-relay", "Signal=Z\r\nDuration=100\r\n", 488, ""},
      {"application/dtmf-relay", "Signal=1\r\nDuration=-5\r\n", 488, ""},
      {"text/plain", "Signal=1\r\n", 488, ""},
      {"application/sdp", "", 488, ""},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.text);
      cm.events.clear();
      send(request(d, "INFO", row.text, {}, 0, row.type));
      auto answer = awaitResponse(resip::INFO);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), row.answer);
      settle();
      EXPECT_EQ(cm.events.lines(), row.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.event});
   }

   cm.events.clear();
   cm.sendIMToParticipant(h, std::make_unique<resip::PlainContents>(Data("hello")));
   auto message = awaitRequest(resip::MESSAGE);
   ASSERT_NE(message, nullptr);
   EXPECT_EQ(body(*message), "hello");
   reply(*message, 200);
   cm.sendIMToParticipant(h, std::make_unique<resip::PlainContents>(Data("again")));
   message = awaitRequest(resip::MESSAGE);
   ASSERT_NE(message, nullptr);
   reply(*message, 500);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("imFailure ") == 1; }));
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"imFailure " + id + " 500 again"});

   send(request(d, "MESSAGE", "hi there", {}, 0, "text/plain"));
   auto ok = awaitResponse(resip::MESSAGE);
   ASSERT_NE(ok, nullptr);
   EXPECT_EQ(ok->header(resip::h_StatusLine).statusCode(), 200);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("im ") == 1; }));
   EXPECT_EQ(cm.events.count("im " + id + " hi there"), 1u);

   // A challenge to the call's INFO: its nonce is the call's.
   leg->sendDtmfAsInfo('1', 100);
   auto info = awaitRequest(resip::INFO);
   ASSERT_NE(info, nullptr);
   {
      auto challenge = resip::MessageFactory::makeResponse(*info, 401);
      resip::Auth auth;
      auth.setScheme("Digest");
      auth.param(resip::p_realm) = "peer";
      auth.param(resip::p_nonce) = "n0nce-of-the-call";
      challenge->header(resip::h_WWWAuthenticates).push_back(auth);
      send(std::string(challenge->encoded().view()));
   }
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getLastNonce() == "n0nce-of-the-call"; }));
   auto nonce = cm.getCallNonce(h);
   ASSERT_TRUE(processUntil(*ua, [&] {
      return nonce.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
   }));
   EXPECT_EQ(nonce.get(), "n0nce-of-the-call");

   // Not Connected: INFO is dropped.
   leg->hold();
   auto reinvite = awaitRequest(resip::INVITE);
   ASSERT_NE(reinvite, nullptr);
   leg->sendDtmfAsInfo('2', 100);
   EXPECT_EQ(await([](const resip::SipMessage& m) { return m.isRequest() && m.method() == resip::INFO; }, 200),
             nullptr);
   reply(*reinvite, 200, audio("recvonly", 2));
   ASSERT_NE(awaitRequest(resip::ACK), nullptr);
   hangUpAll(*leg);
}

} // namespace
