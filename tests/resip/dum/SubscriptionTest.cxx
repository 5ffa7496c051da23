/*
 * Runs client subscriptions and pager messages through a real DUM while the test plays the remote
 * side on a loopback socket. A subscription test captures the SUBSCRIBE with subscribe(), answers
 * it with answerWithTag() or answerRaw(), sends NOTIFYs built from that same request, and compares
 * the lines the recorder wrote. The captured request matters throughout, because its Call-ID and
 * From tag tie later messages to the dialog set. Timers are checked by advancing the fixture's
 * time to one second short of the deadline, seeing silence, and then adding the last second.
 */
#include "RegistrationFixture.hxx"
#include "UsageRecorder.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/stack/PlainContents.hxx"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace resip;
using namespace resip::test;

namespace
{

// Our stack and DUM with a raw socket as the notifier (or pager target).
struct SubscriptionFixture : RegistrationFixture
{
      SubscriptionFixture()
      {
         // One recorder hears both usages, so its single event list also shows the order in which
         // things happened.
         dum->addClientSubscriptionHandler("dialog", &recorder);
         dum->setClientPagerMessageHandler(&recorder);
      }

      // Returns the SUBSCRIBE as the peer read it from the socket, so tests check what was really
      // sent. It is null if nothing arrived, which is why callers assert on it before passing it
      // to notify() or an answer helper.
      std::unique_ptr<SipMessage> subscribe(std::uint32_t expires = 3600)
      {
         dum->send(dum->makeSubscription(aor(peer.port), profile, "dialog", expires,
                                         Mime("application", "dialog-info+xml")));
         return nextRequest(peer);
      }

      // A NOTIFY from the peer in the dialog of `sub`.
      void notify(const SipMessage& sub, const std::string& state, const std::string& body = "",
                  const std::string& peerTag = "peer", const std::string& event = "dialog",
                  const std::string& type = "application/dialog-info+xml")
      {
         // The counter feeds both the CSeq and the Via branch: the first NOTIFY has CSeq 1 and
         // branch z9hG4bK1n, the second 2 and z9hG4bK2n. With a repeated branch the stack would
         // take the second NOTIFY for a retransmission of the first.
         const std::string cseq = std::to_string(++notifyCSeq);
         // The roles swap in a NOTIFY: the subscriber's address and tag from the SUBSCRIBE's From
         // go into the To, and the peer's tag goes into the From. A different peerTag therefore
         // makes a different fork of the same SUBSCRIBE.
         const std::string from = sub.header(h_From).uri().getAor().str();
         // Written as plain text, so a state such as "active;expires=-1" reaches the parser under
         // test exactly as given.
         std::string text = "NOTIFY sip:alice@127.0.0.1:" + std::to_string(ourPort) + " SIP/2.0\r\n" +
                            "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK" + cseq +
                            "n\r\n" + "From: <sip:alice@127.0.0.1:" +
                            std::to_string(peer.port) + ">;tag=" + peerTag + "\r\n" + "To: <sip:" + from + ">;tag=" +
                            sub.header(h_From).param(p_tag).str() + "\r\n" + "Call-ID: " +
                            sub.header(h_CallId).value().str() + "\r\n" + "CSeq: " + cseq +
                            " NOTIFY\r\n" + "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) + ">\r\n" +
                            "Event: " + event + "\r\n" + "Subscription-State: " + state + "\r\n" + "Max-Forwards: 70\r\n";
         // Content-Type goes out only with a body, while Content-Length is written in either case
         // and is 0 for an empty one.
         if (!body.empty()) text += "Content-Type: " + type + "\r\n";
         text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
         peer.sendTo(ourPort, text);
      }

      void answerWithTag(const SipMessage& request, int code,
                         const std::vector<std::pair<std::string, std::string>>& headers = {})
      {
         // A request without a To tag gets "peer", the default tag of notify(), so the answer and
         // the NOTIFYs meet in one dialog. A request inside a dialog already has its tag and keeps
         // it, which holds for forks with other tags too.
         auto response = MessageFactory::makeResponse(request, code);
         if (!request.header(h_To).exists(p_tag)) response->header(h_To).param(p_tag) = "peer";
         for (const auto& [name, value] : headers) response->addHeader(Data(name), Data(value));
         peer.sendTo(ourPort, response->encoded().view());
      }

