/*
 * Exercises SIP calls end to end: the fixture's loopback sockets play the peer, and the checks
 * cover both the messages that reach the wire and the ordered list of strings the invite handler
 * records. Tests follow one rhythm: trigger something, take the resulting message off the wire,
 * reply to it, then pump with processUntil until the matching event appears. Handles such as
 * f.inv.client, f.inv.server and f.inv.session are used after an event or message shows that the
 * call has got that far. Time moves through advance and advanceMs, so timer tests need no real
 * waiting. The ConnectedCall fixture starts from an answered outgoing call with a cleared event
 * list, and numbers in the SDP helpers are origin versions that reappear in the events.
 */
#include "InviteFixture.hxx"

#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/dum/UsageUseException.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SipFrag.hxx"

#include <gtest/gtest.h>

using namespace resip;
using namespace resip::test;

namespace
{

// Works in place and hands back the same vector, so the caller's record stays shortened after the
// comparison. With prefix "new" it drops "new client" and "new server offer" but keeps "offer 4";
// later lookups of other events still work.
const std::vector<std::string>& without(std::vector<std::string>& events, const std::string& prefix)
{
   // rfind with position 0 can match only at the start of the string, which makes it a starts-with
   // test that does not scan the rest.
   events.erase(std::remove_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                events.end());
   return events;
}

} // namespace

// --- we call ------------------------------------------------------------------

TEST(InviteClient, CallAnsweredAckedAndEndedWithBye)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   EXPECT_TRUE(invite->getContents());
   // A 100 carries no tag and so makes no dialog. That is why "trying" is recorded before "new
   // client", which the tagged 180 brings.
   f.reply(*invite, 100, Data::Empty);
   f.reply(*invite, 180, "b1");
   // The 7 is the origin version of the peer's description. It comes back in the event "answer 7"
   // and in getRemoteSdp below, which proves that this very body was taken as the answer.
   f.reply(*invite, 200, "b1", sdpText(7));
   auto ack = f.expectRequest(ACK);
   ASSERT_TRUE(ack) << f.inv.text();
   // The ACK goes to the Contact of the 2xx, with the INVITE's CSeq and our dialog's tags.
   EXPECT_EQ(ack->header(h_RequestLine).uri().port(), f.peer.port);
   EXPECT_EQ(ack->header(h_CSeq).sequence(), invite->header(h_CSeq).sequence());
   EXPECT_EQ(ack->header(h_To).param(p_tag), "b1");
   // A retransmitted 2xx gets the same ACK again.
   f.reply(*invite, 200, "b1", sdpText(7));
   auto again = f.expectRequest(ACK);
   ASSERT_TRUE(again);
   // An equal transaction id shows that the stored ACK went out again; an ACK built anew would
   // have a different branch.
   EXPECT_EQ(again->getTransactionId(), ack->getTransactionId());

   // The exact list also proves that the repeated 200 raised nothing: there is one "answer 7" and
   // one "connected".
   EXPECT_EQ(f.inv.events,
             (std::vector<std::string>{"trying", "new client", "provisional 180", "answer 7", "connected"}));
   ASSERT_TRUE(f.inv.session.isValid());
   EXPECT_TRUE(f.inv.session->isConnected());
   EXPECT_EQ(f.inv.session->getRemoteSdp().session().origin().getVersion(), 7u);

   f.inv.session->end();
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   // The application hears of the end once the BYE is out, without waiting for its answer. The
   // usage itself lives on until that answer arrives, so the two are checked separately.
   EXPECT_TRUE(f.inv.has("terminated LocalBye"));
   EXPECT_EQ(f.dum->usageCount(), 1u); // until the BYE is answered
   f.reply(*bye, 200, Data::Empty);
   EXPECT_TRUE(f.processUntil([&] { return f.dum->usageCount() == 0; }));
   EXPECT_TRUE(f.settled());
}

TEST(InviteClient, OfferInTheTwoHundredIsAnsweredInTheAck)
{
   InviteFixture f;
   // Must be set before the 200 arrives, because the answer is given from inside the offer
   // callback. Version 3 differs from the peer's 9, so the ACK's body can be told from an echo of
   // the offer.
   f.inv.onOfferAction = [](InviteSessionHandle h) { h->provideAnswer(sdp(3)); };
   auto invite = f.callWithoutOffer();
   ASSERT_TRUE(invite);
   EXPECT_FALSE(invite->getContents());
   f.reply(*invite, 200, "b1", sdpText(9));
   auto ack = f.expectRequest(ACK);
   ASSERT_TRUE(ack);
   // Asserted as a pointer first, since the next line dereferences the same cast and would crash
   // on a missing or different body.
   ASSERT_TRUE(dynamic_cast<const SdpContents*>(ack->getContents()));
   EXPECT_EQ(dynamic_cast<const SdpContents*>(ack->getContents())->session().origin().getVersion(), 3u);
   // The peer's description is reported as an offer and not as an answer, because our INVITE
   // carried none.
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new client", "offer 9", "connected"}));
}

TEST(InviteClient, EndBeforeAnswerCancelsAndTheFourEightySevenEndsTheCall)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 180, "b1", sdpText(2));
   // SIP allows a CANCEL only after a provisional response. Waiting for the event makes sure that
   // the 180 has been processed, and that f.inv.client refers to this early dialog, before end()
   // is called.
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("early media"); }));
   f.inv.client->end();
   auto cancel = f.expectRequest(CANCEL);
   ASSERT_TRUE(cancel) << f.inv.text();
   // A CANCEL takes over the branch of the INVITE it cancels; that is how the peer finds the
   // transaction to stop.
   EXPECT_EQ(cancel->getTransactionId(), invite->getTransactionId());
   // The 200 answers only the CANCEL. The INVITE is still open and needs its own final response,
   // the 487 sent next.
   f.reply(*cancel, 200, "b1");
   f.reply(*invite, 487, "b1");
   ASSERT_TRUE(f.expectRequest(ACK)); // the transaction's ACK of the 487
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated LocalCancel 487"); })) << f.inv.text();
   // A 487 that we caused ourselves is reported as the end of the call and not as a failure as
   // well.
   EXPECT_FALSE(f.inv.has("failure 487"));
   EXPECT_TRUE(f.settled());
}

TEST(InviteClient, FailureWithoutProvisionalStillReachesTheApplicationDialog)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 486, "b1");
   // Waits for a count and not for one event, so that the comparison below sees the full sequence.
   // The 486 is the first response with a tag, so it has to bring "new client" itself before the
   // failure can be reported.
   ASSERT_TRUE(f.processUntil([&] { return f.inv.events.size() >= 3; }));
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new client", "failure 486", "terminated Rejected 486"}));
   EXPECT_TRUE(f.settled());
}

TEST(InviteClient, ForksGetADialogEachAndEarlyOnesGoWhenTheForkWindowCloses)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 180, "a1");
   f.reply(*invite, 180, Data::Empty); // no tag: no dialog
   f.reply(*invite, 200, "b2", sdpText(5));
   ASSERT_TRUE(f.expectRequest(ACK));
   // One usage each for tags a1 and b2. The tagless 180 in between is reported but adds none.
   EXPECT_EQ(f.dum->usageCount(), 2u);
   // Fork b2 goes from "new client" straight to "answer 5", since it never sent a provisional. The
   // early fork a1 gets no event at this point; it is still waiting.
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new client", "provisional 180", "tagless 180", "new client",
                                                     "answer 5", "connected"}));
   // 33 s is just past 64*T1 = 32 s (T1 = 500 ms), the time after the first 2xx during which other
   // forks may still answer. Before that, dropping a1 could lose a late 2xx.
   f.advance(33);
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("fork destroyed"); }));
   f.pump(20);
   // What remains is the answered dialog b2; closing the window must not touch it.
   EXPECT_EQ(f.dum->usageCount(), 1u);
}