      // As answerWithTag, with header lines that addHeader would refuse.
      void answerRaw(const SipMessage& request, int code, const std::string& lines)
      {
         auto response = MessageFactory::makeResponse(request, code);
         if (!request.header(h_To).exists(p_tag)) response->header(h_To).param(p_tag) = "peer";
         peer.sendTo(ourPort, withRawLines(*response, lines));
      }

      bool waitEvents(std::size_t n)
      {
         // Waits for at least n lines and returns at once when they are there. A test that must
         // rule out further events has to pump a little longer before it compares the list.
         return processUntil([&] { return recorder.events.size() >= n; });
      }

      // The next request the peer sees within `ms`, answering responses
      // (our 200s to NOTIFYs) on the way.
      std::unique_ptr<SipMessage> nextPeerRequest(int ms = Watchdog)
      {
         // The limit is real time on the steady clock. A null result means that no request came in
         // time, and tests pass a short `ms` to assert just that.
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit)
         {
            // Reads in slices of 20 ms so the limit is checked often. Responses read here are
            // dropped, so a test that wants to see one has to call nextRequest() itself.
            auto msg = nextRequest(peer, 20);
            if (msg && msg->isRequest()) return msg;
         }
         return nullptr;
      }

      LoopbackSocket peer;
      UsageRecorder recorder;
      // Shared by all forks of a fixture, so the numbers within one dialog rise but may skip: with
      // "peer" notified first and "fork" second, they see 1 and 2.
      int notifyCSeq = 0;
};

TEST(ClientSubscription, SubscribeCarriesEventExpiresAndExactlyTheAcceptedType)
{
   SubscriptionFixture f;
   // A second type is made acceptable for NOTIFY on the master profile, so the single Accept entry
   // below shows that the type given to makeSubscription() is sent alone.
   f.master->addSupportedMimeType(NOTIFY, Mime("application", "simple-message-summary"));
   auto sub = f.subscribe(600);
   ASSERT_TRUE(sub);
   EXPECT_EQ(sub->method(), SUBSCRIBE);
   EXPECT_EQ(sub->header(h_Event).value(), "dialog");
   EXPECT_EQ(sub->header(h_Expires).value(), 600u);
   ASSERT_EQ(sub->header(h_Accepts).size(), 1u);
   EXPECT_EQ(sub->header(h_Accepts).front(), Mime("application", "dialog-info+xml"));
   // A To tag would place the request inside a dialog, and none exists before the notifier has
   // answered.
   EXPECT_FALSE(sub->header(h_To).exists(p_tag));
}

TEST(ClientSubscription, RefreshesAtExpiryLessAMargin)
{
   struct Row
   {
         std::uint32_t granted;
         int refreshAfter; // seconds
   };
   // The rows fit a margin of 5 s or a tenth of the granted time, whichever is more: 20 - 5 = 15,
   // 8 - 5 = 3, and 600 - 60 = 540.
   for (const Row& row : {Row{20, 15}, Row{8, 3}, Row{600, 540}})
   {
      SCOPED_TRACE(row.granted);
      SubscriptionFixture f;
      auto sub = f.subscribe();
      ASSERT_TRUE(sub);
      // The 200 and the NOTIFY grant the same time, so the expected refresh does not depend on
      // which of them set the timer last.
      f.answerWithTag(*sub, 200, {{"Expires", std::to_string(row.granted)}});
      f.notify(*sub, "active;expires=" + std::to_string(row.granted), "<a/>");
      ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
      EXPECT_EQ(f.recorder.events[0], "new");
      EXPECT_EQ(f.recorder.events[1], "notify active <a/>");

      // Stops one second early, at 539 s for the 600 row, and the single second added after the
      // silent check must release the refresh.
      f.advance(row.refreshAfter - 1);
      EXPECT_FALSE(f.nextPeerRequest(200)) << "no refresh before its time";
      f.advance(1);
      auto refresh = f.nextPeerRequest();
      ASSERT_TRUE(refresh);
      EXPECT_EQ(refresh->method(), SUBSCRIBE);
      EXPECT_EQ(refresh->header(h_To).param(p_tag), "peer") << "inside the dialog";
      // The SUBSCRIBE went to the address from aor(), while notify() gives a Contact with user
      // "peer". Finding that user in the request line shows that the target moved to the Contact.
      EXPECT_EQ(refresh->header(h_RequestLine).uri().user(), "peer") << "to the notifier's Contact";
      EXPECT_EQ(refresh->header(h_Expires).value(), 3600u) << "asks for the original expiry again";
      EXPECT_GT(refresh->header(h_CSeq).sequence(), sub->header(h_CSeq).sequence());
   }
}

TEST(ClientSubscription, FailuresAskForARetryOrTerminate)
{
   struct Row
   {
         const char* name;
         std::function<void(SubscriptionFixture&, const SipMessage&)> fail;
         // Becomes the recorder's answer to onRequestRetry(): -2 hands back the delay it was
         // offered, -1 declines and leads to a terminated line, and 0 asks for a retry at once.
         int retryAnswer;
         std::vector<std::string> events;
         int resubscribeAfter; // seconds; -1: never
   };
   // Three outcomes are covered. With Retry-After 30 the handler is offered 30, returns it, and a
   // new SUBSCRIBE follows after 30 s. A 404 or reason=noresource terminates without asking. Where
   // no usable delay is given the handler is offered 0, and accepting that still costs a wait of 1
   // s.
   const std::vector<Row> rows = {
      {"503 with Retry-After", [](auto& f, auto& s) { f.answerWithTag(s, 503, {{"Retry-After", "30"}}); }, -2,
       {"retry 30"}, 30},
      {"404", [](auto& f, auto& s) { f.answerWithTag(s, 404); }, -2, {"terminated 404"}, -1},
      {"408, handler declines", [](auto& f, auto& s) { f.answerWithTag(s, 408); }, -1,
       {"retry 0", "terminated 408"}, -1},
      {"terminated;reason=deactivated, retry now is raised to 1 s",
       [](auto& f, auto& s) {
          // This NOTIFY is the first of its dialog, yet the expected events hold no "new": a
          // subscription that begins as terminated goes straight to the retry question.
          f.answerWithTag(s, 200);
          f.notify(s, "terminated;reason=deactivated");
       },
       0, {"retry 0"}, 1},
      // Unreadable delays read as none given.
      {"503 with a negative Retry-After", [](auto& f, auto& s) { f.answerRaw(s, 503, "Retry-After: -5\r\n"); }, -2,
       {"retry 0"}, 1},
      {"giveup with an oversized retry-after",
       [](auto& f, auto& s) {
          f.answerWithTag(s, 200);
          // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, so the delay
          // counts as absent and the handler is offered 0.
          f.notify(s, "terminated;reason=giveup;retry-after=4294967296");
       },
       -2, {"retry 0"}, 1},
      {"terminated;reason=noresource",
       [](auto& f, auto& s) {
          f.answerWithTag(s, 200);
          f.notify(s, "terminated;reason=noresource");
       },
       -2, {"terminated NOTIFY"}, -1},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      SubscriptionFixture f;
      // Has to be set before fail() runs, since the handler reads it when the failure is
      // processed.
      f.recorder.retryAnswer = row.retryAnswer;
      auto sub = f.subscribe();
      ASSERT_TRUE(sub);
      row.fail(f, *sub);
      ASSERT_TRUE(f.waitEvents(row.events.size())) << f.recorder.text();
      // The extra pumping gives a surplus event time to show up, which the comparison of the whole
      // list would then catch.
      f.pump(50);
      EXPECT_EQ(f.recorder.events, row.events) << f.recorder.text();
      if (row.resubscribeAfter < 0)
      {
         // 60 s is twice the longest retry delay in the table, so a retry that was wrongly
         // scheduled would have fired by now. The dialog set must then go away as well, not just
         // stay quiet.
         f.advance(60);
         EXPECT_FALSE(f.nextPeerRequest(200));
         ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0; }));
         EXPECT_EQ(f.dum->usageCount(), 0u);
         continue;
      }
      // For a delay of 30 the silence is checked after 29 s. For a delay of 1 there is no whole
      // second to spare, so it is checked before any time is advanced.
      if (row.resubscribeAfter > 1)
      {
         f.advance(row.resubscribeAfter - 1);
         EXPECT_FALSE(f.nextPeerRequest(200)) << "not before the retry time";
      }
      else
      {
         EXPECT_FALSE(f.nextPeerRequest(200)) << "never at once";
      }
      f.advance(1);
      auto again = f.nextPeerRequest();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->method(), SUBSCRIBE);
      EXPECT_FALSE(again->header(h_To).exists(p_tag)) << "a new subscription";
      // The retry stays in the original set: it keeps the Call-ID and takes the next CSeq, but has
      // no To tag because the old dialog is over.
      EXPECT_EQ(again->header(h_CallId), sub->header(h_CallId));
      EXPECT_EQ(again->header(h_CSeq).sequence(), sub->header(h_CSeq).sequence() + 1);
   }
}