// Keeps the first fork's application dialog on whichever fork answers.
class KeepFirstAppDialog : public AppDialogSet
{
   public:
      using AppDialogSet::AppDialogSet;
      // Lets the base class build a dialog object for every fork and only notes the first one.
      // Later forks still get their own, so there really are two objects to choose from when one
      // of them answers.
      AppDialog* createAppDialog(const SipMessage& msg) override
      {
         AppDialog* d = AppDialogSet::createAppDialog(msg);
         if (!first) first = d;
         return d;
      }
      // Ignores both arguments and picks the remembered object, whichever fork answered. The
      // result is null if no application dialog has been created yet.
      AppDialog* answeringForkAppDialog(AppDialog*, const SipMessage&) override { return first; }
      // Borrowed pointer: it is set once by createAppDialog and not deleted by this class.
      AppDialog* first = nullptr;
};

TEST(InviteClient, AnsweringForkHookSwapsTheApplicationDialogs)
{
   InviteFixture f;
   auto* set = new KeepFirstAppDialog(*f.dum);
   auto invite = f.call(set);
   ASSERT_TRUE(invite);
   f.reply(*invite, 180, "a1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("provisional 180"); }));
   // Taken while a1 is the only fork, so this handle names the application dialog created for it.
   // After the answer the same handle is the expected value.
   const AppDialogHandle first = f.inv.client->getAppDialog();
   f.reply(*invite, 200, "b2", sdpText(5));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("connected"); }));
   EXPECT_EQ(f.inv.connectedAppDialog, first);
   // The SIP dialog is that of b2 although its application object came from a1. The hook moves the
   // application object and leaves the dialog's own identity alone.
   EXPECT_EQ(f.inv.client->getDialogId().getRemoteTag(), "b2");
}

TEST(InviteClient, TwoHundredCrossingOurCancelIsAckedThenByed)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 180, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("provisional 180"); }));
   f.inv.client->end();
   auto cancel = f.expectRequest(CANCEL);
   ASSERT_TRUE(cancel);
   f.reply(*cancel, 200, "b1");
   // The peer had already answered when the CANCEL reached it. A 2xx sets up a dialog in spite of
   // the CANCEL, so it has to be acknowledged and then ended with a BYE; otherwise the peer would
   // stay in the call.
   f.reply(*invite, 200, "b1", sdpText(2));
   ASSERT_TRUE(f.expectRequest(ACK));
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   EXPECT_EQ(bye->header(h_To).param(p_tag), "b1");
   // The application had already ended the call, so the late answer must not be presented to it as
   // a connection.
   EXPECT_FALSE(f.inv.has("connected"));
   f.reply(*bye, 200, "b1");
   EXPECT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0; }));
   EXPECT_TRUE(f.settled());
}

TEST(InviteClient, RedirectTriesContactsByQualityAndOnlyOnce)
{
   InviteFixture f;
   // Two more sockets stand for the redirect targets. Each has its own port, so the socket that
   // receives the INVITE tells which Contact was chosen.
   LoopbackSocket second;
   LoopbackSocket third;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   const std::string low = "<sip:bob@127.0.0.1:" + std::to_string(second.port) + ">;q=0.3";
   const std::string high = "<sip:bob@127.0.0.1:" + std::to_string(third.port) + ">;q=0.9";
   // The original target again is never retried.
   const std::string self = "<sip:bob@127.0.0.1:" + std::to_string(f.peer.port) + ">";
   f.reply(*invite, 180, "r1");
   // The Contacts are listed with the lower q first, so a client that simply followed header order
   // would go to second (0.3) and not to third (0.9).
   f.reply(*invite, 302, "r1", {}, {{"Contact", low}, {"Contact", high}, {"Contact", self}});
   auto viaThird = f.nextRequest(third);
   ASSERT_TRUE(viaThird) << f.inv.text();
   // The redirected INVITE belongs to the same call: Call-ID and From tag are kept. It is a new
   // request, though, so CSeq goes up by one and the transaction id differs.
   EXPECT_EQ(viaThird->header(h_CallId).value(), invite->header(h_CallId).value());
   EXPECT_EQ(viaThird->header(h_From).param(p_tag), invite->header(h_From).param(p_tag));
   EXPECT_EQ(viaThird->header(h_CSeq).sequence(), invite->header(h_CSeq).sequence() + 1);
   EXPECT_NE(viaThird->getTransactionId(), invite->getTransactionId());
   EXPECT_TRUE(viaThird->getContents());
   // Another 3xx listing only known targets: the next one left is tried.
   auto response = MessageFactory::makeResponse(*viaThird, 302);
   // Both entries are already used: high is the target now answering, self the original one. What
   // is left from the first 302 is the Contact with q=0.3, so the set of targets has to outlive a
   // single redirect.
   response->addHeader("Contact", Data(high));
   response->addHeader("Contact", Data(self));
   third.sendTo(f.ourPort, response->encoded().view());
   auto viaSecond = f.nextRequest(second);
   ASSERT_TRUE(viaSecond) << f.inv.text();
   response = MessageFactory::makeResponse(*viaSecond, 603);
   // Sent from the socket that received the INVITE, so that the response comes from the address
   // the request went to.
   second.sendTo(f.ourPort, response->encoded().view());
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("terminated Rejected 603"); })) << f.inv.text();
   // The early dialog of the first target ends without a termination.
   const std::vector<std::string> expected{"new client",
                                           "provisional 180",
                                           "redirect 302",
                                           "next " + std::to_string(third.port),
                                           "redirected 302",
                                           "redirect 302",
                                           "next " + std::to_string(second.port),
                                           "new client",
                                           "failure 603",
                                           "terminated Rejected 603"};
   // The first "new client" belongs to the 180 with tag r1, the second to the 603 of the last
   // target. One "terminated" closes the whole chain, so the application sees a single call ending
   // and not three.
   EXPECT_EQ(f.inv.events, expected);
   EXPECT_TRUE(f.settled());
}

// --- we are called --------------------------------------------------------------