TEST(ClientSubscription, UnreadableExpiriesKeepTheGrantedOrRequestedOne)
{
   struct Row
   {
         const char* name;
         const char* okLines;
         const char* state;
         int refreshAfter; // seconds
   };
   // In the first row neither message gives a readable expiry, so the 3600 requested counts and
   // the refresh comes at 3600 - 360 = 3240 s. In the second the 200 grants 600 and the NOTIFY's
   // -1 is ignored, which leaves 600 - 60 = 540 s.
   const Row rows[] = {
      {"expires_2_32", "Expires: 4294967296\r\n", "active", 3240},         // the 3600 asked for
      {"notify_expires_negative", "Expires: 600\r\n", "active;expires=-1", 540}, // the 600 granted
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      SubscriptionFixture f;
      auto sub = f.subscribe(3600);
      ASSERT_TRUE(sub);
      f.answerRaw(*sub, 200, row.okLines);
      f.notify(*sub, row.state, "<a/>");
      ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
      EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"new", "notify active <a/>"}));
      f.advance(row.refreshAfter - 1);
      EXPECT_FALSE(f.nextPeerRequest(200)) << "no refresh before its time";
      f.advance(1);
      auto refresh = f.nextPeerRequest();
      EXPECT_TRUE(refresh && refresh->method() == SUBSCRIBE);
   }
}

TEST(ClientSubscription, ForksBeyondSixteenGet481)
{
   SubscriptionFixture f;
   auto sub = f.subscribe();
   ASSERT_TRUE(sub);
   // No answer to the SUBSCRIBE is sent. Each NOTIFY with a new From tag, fork0 to fork15, creates
   // a dialog and a usage by itself.
   for (int i = 0; i < 16; ++i) f.notify(*sub, "active;expires=600", "<a/>", "fork" + std::to_string(i));
   // All sixteen must be in place before the next NOTIFY goes out, so that the refusal is sure to
   // fall on fork16.
   ASSERT_TRUE(f.processUntil([&] { return f.dum->usageCount() == 16; })) << f.dum->usageCount();
   f.notify(*sub, "active;expires=600", "<a/>", "fork16");
   int code = 0;
   // The answers to the first sixteen NOTIFYs are queued on the same socket and have to be read
   // past. A response repeats the From of its request, so the tag tells which NOTIFY it answers.
   // After a second without a message the loop ends with code still 0.
   while (auto msg = f.nextRequest(f.peer, 1000))
   {
      if (msg->isResponse() && msg->header(h_From).param(p_tag) == "fork16")
      {
         code = msg->header(h_StatusLine).statusCode();
         break;
      }
   }
   EXPECT_EQ(code, 481);
   f.pump(50);
   EXPECT_EQ(f.dum->usageCount(), 16u);
}

TEST(ClientSubscription, DigestChallengesOnTheSubscribeAndInsideTheDialog)
{
   struct Row
   {
         const char* name;
         std::vector<std::pair<std::string, std::string>> challenges; // in order, one per round
         bool proxy;
   };
   const std::vector<Row> rows = {
      {"401", {{"WWW-Authenticate", "Digest realm=\"blf.test\", nonce=\"a1\", qop=\"auth\""}}, false},
      {"407", {{"Proxy-Authenticate", "Digest realm=\"blf.test\", nonce=\"b1\""}}, true},
      {"401 then stale",
       {{"WWW-Authenticate", "Digest realm=\"blf.test\", nonce=\"c1\", qop=\"auth\""},
        {"WWW-Authenticate", "Digest realm=\"blf.test\", nonce=\"c2\", qop=\"auth\", stale=true"}},
       false},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      SubscriptionFixture f;
      f.profile->setDigestCredential("blf.test", "alice", "secret");
      auto sub = f.subscribe();
      ASSERT_TRUE(sub);
      // Each round challenges the latest request, and `sub` then moves on to the retry. The CSeq
      // check is thus a step of one per round, and the 200 after the loop answers the request that
      // carried the right credentials.
      for (const auto& challenge : row.challenges)
      {
         f.answerWithTag(*sub, row.proxy ? 407 : 401, {challenge});
         auto retried = f.nextPeerRequest();
         ASSERT_TRUE(retried);
         EXPECT_EQ(retried->header(h_CSeq).sequence(), sub->header(h_CSeq).sequence() + 1);
         // The challenge came with the To tag "peer", but a failure response sets up no dialog, so
         // the retry must not pick that tag up.
         EXPECT_FALSE(retried->header(h_To).exists(p_tag));
         const auto& creds = row.proxy ? retried->header(h_ProxyAuthorizations) : retried->header(h_Authorizations);
         // Just one entry is allowed: after the stale challenge the credentials for nonce c2
         // replace those for c1 instead of being added next to them.
         ASSERT_EQ(creds.size(), 1u);
         // The nonce that was used is looked up in the text of the current challenge. In the
         // second stale round an answer that still used c1 would not be found in the header that
         // offers c2.
         EXPECT_NE(challenge.second.find(creds.front().param(p_nonce).str()), std::string::npos)
            << "answers the latest nonce";
         sub = std::move(retried);
      }
      f.answerWithTag(*sub, 200, {{"Expires", "600"}});
      f.notify(*sub, "active;expires=600", "<a/>");
      ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
      // The handle was stored by the recorder when the subscription was reported, so waiting for
      // the two events above has to come first.
      f.recorder.client->end();
      auto unsub = f.nextPeerRequest();
      ASSERT_TRUE(unsub);
      EXPECT_EQ(unsub->header(h_To).param(p_tag), "peer");
      EXPECT_TRUE(row.proxy ? unsub->exists(h_ProxyAuthorizations) : unsub->exists(h_Authorizations))
         << "requests inside the dialog carry the kept credentials";
   }
}

TEST(ClientSubscription, EndUnsubscribesAndReportsTheFinalNotify)
{
   SubscriptionFixture f;
   auto sub = f.subscribe();
   ASSERT_TRUE(sub);
   f.answerWithTag(*sub, 200, {{"Expires", "3600"}});
   f.notify(*sub, "active;expires=3600", "<a/>");
   ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
   f.recorder.client->end();
   auto unsub = f.nextPeerRequest();
   ASSERT_TRUE(unsub);
   EXPECT_EQ(unsub->header(h_Expires).value(), 0u);
   f.answerWithTag(*unsub, 200);
   // The original SUBSCRIBE still serves to build this NOTIFY, because the unsubscribe belongs to
   // the same dialog with the same Call-ID and tags.
   f.notify(*sub, "terminated;reason=timeout");
   ASSERT_TRUE(f.waitEvents(3)) << f.recorder.text();
   EXPECT_EQ(f.recorder.events[2], "terminated NOTIFY") << "no retry after our own end";
   // Dialog sets and application dialog sets are counted separately, and both have to be gone.
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

TEST(ClientSubscription, WithoutNotifyTheDefaultEndsItAndReportsNoMessage)
{
   SubscriptionFixture f;
   auto sub = f.subscribe();
   ASSERT_TRUE(sub);
   f.answerWithTag(*sub, 200, {{"Expires", "3600"}});
   // Lets the 200 be processed before time moves on, so the wait for a NOTIFY runs from an
   // accepted SUBSCRIBE.
   f.pump(50);
   // The first 32 s without a NOTIFY lead to "no notify", and the base class handler called by the
   // recorder then ends the subscription, seen as a SUBSCRIBE with Expires 0. The second 32 s pass
   // without a final NOTIFY, so onTerminated() gets a null message, recorded as "terminated none".
   f.advance(32);
   auto unsub = f.nextPeerRequest();
   ASSERT_TRUE(unsub) << f.recorder.text();
   EXPECT_EQ(unsub->header(h_Expires).value(), 0u);
   f.answerWithTag(*unsub, 200);
   f.pump(50);
   f.advance(32);
   ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"no notify", "terminated none"}));
}