TEST(InviteServer, AnswerIsRetransmittedUntilTheAckThenByeFromThePeer)
{
   InviteFixture f;
   PeerDialog d = f.incoming(sdpText(4));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new server offer", "offer 4"}));
   // Nothing but the transaction's 100 is sent until the application acts.
   EXPECT_THROW(f.inv.server->accept(), UsageUseException);
   f.inv.server->provideAnswer(sdp(1));
   // The flag asks for the description to go into the provisional response. With false, as in the
   // CANCEL test further down, a plain 180 is requested.
   f.inv.server->provisional(180, true);
   auto ringing = f.expectResponse(180);
   ASSERT_TRUE(ringing);
   EXPECT_TRUE(ringing->getContents()); // early media carries the answer
   f.inv.server->accept();
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   EXPECT_TRUE(ok->exists(h_Contacts));
   // Provisional and final response must share our To tag, or the peer would take them for two
   // different dialogs.
   EXPECT_EQ(ok->header(h_To).param(p_tag), ringing->header(h_To).param(p_tag));
   // 600 ms is just beyond T1 = 500 ms, when the first retransmission of an unacknowledged 2xx is
   // due.
   f.advanceMs(600);
   ASSERT_TRUE(f.expectResponse(200)); // T1
   // The peer could not know our side of the dialog when it sent the INVITE. The 200 supplies it,
   // so learn has to run before the ACK and the BYE are built from d.
   InviteFixture::learn(d, *ok);
   f.ack(d, *ok);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("confirmed"); }));
   // 5 s is more than T2 = 4 s, the longest gap between retransmissions, so a repeat that was
   // still scheduled would show up within this time.
   f.advanceMs(5000);
   EXPECT_FALSE(f.next(200)); // no more 2xx after the ACK
   // Nor a timer that outlives the ACK (under load those come back late,
   // all at once).
   EXPECT_EQ(f.stack.pendingDelayedMessages(), 0u);
   // Both "connected" and "confirmed" belong to the arrival of the ACK. After accept() alone
   // neither is raised, as the test that ends the call before the ACK also shows.
   EXPECT_EQ(without(f.inv.events, "new"), (std::vector<std::string>{"offer 4", "connected", "confirmed"}));

   auto bye = d.request(BYE, f.peer.port);
   f.send(*bye);
   ASSERT_TRUE(f.expectResponse(200));
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated RemoteBye BYE"); }));
   EXPECT_TRUE(f.settled());
}

TEST(InviteServer, OfferStaysReadableAfterTheHandlerAcceptsInsideItsCallback)
{
   // The application answers and accepts from within onOffer, then still
   // reads the offer it was given.
   struct AcceptAtOnce : RecordingInviteHandler
   {
         // Replaces the recording version of this callback, so the offer event has to be added by
         // hand. The other callbacks still record through the base class.
         void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& offer) override
         {
            h->provideAnswer(sdp(1));
            // The cast to a reference throws std::bad_cast if the handle is not a server session,
            // so a wrong type cannot pass unnoticed.
            dynamic_cast<ServerInviteSession&>(*h).accept();
            // Read after accept() on purpose. Answering and accepting move the session's
            // descriptions on, and a reference into storage that was replaced in that step would
            // dangle here.
            add("offer " + std::to_string(offer.session().origin().getVersion()));
            remoteVersion = h->getRemoteSdp().session().origin().getVersion();
         }
         // Starts at 0, a value different from the expected 4, so a callback that never ran is
         // noticed.
         std::uint64_t remoteVersion = 0;
   };
   InviteFixture f;
   AcceptAtOnce handler;
   // From here on events go to this handler and not to f.inv, so the checks below query handler.
   // It has to be installed before the INVITE arrives.
   f.dum->setInviteSessionHandler(&handler);
   PeerDialog d = f.incoming(sdpText(4));
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   EXPECT_TRUE(handler.has("offer 4")) << handler.text();
   EXPECT_EQ(handler.remoteVersion, 4u);
   InviteFixture::learn(d, *ok);
   f.ack(d, *ok);
   ASSERT_TRUE(f.processUntil([&] { return handler.has("confirmed"); }));
   f.send(*d.request(BYE, f.peer.port));
   ASSERT_TRUE(f.expectResponse(200));
   EXPECT_TRUE(f.processUntil([&] { return handler.has("terminated RemoteBye BYE"); }));
   EXPECT_TRUE(f.settled());
}

TEST(InviteServer, NoAckEndsTheCallWithByeAfterTheTransactionTime)
{
   InviteFixture f;
   PeerDialog d = f.incoming(sdpText(4));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   f.inv.server->provideAnswer(sdp(1));
   f.inv.server->accept();
   ASSERT_TRUE(f.expectResponse(200));
   // Eight steps of 4 s make 32 s, which is 64*T1, the time a 2xx waits for its ACK. Small steps
   // let the retransmissions in between fire as they would in a real call.
   for (int i = 0; i < 8; ++i) f.advance(4);
   auto bye = f.expectRequest(BYE);
   // Retransmitted 200s may still be queued ahead of the BYE. The loop discards responses until a
   // request turns up, and gives up when nothing arrives within 500 ms, so it cannot hang.
   while (!bye)
   {
      bye = f.next(500);
      if (!bye) break;
      if (!bye->isRequest()) bye.reset();
   }
   ASSERT_TRUE(bye) << f.inv.text();
   // The reason is Timeout and not LocalBye, even though a BYE was sent, because the application
   // did not ask for the end.
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated Timeout"); }));
   EXPECT_TRUE(f.settled()) << "nothing waits for the BYE's answer";
}

TEST(InviteServer, CancelGetsFourEightySevenAndRemoteCancel)
{
   InviteFixture f;
   f.incoming(sdpText(4));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   f.inv.server->provisional(180, false);
   ASSERT_TRUE(f.expectResponse(180));
   // Built from the INVITE that was really sent, since the CANCEL has to match that transaction's
   // branch.
   auto cancel = MessageFactory::makeCancel(*f.lastInvite);
   f.send(*cancel);
   auto first = f.next();
   auto second = f.next();
   ASSERT_TRUE(first && second);
   // The 200 answers the CANCEL and the 487 answers the INVITE. They belong to separate
   // transactions and may arrive in either order, so the codes are sorted before comparing.
   std::vector<int> codes{first->header(h_StatusLine).statusCode(), second->header(h_StatusLine).statusCode()};
   std::sort(codes.begin(), codes.end());
   EXPECT_EQ(codes, (std::vector<int>{200, 487}));
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated RemoteCancel CANCEL"); })) << f.inv.text();
   EXPECT_TRUE(f.settled());
}

TEST(InviteServer, OfferlessInviteCarriesOurOfferInTheTwoHundredAndTheAnswerInTheAck)
{
   InviteFixture f;
   // An empty description gives an INVITE without a body. The roles turn round: we have to make
   // the offer, and the application is told so by "offer required".
   PeerDialog d = f.incoming({});
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer required"); }));
   // Without an offer from the application there is nothing to put into the 200, so accepting now
   // throws, as it does for an unanswered offer.
   EXPECT_THROW(f.inv.server->accept(), UsageUseException);
   f.inv.server->provideOffer(sdp(1));
   f.inv.server->accept();
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok && ok->getContents());
   InviteFixture::learn(d, *ok);
   // The ACK is the last message of the handshake, so it is the only place left for the peer's
   // answer when our offer went out in the 200.
   f.ack(d, *ok, sdpText(8));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("confirmed"); }));
   // The answer is reported before "connected", so the application knows the peer's description by
   // the time the call counts as up.
   EXPECT_EQ(without(f.inv.events, "new"),
             (std::vector<std::string>{"offer required", "answer 8", "connected", "confirmed"}));
}

// One refused INVITE: the extra request headers that provoke the refusal, the expected status code
// and the header text expected in the response.
struct RefusedInvite
{
      const char* name;
      std::vector<std::pair<std::string, std::string>> headers;
      int code;
      const char* header; // that the answer carries
};

// Adds nothing of its own; it gives the parameterised tests a suite type that carries a
// RefusedInvite.
class InviteRefused : public ::testing::TestWithParam<RefusedInvite>
{
};