TEST(ClientSubscription, EachForkOfTheSubscribeIsASubscriptionOfItsOwn)
{
   SubscriptionFixture f;
   auto sub = f.subscribe();
   ASSERT_TRUE(sub);
   // Both NOTIFYs arrive ahead of the 200, and each unknown From tag opens a subscription of its
   // own with its own "new".
   f.notify(*sub, "active;expires=600", "<a/>", "peer");
   f.notify(*sub, "pending;expires=600", "<b/>", "fork");
   ASSERT_TRUE(f.waitEvents(4)) << f.recorder.text();
   EXPECT_EQ(f.recorder.events,
             (std::vector<std::string>{"new", "notify active <a/>", "new", "notify pending <b/>"}));
   EXPECT_EQ(f.dum->usageCount(), 2u);
   f.answerWithTag(*sub, 200, {{"Expires", "600"}});
   f.pump(50);
   EXPECT_EQ(f.dum->usageCount(), 2u) << "the 2xx joins the dialog of its tag";

   // The id consists of the Call-ID and our own tag, without the peer's, so it names the set that
   // holds both forks and not one of the dialogs.
   f.dum->findDialogSet(DialogSetId(sub->header(h_CallId).value(), sub->header(h_From).param(p_tag)))
      ->getAppDialogSet()
      ->end();
   // A set makes the check independent of the order in which the forks are ended, and a tag seen
   // twice would leave the other one missing.
   std::set<std::string> unsubscribed;
   for (int i = 0; i < 2; ++i)
   {
      auto unsub = f.nextPeerRequest();
      ASSERT_TRUE(unsub);
      EXPECT_EQ(unsub->header(h_Expires).value(), 0u);
      unsubscribed.insert(unsub->header(h_To).param(p_tag).str());
   }
   EXPECT_EQ(unsubscribed, (std::set<std::string>{"peer", "fork"})) << "ending the set ends every fork";
}

TEST(ClientSubscription, ReferNotifiesInAnExistingDialogMakeTheirOwnSubscription)
{
   SubscriptionFixture f;
   UsageRecorder refer;
   f.dum->addClientSubscriptionHandler("refer", &refer);
   auto sub = f.subscribe();
   ASSERT_TRUE(sub);
   f.answerWithTag(*sub, 200, {{"Expires", "600"}});
   f.notify(*sub, "active;expires=600", "<a/>");
   ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();

   const std::string frag = "message/sipfrag;version=2.0";
   // Same dialog tags as before but the event is "refer", so the event package decides which
   // subscription and which handler gets the NOTIFY.
   f.notify(*sub, "active;expires=60", "SIP/2.0 100 Trying\r\n", "peer", "refer", frag);
   f.notify(*sub, "terminated;reason=noresource", "SIP/2.0 200 OK\r\n", "peer", "refer", frag);
   ASSERT_TRUE(f.processUntil([&] { return refer.events.size() >= 3; })) << refer.text();
   // The final NOTIFY is reported as the end only. Its "200 OK" fragment does not appear as
   // another update line.
   EXPECT_EQ(refer.events,
             (std::vector<std::string>{"new", "notify active SIP/2.0 100 Trying\r\n", "terminated NOTIFY"}));
   f.pump(50);
   EXPECT_EQ(f.recorder.events.size(), 2u) << "the dialog package's subscription heard nothing";
   EXPECT_EQ(f.dum->usageCount(), 1u) << "the dialog stays for the other subscription";
}

TEST(ClientSubscription, HandlerMayDestroyTheSetInsideItsCallbacks)
{
   for (const char* when : {"notify active <a/>", "terminated 404"})
   {
      SCOPED_TRACE(when);
      SubscriptionFixture f;
      auto sub = f.subscribe();
      ASSERT_TRUE(sub);
      // Worked out beforehand from the SUBSCRIBE, so the callback can look the set up by id
      // instead of holding a pointer that may have gone stale.
      const DialogSetId setId(sub->header(h_CallId).value(), sub->header(h_From).param(p_tag));
      f.recorder.onEvent = [&](const std::string& e) {
         // Earlier lines, such as "new" in the NOTIFY case, pass through here untouched. For the
         // NOTIFY, the recorder's update() goes on to call acceptUpdate() on its handle after this
         // returns, so using the handle after destroy() is covered too.
         if (e != when) return;
         if (DialogSet* set = f.dum->findDialogSet(setId)) set->getAppDialogSet()->destroy();
      };
      if (std::string(when) == "terminated 404")
      {
         f.answerWithTag(*sub, 404);
      }
      else
      {
         f.answerWithTag(*sub, 200);
         f.notify(*sub, "active;expires=600", "<a/>");
      }
      ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }))
         << f.recorder.text();
      EXPECT_EQ(f.dum->usageCount(), 0u);
   }
}

TEST(ClientPagerMessage, OneMessageAtATimeWithResultsAndTheUnsentBody)
{
   SubscriptionFixture f;
   f.profile->setDigestCredential("pager.test", "alice", "secret");
   ClientPagerMessageHandle pager = f.dum->makePagerMessage(f.aor(f.peer.port), f.profile);
   // Both bodies are handed over before anything is answered, so the second has to be queued
   // inside the pager.
   pager->page(std::make_unique<PlainContents>("one"));
   pager->page(std::make_unique<PlainContents>("two"));
   auto first = f.nextPeerRequest();
   ASSERT_TRUE(first);
   EXPECT_EQ(first->method(), MESSAGE);
   EXPECT_EQ(UsageRecorder::body(*first), "one");
   EXPECT_FALSE(f.nextPeerRequest(100)) << "the second waits for the first's answer";

   // A challenge does not count as the result of the first message: the same body goes out again
   // with credentials and the next CSeq, "two" keeps waiting, and no event is recorded.
   f.answerWithTag(*first, 407, {{"Proxy-Authenticate", "Digest realm=\"pager.test\", nonce=\"n1\""}});
   auto retried = f.nextPeerRequest();
   ASSERT_TRUE(retried);
   EXPECT_TRUE(retried->exists(h_ProxyAuthorizations));
   EXPECT_EQ(retried->header(h_CSeq).sequence(), first->header(h_CSeq).sequence() + 1);
   EXPECT_EQ(UsageRecorder::body(*retried), "one");
   f.answerWithTag(*retried, 200);

   auto second = f.nextPeerRequest();
   ASSERT_TRUE(second);
   EXPECT_EQ(UsageRecorder::body(*second), "two");
   EXPECT_EQ(second->header(h_CallId), first->header(h_CallId));
   EXPECT_GT(second->header(h_CSeq).sequence(), retried->header(h_CSeq).sequence());
   EXPECT_TRUE(second->exists(h_ProxyAuthorizations)) << "later MESSAGEs carry the kept credentials";
   // The failure hands the body back to the handler, which is how "two" ends up at the end of the
   // recorded line.
   f.answerWithTag(*second, 404);
   ASSERT_TRUE(f.waitEvents(2)) << f.recorder.text();
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"pager success 200", "pager failure 404 two"}));

   pager->end();
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
}

} // namespace