TEST_P(InviteRefused, BeforeAnySession)
{
   InviteFixture f;
   f.incoming(sdpText(1), GetParam().headers);
   auto response = f.next();
   ASSERT_TRUE(response);
   EXPECT_EQ(response->header(h_StatusLine).statusCode(), GetParam().code);
   // Searches the encoded response for name and value together, so a header that is present with a
   // wrong value fails too.
   EXPECT_NE(response->encoded().find(GetParam().header), Data::npos);
   // An empty event list shows that the refusal happens before a session exists: the application
   // is not asked and has nothing to clean up.
   EXPECT_TRUE(f.inv.events.empty());
   EXPECT_TRUE(f.settled());
}

// The first row requires 100rel, which is answered 420 with the refused option listed. The second
// asks for a 60 s session interval, below the 90 s minimum, and gets 422 with Min-SE: 90 so that
// the peer can try again with a longer one. The lambda turns the name field into the test name.
INSTANTIATE_TEST_SUITE_P(Invites, InviteRefused,
                         ::testing::Values(RefusedInvite{"require_100rel", {{"Require", "100rel"}}, 420, "Unsupported: 100rel"},
                                           RefusedInvite{"short_session_timer", {{"Session-Expires", "60"}}, 422, "Min-SE: 90"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- in the dialog -------------------------------------------------------------

class ConnectedCall : public ::testing::Test
{
   protected:
      // We call, the peer answers with tag "b1".
      void SetUp() override
      {
         // Fatal assertions here keep the test body from running, so the tests may rely on an
         // established call and a valid f.inv.session.
         invite = f.call();
         ASSERT_TRUE(invite);
         f.reply(*invite, 200, "b1", sdpText(7));
         ASSERT_TRUE(f.expectRequest(ACK));
         // The peer's view of the dialog, from which the tests build its in-dialog requests. It
         // comes from our INVITE plus the tag that the peer chose.
         d = f.peerDialogFor(*invite, "b1");
         // Drops the events of the call setup, so that the tests compare only what they cause
         // themselves.
         f.inv.events.clear();
      }

      InviteFixture f;
      // Kept after the setup because its Call-ID and From tag identify the dialog; the Replaces
      // tests compare against them.
      std::unique_ptr<SipMessage> invite;
      PeerDialog d;
};

TEST_F(ConnectedCall, HoldReInviteIsAnsweredAndTheSameDescriptionAgainIsAnsweredSilently)
{
   f.inv.onOfferAction = [](InviteSessionHandle h) { h->provideAnswer(sdp(2, "recvonly")); };
   auto hold = d.request(INVITE, f.peer.port, sdpText(8, "sendonly"));
   f.send(*hold);
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok && ok->getContents());
   // The first re-INVITE has to be finished with its ACK before the peer may start another INVITE
   // transaction in this dialog.
   f.ack(d, *ok);
   // A session refresh with the same origin version: our last answer, no event.
   auto refresh = d.request(INVITE, f.peer.port, sdpText(8, "sendonly"));
   f.send(*refresh);
   auto ok2 = f.expectResponse(200);
   ASSERT_TRUE(ok2);
   // Version 2 is the answer given to the first re-INVITE. The application was not asked again, so
   // this body can only be the stored one.
   EXPECT_EQ(dynamic_cast<const SdpContents*>(ok2->getContents())->session().origin().getVersion(), 2u);
   f.ack(d, *ok2);
   f.pump(30);
   // Two re-INVITEs but one event: the unchanged version 8 tells that the second one carried
   // nothing new. pump gives a wrongly raised event time to appear.
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"offer 8"}));
}

TEST_F(ConnectedCall, OurReInviteAnsweredFourNineOneIsRetriedAfterTheGlareTime)
{
   f.inv.session->provideOffer(sdp(2, "sendonly"));
   auto reinvite = f.expectRequest(INVITE);
   ASSERT_TRUE(reinvite);
   // The peer's own re-INVITE crosses ours: 491 to it.
   auto crossing = d.request(INVITE, f.peer.port, sdpText(8));
   f.send(*crossing);
   auto refused = f.expectResponse(491);
   ASSERT_TRUE(refused);
   // The ACK of a failure belongs to the INVITE's own transaction, so it is made from that request
   // and its response and not from the dialog. It also stops the retransmission of the 491.
   f.send(*MessageFactory::makeFailureAck(*crossing, *refused));
   f.reply(*reinvite, 491, "b1");
   ASSERT_TRUE(f.expectRequest(ACK));
   f.pump(30);
   EXPECT_TRUE(f.inv.events.empty()) << f.inv.text(); // not a rejected offer
   // After a 491 the side that owns the Call-ID waits a random time between 2.1 and 4 s. 2 s is
   // still too early for any choice; with the next 2.1 s the total is 4.1 s, late enough for any.
   f.advanceMs(2000);
   EXPECT_FALSE(f.next(100)) << "we own the Call-ID: no retry before 2.1 s";
   f.advanceMs(2100);
   auto retry = f.expectRequest(INVITE);
   ASSERT_TRUE(retry);
   // The retry is a new request in the dialog and not a retransmission, so its CSeq has to be
   // higher.
   EXPECT_GT(retry->header(h_CSeq).sequence(), reinvite->header(h_CSeq).sequence());
   f.reply(*retry, 200, "b1", sdpText(9));
   ASSERT_TRUE(f.expectRequest(ACK));
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("answer 9"); }));
}

TEST_F(ConnectedCall, OffersWhileOneIsOutstandingAreQueuedAndOnlyTheLatestIsSent)
{
   f.inv.session->provideOffer(sdp(2));
   auto first = f.expectRequest(INVITE);
   ASSERT_TRUE(first);
   // Both calls come while the INVITE with version 2 is unanswered. Version 4 takes the place of 3
   // in the queue, so 3 never reaches the wire.
   f.inv.session->provideOffer(sdp(3));
   f.inv.session->provideOffer(sdp(4));
   EXPECT_FALSE(f.next(100));
   f.reply(*first, 200, "b1", sdpText(10));
   ASSERT_TRUE(f.expectRequest(ACK));
   // The queued offer goes out by itself once the first exchange is complete; the application does
   // not have to ask again.
   auto second = f.expectRequest(INVITE);
   ASSERT_TRUE(second);
   EXPECT_EQ(dynamic_cast<const SdpContents*>(second->getContents())->session().origin().getVersion(), 4u);
   f.reply(*second, 488, "b1");
   ASSERT_TRUE(f.expectRequest(ACK));
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("offer rejected 488"); }));
   // A refused re-INVITE ends only its own offer. The session goes on with what was agreed before.
   EXPECT_TRUE(f.inv.session->isConnected());
}

TEST_F(ConnectedCall, InfoAndMessageGoOutOneAtATimeAndReportTheirOutcome)
{
   // Both requests are handed over back to back. The second is held back in the session, which
   // keeps a single non-INVITE request of ours outstanding at a time.
   f.inv.session->info(PlainContents("Signal=1"));
   f.inv.session->message(PlainContents("hello"));
   auto info = f.expectRequest(INFO);
   ASSERT_TRUE(info);
   EXPECT_FALSE(f.next(100)); // the MESSAGE waits for the INFO's answer
   f.reply(*info, 200, "b1");
   auto message = f.expectRequest(MESSAGE);
   ASSERT_TRUE(message);
   // The MESSAGE was queued early but sent later, so its CSeq has to be above that of the INFO.
   EXPECT_GT(message->header(h_CSeq).sequence(), info->header(h_CSeq).sequence());
   f.reply(*message, 415, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("message failed 415"); }));
   // The failure event arrives while the session still knows which request it concerned, so an
   // application can look up what was refused.
   EXPECT_EQ(f.inv.session->lastSentNITRequest().method(), MESSAGE);
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"info ok 200", "message failed 415"}));

   // The peer's INFO waits for the application's answer.
   auto theirs = d.request(INFO, f.peer.port);
   f.send(*theirs);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("info"); }));
   // rejectNIT names no request: it answers the peer's pending non-INVITE request, so it makes
   // sense only after "info" has been reported.
   f.inv.session->rejectNIT(488);
   ASSERT_TRUE(f.expectResponse(488));
}

TEST_F(ConnectedCall, ReferWithReplacesEmbedsTheReplacedDialog)
{
   InviteSessionHandle first = f.inv.session;
   // The second argument is the session to be replaced. Using the call itself keeps the setup to
   // one dialog; what matters is the Replaces header built from it.
   f.inv.session->refer(NameAddr(Data("sip:carol@127.0.0.1")), first);
   auto refer = f.expectRequest(REFER);
   ASSERT_TRUE(refer);
   const Data referTo = refer->header(h_ReferTo).uri().toString();
   EXPECT_NE(referTo.find("Replaces="), Data::npos) << referTo;
   const CallId& replaces = refer->header(h_ReferTo).uri().embedded().header(h_Replaces);
   EXPECT_EQ(replaces.value(), invite->header(h_CallId).value());
   // The tags are written from the side of whoever will receive the INVITE with Replaces, here the
   // peer. Its own tag b1 is therefore the to-tag, and ours is the from-tag.
   EXPECT_EQ(replaces.param(p_toTag), "b1");
   EXPECT_EQ(replaces.param(p_fromTag), invite->header(h_From).param(p_tag));
   f.reply(*refer, 202, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("refer accepted 202"); }));

   // Passing false asks for no implicit subscription, which appears on the wire as Refer-Sub:
   // false.
   f.inv.session->refer(NameAddr(Data("sip:dave@127.0.0.1")), false);
   auto plain = f.expectRequest(REFER);
   ASSERT_TRUE(plain);
   EXPECT_EQ(plain->header(h_ReferSub).value(), "false");
   f.reply(*plain, 603, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("refer rejected 603"); }));
}

TEST_F(ConnectedCall, IncomingRefer)
{
   auto noSub = d.request(REFER, f.peer.port);
   noSub->header(h_ReferTo) = NameAddr(Data("sip:carol@127.0.0.1"));
   noSub->header(h_ReferSub) = Token("false");
   f.send(*noSub);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("refer nosub"); }));
   // Accepts without creating a subscription. The 202 repeats Refer-Sub: false to confirm to the
   // peer that no NOTIFYs will follow.
   f.inv.session->acceptReferNoSub();
   auto accepted = f.expectResponse(202);
   ASSERT_TRUE(accepted);
   EXPECT_EQ(accepted->header(h_ReferSub).value(), "false");

   // Without a Refer-To there is no target to call, so the 400 comes without any action by the
   // application.
   auto noReferTo = d.request(REFER, f.peer.port);
   f.send(*noReferTo);
   EXPECT_TRUE(f.expectResponse(400));

   // With its implicit subscription: the application accepts, the progress
   // of the new call goes out as sipfrag NOTIFYs in this dialog.
   auto withSub = d.request(REFER, f.peer.port);
   withSub->header(h_ReferTo) = NameAddr(Data("sip:carol@127.0.0.1"));
   f.send(*withSub);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("refer"); }));
   ASSERT_TRUE(f.inv.referServer.isValid());
   // Two steps: accept(202) prepares the response and send puts it on the wire. The first NOTIFY
   // with "100 Trying" follows without a further call.
   f.inv.referServer->send(f.inv.referServer->accept(202));
   ASSERT_TRUE(f.expectResponse(202));
   auto trying = f.expectRequest(NOTIFY);
   ASSERT_TRUE(trying);
   EXPECT_EQ(trying->header(h_CallId).value(), withSub->header(h_CallId).value());
   EXPECT_NE(trying->getRawBody().find("SIP/2.0 100 Trying"), Data::npos);
   // No tag has to be given here, because a request inside a dialog already carries one in its To.
   f.reply(*trying, 200, "");
   // 200 is a final result for the new call, so this NOTIFY also closes the subscription, as its
   // state "terminated" shows. The referServer handle becomes invalid afterwards.
   f.inv.referServer->sendReferProgress(200);
   auto done = f.expectRequest(NOTIFY);
   ASSERT_TRUE(done);
   EXPECT_EQ(done->header(h_SubscriptionState).value(), "terminated");
   f.reply(*done, 200, "");
   // The call itself is untouched.
   EXPECT_TRUE(f.processUntil([&] { return !f.inv.referServer.isValid(); }));
   EXPECT_TRUE(f.inv.session.isValid());
}

TEST_F(ConnectedCall, OurReferGetsItsSubscriptionAndTheNotifies)
{
   struct ReferNotes : ClientSubscriptionHandler
   {
         std::vector<std::string> events;
         // The application has to accept an active NOTIFY with acceptUpdate for it to be answered.
         // The event is recorded first, with the sipfrag text as its content.
         void onUpdateActive(ClientSubscriptionHandle h, const SipMessage& n, bool) override
         {
            events.push_back("active " + n.getRawBody().str());
            h->acceptUpdate();
         }
         void onTerminated(ClientSubscriptionHandle, const SipMessage*) override { events.push_back("terminated"); }
   } notes;
   // Subscriptions are matched to handlers by event package, so "refer" has to be registered
   // before the REFER goes out and NOTIFYs can arrive.
   f.dum->addClientSubscriptionHandler("refer", &notes);
   f.inv.session->refer(NameAddr(Data("sip:carol@127.0.0.1")));
   auto refer = f.expectRequest(REFER);
   ASSERT_TRUE(refer);
   f.reply(*refer, 202, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("refer accepted 202"); }));
   EXPECT_TRUE(f.inv.referClient.isValid());
   // The first pass sends an active NOTIFY with a 60 s expiry, the second the terminating one with
   // a reason. Each is answered before the loop goes on, so they cannot overtake one another.
   for (const char* state : {"active", "terminated"})
   {
      auto notify = d.request(NOTIFY, f.peer.port);
      notify->header(h_Event).setValue("refer");
      notify->header(h_SubscriptionState).setValue(state);
      if (state[0] == 'a') notify->header(h_SubscriptionState).param(p_expires) = 60;
      else notify->header(h_SubscriptionState).param(p_reason) = "noresource";
      notify->setContents(std::make_unique<SipFrag>(Data("SIP/2.0 200 OK\r\n"), Mime("message", "sipfrag")));
      f.send(*notify);
      ASSERT_TRUE(f.expectResponse(200));
   }
   ASSERT_TRUE(f.processUntil([&] { return notes.events.size() == 2; }));
   EXPECT_EQ(notes.events.back(), "terminated");
   // The subscription shares the dialog with the call, yet its end must leave the session alone.
   EXPECT_TRUE(f.inv.session.isValid());
}

TEST_F(ConnectedCall, PeerByeAndFourEightyOneEndTheSession)
{
   f.inv.session->info(PlainContents("Signal=1"));
   auto info = f.expectRequest(INFO);
   ASSERT_TRUE(info);
   // 481 means that the peer no longer knows the dialog. The failed INFO therefore ends the whole
   // session and not just itself.
   f.reply(*info, 481, "b1");
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated Error 481"); })) << f.inv.text();
   // The BYE is left unanswered on purpose; a peer without the dialog cannot be relied on for a
   // proper answer, and the session must go away all the same.
   EXPECT_TRUE(f.settled());
}

// --- lookups --------------------------------------------------------------------

struct LookupCase
{
      // Becomes the suffix of the test name, so it may contain only letters, digits and
      // underscores.
      const char* name;
      const char* params; // after the Call-ID; {L} our tag, {R} the peer's
      // 200 when the dialog is found, otherwise the status with which a request naming it would be
      // refused.
      int code;
};

// Takes the live call from ConnectedCall and only the parameter access from WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class FindByReplaces : public ConnectedCall, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(FindByReplaces, NamesTheDialogFromTheRightSide)
{
   std::string text = invite->header(h_CallId).value().c_str() + std::string(GetParam().params);
   const std::string ours = invite->header(h_From).param(p_tag).c_str();
   // Fills in the placeholders at run time, because our tag is generated for each call. With a tag
   // of abc, ";to-tag={L};from-tag={R}" becomes ";to-tag=abc;from-tag=b1".
   for (auto pos = text.find("{L}"); pos != std::string::npos; pos = text.find("{L}")) text.replace(pos, 3, ours);
   for (auto pos = text.find("{R}"); pos != std::string::npos; pos = text.find("{R}")) text.replace(pos, 3, "b1");
   // The minimal INVITE serves only as a carrier, so that the text goes through the real header
   // parser before the lookup.
   auto msg = SipMessage::make("INVITE sip:a@127.0.0.1 SIP/2.0\r\nReplaces: " + text + "\r\n\r\n", false);
   ASSERT_TRUE(msg);
   const auto [handle, code] = f.dum->findInviteSession(msg->header(h_Replaces));
   EXPECT_EQ(code, GetParam().code);
   // The handle may be valid only together with code 200; on any other code it must not lead to a
   // session.
   EXPECT_EQ(handle.isValid(), code == 200);
   if (code == 200)
   {
      EXPECT_EQ(handle, f.inv.session);
   }
}

// In a Replaces header sent to us the to-tag is our own tag, so the swapped pair must miss with
// 481 even though both tags exist. With early-only the dialog is found but already confirmed,
// which gives 486 and not 481.
INSTANTIATE_TEST_SUITE_P(Lookups, FindByReplaces,
                         ::testing::Values(LookupCase{"replaces", ";to-tag={L};from-tag={R}", 200},
                                           LookupCase{"replaces_swapped", ";to-tag={R};from-tag={L}", 481},
                                           LookupCase{"early_only_confirmed", ";to-tag={L};from-tag={R};early-only", 486},
                                           LookupCase{"target_dialog", ";local-tag={R};remote-tag={L}", 200},
                                           LookupCase{"target_dialog_swapped", ";local-tag={L};remote-tag={R}", 481},
                                           LookupCase{"unknown", ";to-tag=x;from-tag=y", 481}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- more of the session's own behaviour -------------------------------------------

TEST(InviteClient, ReliableProvisionalIsPrackedOncePerRSeq)
{
   InviteFixture f;
   // Set before the call, since the INVITE itself has to announce 100rel.
   f.master->setUacReliableProvisionalMode(2);
   auto invite = f.call();
   ASSERT_TRUE(invite);
   EXPECT_NE(invite->encoded().find("100rel"), Data::npos);
   // Both headers are needed for a reliable provisional: Require: 100rel marks it and RSeq numbers
   // it.
   const std::vector<std::pair<std::string, std::string>> reliable{{"Require", "100rel"}, {"RSeq", "1"}};
   f.reply(*invite, 183, "b1", sdpText(2), reliable);
   auto prack = f.expectRequest(PRACK);
   ASSERT_TRUE(prack);
   // RAck names the response being acknowledged by its RSeq and by the CSeq of the INVITE, here 1
   // and the INVITE's own number.
   EXPECT_EQ(prack->header(h_RAck).rSequence(), 1u);
   EXPECT_EQ(prack->header(h_RAck).cSequence(), invite->header(h_CSeq).sequence());
   f.reply(*prack, 200, "b1");
   f.reply(*invite, 183, "b1", sdpText(2), reliable); // a retransmission: dropped
   // After RSeq 1 only 2 would be next. With 3 one response is missing, and acknowledging it would
   // hide the gap from the peer.
   f.reply(*invite, 183, "b1", {}, {{"Require", "100rel"}, {"RSeq", "3"}}); // out of order: dropped
   EXPECT_FALSE(f.next(150));
   // Three 183s went out, but the two dropped ones leave no trace in the events either.
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new client", "provisional 183", "early media"}));
}

TEST(InviteClient, ProvisionalWithAnUnreadableRSeqIsTakenAsUnreliable)
{
   InviteFixture f;
   f.master->setUacReliableProvisionalMode(2);
   auto invite = f.call();
   ASSERT_TRUE(invite);
   // Put together by hand because the header has to be malformed: 4294967296 is 2^32, one more
   // than a 32-bit number can hold. The raw lines bypass the typed header access, and tag and
   // Contact are set here as they would be in a regular reply.
   auto ringing = MessageFactory::makeResponse(*invite, 180);
   ringing->header(h_To).param(p_tag) = "b1";
   ringing->header(h_Contacts).push_back(f.peerUri());
   f.peer.sendTo(f.ourPort, withRawLines(*ringing, "Require: 100rel\r\nRSeq: 4294967296\r\n"));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("provisional 180"); })) << f.inv.text();
   EXPECT_FALSE(f.next(150)) << "nothing to PRACK";
}

TEST(InviteClient, StaleCallIsCancelledAfterThreeMinutesOfRinging)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 180, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("provisional 180"); }));
   // Six steps of 31 s make 186 s, just past the limit.
   for (int i = 0; i < 6; ++i) f.advance(31); // the 180 s stale-call time
   auto cancel = f.expectRequest(CANCEL);
   ASSERT_TRUE(cancel) << f.inv.text();
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated Timeout"); }));
   // "stale" comes first, so the application learns why the call is being given up before it is
   // told of the end.
   EXPECT_EQ(without(f.inv.events, "new"), (std::vector<std::string>{"provisional 180", "stale", "terminated Timeout"}));
   // The application is already done with the call, but the dialog set stays until the INVITE has
   // its final response; otherwise the 487 would find nobody.
   f.reply(*cancel, 200, "b1");
   f.reply(*invite, 487, "b1");
   EXPECT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0; }));
}

TEST(InviteServer, SessionTimerIsEchoedAndAnUnrefreshedSessionEnds)
{
   InviteFixture f;
   // refresher=uac puts the duty to refresh on the peer. Our side only watches the clock and ends
   // the call if no refresh comes.
   PeerDialog d = f.incoming(sdpText(4), {{"Session-Expires", "120;refresher=uac"}, {"Supported", "timer"}});
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   f.inv.server->provideAnswer(sdp(1));
   f.inv.server->accept();
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   EXPECT_EQ(ok->header(h_SessionExpires).value(), 120u);
   EXPECT_EQ(ok->header(h_SessionExpires).param(p_refresher), "uac");
   EXPECT_NE(ok->encoded().find("Require: timer"), Data::npos);
   InviteFixture::learn(d, *ok);
   f.ack(d, *ok);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("confirmed"); }));
   // A refresh by the peer (an UPDATE without body) moves the expiry on.
   f.advance(60);
   f.pump(20);
   auto update = d.request(UPDATE, f.peer.port);
   f.send(*update);
   ASSERT_TRUE(f.expectResponse(200));
   // Now 120 s after the start but only 60 s after the refresh. Without the UPDATE the call would
   // have been ended at 88 s.
   f.advance(60);
   EXPECT_FALSE(f.next(100)) << "refreshed: not ended yet";
   // 60 + 30 = 90 s since the refresh, just past the 88 s. The margin is the smaller of 32 s and a
   // third of the interval (120 / 3 = 40), so that the BYE goes out before the peer's own expiry.
   f.advance(30); // 120 - min(32, 40) = 88 s after the refresh
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye) << f.inv.text();
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated Timeout"); }));
}

TEST(InviteServer, EndBeforeTheAckSendsByeOnceTheAckArrives)
{
   InviteFixture f;
   PeerDialog d = f.incoming(sdpText(4));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   f.inv.server->provideAnswer(sdp(1));
   f.inv.server->accept();
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   // Called between the 200 and its ACK. The callee may not send a BYE until the ACK has arrived,
   // so the wish to end is kept and the wire stays quiet.
   f.inv.session->end();
   EXPECT_FALSE(f.next(100));
   InviteFixture::learn(d, *ok);
   f.ack(d, *ok);
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   EXPECT_TRUE(f.processUntil([&] { return f.inv.has("terminated LocalBye"); }));
   // The ACK would normally raise "connected"; for a call that is already ending it only releases
   // the BYE.
   EXPECT_FALSE(f.inv.has("connected"));
}

TEST(InviteServer, MergedRequestGetsFourEightyTwo)
{
   InviteFixture f;
   f.incoming(sdpText(4));
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   SipMessage forked(*f.lastInvite);
   // Only the branch changes, so this is a new transaction with the same Call-ID, From tag and
   // CSeq: the same request arriving by a second path, as after a fork in a proxy.
   forked.header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
   f.send(forked);
   EXPECT_TRUE(f.expectResponse(482));
   // The copy must not open a second call next to the one already offered to the application.
   EXPECT_EQ(f.dum->dialogSetCount(), 1u);
}

TEST_F(ConnectedCall, UpdateWithAndWithoutOffer)
{
   f.inv.onOfferAction = [](InviteSessionHandle h) { h->provideAnswer(sdp(2)); };
   auto bare = d.request(UPDATE, f.peer.port);
   f.send(*bare);
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   // A bare UPDATE is only a refresh: it is answered at once without a body, and the exact event
   // list below shows that it raises nothing.
   EXPECT_FALSE(ok->getContents());
   auto offer = d.request(UPDATE, f.peer.port, sdpText(11, "sendonly"));
   f.send(*offer);
   auto answered = f.expectResponse(200);
   ASSERT_TRUE(answered && answered->getContents());
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"offer 11"}));
   // The offer in the UPDATE replaces the description from the call setup, so getRemoteSdp moves
   // from version 7 to 11.
   EXPECT_EQ(f.inv.session->getRemoteSdp().session().origin().getVersion(), 11u);
}

TEST(InviteClient, ForksBeyondSixteenAreAckedAndByedWithoutADialog)
{
   InviteFixture f;
   auto invite = f.call();
   ASSERT_TRUE(invite);
   // Tags f0 to f15 create sixteen early dialogs. Waiting until all are counted makes sure that
   // the next fork really is the seventeenth.
   for (int i = 0; i < 16; ++i) f.reply(*invite, 180, Data("f" + std::to_string(i)));
   ASSERT_TRUE(f.processUntil([&] { return f.dum->usageCount() == 16; }));
   f.reply(*invite, 200, "late", sdpText(3));
   auto ack = f.expectRequest(ACK);
   ASSERT_TRUE(ack);
   EXPECT_EQ(ack->header(h_To).param(p_tag), "late");
   // A 2xx leaves the peer in a call whether we keep a dialog or not. It therefore gets its ACK,
   // and then a BYE to take the call down.
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   EXPECT_EQ(bye->header(h_To).param(p_tag), "late");
   // The seventeenth fork is invisible to the application: still sixteen "new client" events and
   // sixteen usages.
   EXPECT_EQ(std::count(f.inv.events.begin(), f.inv.events.end(), "new client"), 16);
   EXPECT_EQ(f.dum->usageCount(), 16u);
}

TEST(InviteClient, InviteFromReferKeepsOnlyReplacesAndReferredBy)
{
   InviteFixture f;
   // The Refer-To URI carries escaped headers: %3B is a semicolon and %3D an equals sign, so
   // Replaces decodes to abc;to-tag=x;from-tag=y. Subject stands for a header that a referrer
   // might add but that must not be taken over.
   auto refer = SipMessage::make(std::string(
      "REFER sip:alice@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKrefer1\r\n"
      "From: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:alice@127.0.0.1>;tag=a1\r\n"
      "Call-ID: refer-call\r\nCSeq: 5 REFER\r\nMax-Forwards: 70\r\n"
      "Refer-To: <sip:carol@127.0.0.1:5090?Replaces=abc%3Bto-tag%3Dx%3Bfrom-tag%3Dy&Subject=hi>\r\n"
      "Referred-By: <sip:peer@127.0.0.1>\r\nContent-Length: 0\r\n\r\n"));
   ASSERT_TRUE(refer);
   const SdpContents offer = sdp(1);
   auto invite = f.dum->makeInviteSessionFromRefer(*refer, f.profile, &offer);
   ASSERT_TRUE(invite);
   // The embedded headers have to leave the URI when they become headers of the INVITE; the
   // request line must not carry them.
   EXPECT_FALSE(invite->header(h_RequestLine).uri().hasEmbedded());
   EXPECT_EQ(invite->header(h_RequestLine).uri().port(), 5090);
   EXPECT_EQ(invite->header(h_Replaces).value(), "abc");
   EXPECT_EQ(invite->header(h_Replaces).param(p_toTag), "x");
   EXPECT_EQ(invite->header(h_Replaces).param(p_fromTag), "y");
   EXPECT_TRUE(invite->exists(h_ReferredBy));
   EXPECT_FALSE(invite->exists(h_Subject));
   // The INVITE opens a new call to carol, so it needs a Call-ID of its own and not that of the
   // dialog in which the REFER came.
   EXPECT_NE(invite->header(h_CallId).value(), "refer-call");
}

TEST(InviteClient, ChallengedInviteIsSentAgainWithCredentialsAndAckedWithThem)
{
   InviteFixture f;
   // The realm has to equal the one in the challenge below, since that is how the credentials are
   // picked.
   f.profile->setDigestCredential("test.realm", "alice", "secret");
   auto invite = f.call();
   ASSERT_TRUE(invite);
   f.reply(*invite, 407, "p1", {}, {{"Proxy-Authenticate", "Digest realm=\"test.realm\", nonce=\"abc\", qop=\"auth\""}});
   ASSERT_TRUE(f.expectRequest(ACK)); // the transaction's ACK of the 407
   auto retry = f.expectRequest(INVITE);
   ASSERT_TRUE(retry) << f.inv.text();
   EXPECT_TRUE(retry->exists(h_ProxyAuthorizations));
   // A retry with credentials is a new request in the same call attempt: CSeq goes up by one,
   // while the From tag stays.
   EXPECT_EQ(retry->header(h_CSeq).sequence(), invite->header(h_CSeq).sequence() + 1);
   EXPECT_EQ(retry->header(h_From).param(p_tag), invite->header(h_From).param(p_tag));
   f.reply(*retry, 200, "b1", sdpText(2));
   auto ack = f.expectRequest(ACK);
   ASSERT_TRUE(ack);
   EXPECT_EQ(ack->header(h_CSeq).sequence(), retry->header(h_CSeq).sequence());
   // The ACK of a 2xx is a request of its own but cannot be challenged, as ACK has no response. It
   // therefore repeats the credentials of the INVITE that it acknowledges.
   EXPECT_TRUE(ack->exists(h_ProxyAuthorizations));
   // The 407 is handled below the application: no failure, and one "new client" for both attempts.
   EXPECT_EQ(f.inv.events, (std::vector<std::string>{"new client", "answer 2", "connected"}));
}

TEST_F(ConnectedCall, CancelledReInviteIsAnsweredFourEightySevenAndTheCallStays)
{
   auto reinvite = d.request(INVITE, f.peer.port, sdpText(8));
   f.send(*reinvite);
   // No onOfferAction is set, so the offer stays unanswered and the re-INVITE is still open when
   // the CANCEL arrives.
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 8"); }));
   f.send(*MessageFactory::makeCancel(*reinvite));
   auto first = f.next();
   auto second = f.next();
   ASSERT_TRUE(first && second);
   std::vector<int> codes{first->header(h_StatusLine).statusCode(), second->header(h_StatusLine).statusCode()};
   std::sort(codes.begin(), codes.end());
   EXPECT_EQ(codes, (std::vector<int>{200, 487}));
   // The cancelled re-INVITE took its offer with it. An answer that comes too late has nothing to
   // answer, so it throws and the session remains as it was.
   EXPECT_THROW(f.inv.session->provideAnswer(sdp(2)), UsageUseException);
   EXPECT_TRUE(f.inv.session->isConnected());
   // A new offer of ours can go out again.
   f.inv.session->provideOffer(sdp(3));
   EXPECT_TRUE(f.expectRequest(INVITE));
}

TEST(InviteServer, AsRefresherWeReInviteWithTheSameDescriptionAtHalfTheInterval)
{
   InviteFixture f;
   // The peer asks for a timer but does not list timer in Supported, so it cannot be expected to
   // refresh. That leaves the job to us, shown as refresher=uas below.
   PeerDialog d = f.incoming(sdpText(4), {{"Session-Expires", "100"}});
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("offer 4"); }));
   f.inv.server->provideAnswer(sdp(1));
   f.inv.server->accept();
   auto ok = f.expectResponse(200);
   ASSERT_TRUE(ok);
   EXPECT_EQ(ok->header(h_SessionExpires).param(p_refresher), "uas");
   InviteFixture::learn(d, *ok);
   f.ack(d, *ok);
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("confirmed"); }));
   f.inv.events.clear();
   // 51 s is just past half of the 100 s interval, which leaves the other half for a failed
   // refresh to be noticed.
   f.advance(51);
   auto refresh = f.expectRequest(INVITE);
   ASSERT_TRUE(refresh);
   // Version 1 is the description we answered with. An unchanged version tells the peer that this
   // is a refresh and not a new offer.
   EXPECT_EQ(dynamic_cast<const SdpContents*>(refresh->getContents())->session().origin().getVersion(), 1u);
   // The peer also repeats its known version 4, so the answer changes nothing, and the event list
   // is expected to stay empty.
   f.reply(*refresh, 200, Data::Empty, sdpText(4));
   ASSERT_TRUE(f.expectRequest(ACK));
   f.pump(30);
   EXPECT_TRUE(f.inv.events.empty()) << f.inv.text(); // nothing changed: nothing raised
}

TEST(InviteClient, EndingWhileTheAckWaitsForOurAnswerAcksFirst)
{
   InviteFixture f;
   auto invite = f.callWithoutOffer();
   ASSERT_TRUE(invite);
   f.reply(*invite, 200, "b1", sdpText(9));
   // No onOfferAction is set, so the offer in the 200 is not answered. The call counts as
   // connected all the same, while its ACK is held back for the answer.
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("connected"); }));
   f.inv.session->end();
   auto ack = f.expectRequest(ACK);
   ASSERT_TRUE(ack);
   // With the call being ended no answer will come, so the ACK goes out without a body. It cannot
   // be left out: the peer would go on repeating its 200, and the BYE has to follow the ACK.
   EXPECT_FALSE(ack->getContents());
   EXPECT_TRUE(f.expectRequest(BYE));
}

TEST_F(ConnectedCall, ChallengedRequestsInTheDialogAreSentAgainWithCredentials)
{
   f.profile->setDigestCredential("test.realm", "alice", "secret");
   f.inv.session->info(PlainContents("Signal=1"));
   auto info = f.expectRequest(INFO);
   ASSERT_TRUE(info);
   // A 401 is answered with an Authorization header, the 407 further down with
   // Proxy-Authorization; the two challenges cover both kinds.
   f.reply(*info, 401, "b1", {}, {{"WWW-Authenticate", "Digest realm=\"test.realm\", nonce=\"n1\", qop=\"auth\""}});
   auto infoAgain = f.expectRequest(INFO);
   ASSERT_TRUE(infoAgain) << f.inv.text();
   EXPECT_TRUE(infoAgain->exists(h_Authorizations));
   // The repeated INFO must have a higher CSeq, because the peer has already used up the first
   // number on its 401.
   EXPECT_GT(infoAgain->header(h_CSeq).sequence(), info->header(h_CSeq).sequence());
   f.reply(*infoAgain, 200, "b1");
   ASSERT_TRUE(f.processUntil([&] { return f.inv.has("info ok 200"); }));

   f.inv.session->end();
   auto bye = f.expectRequest(BYE);
   ASSERT_TRUE(bye);
   EXPECT_GT(bye->header(h_CSeq).sequence(), infoAgain->header(h_CSeq).sequence());
   // This challenge has a different nonce and no qop, so the credentials computed for the INFO
   // cannot simply be reused for the BYE.
   f.reply(*bye, 407, "b1", {}, {{"Proxy-Authenticate", "Digest realm=\"test.realm\", nonce=\"n2\""}});
   auto byeAgain = f.expectRequest(BYE);
   ASSERT_TRUE(byeAgain) << f.inv.text();
   EXPECT_TRUE(byeAgain->exists(h_ProxyAuthorizations));
   f.reply(*byeAgain, 200, "b1");
   // Ending the call must survive the challenge: the dialog is kept until the second BYE has been
   // answered.
   EXPECT_TRUE(f.processUntil([&] { return f.settled(); }));
}
