/*
 * Plays a remote peer that sends handwritten SIP requests over a loopback socket, then checks what
 * the DUM answers, which events its handlers see and whether its dialog sets go away again.
 * request() builds the message, exchange() sends it and waits for the final answer, and the
 * recorder keeps handler calls as strings. The tests move a fake clock, so expiry needs no real
 * waiting. Cleanup runs in later steps, so tests process until the counts reach the expected value
 * instead of reading them once.
 */
#include "InviteFixture.hxx"
#include "TestServerAuth.hxx"
#include "UsageRecorder.hxx"

#include "resip/stack/Limits.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace resip;
using namespace resip::test;

namespace
{

// One recorder serves "dialog" subscriptions, pager messages and OPTIONS. The constructor
// registers nothing for other packages or for PUBLISH, which the 489 and 405 rows below rely on.
struct IncomingFixture : RegistrationFixture
{
      IncomingFixture()
      {
         dum->addServerSubscriptionHandler("dialog", &recorder);
         dum->setServerPagerMessageHandler(&recorder);
         dum->addOutOfDialogHandler(OPTIONS, &recorder);
      }

      // Each call takes a new n for both the branch and the Call-ID, so a request does not match
      // an earlier transaction or dialog: the first has branch z9hG4bKin1 and Call-ID in-1. A
      // toTag makes the request look as if it belongs to a dialog, and extra must bring its own
      // line ends.
      std::unique_ptr<SipMessage> request(const std::string& method, const std::string& extra = "",
                                          const std::string& toTag = "", std::string contact = "")
      {
         if (contact.empty()) contact = "<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">";
         const std::string id = std::to_string(++n);
         const std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(ourPort) + " SIP/2.0\r\n" +
                                  "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                                  ";branch=z9hG4bKin" + id + "\r\n" +
                                  "From: <sip:bob@127.0.0.1>;tag=bob\r\n" + "To: <sip:alice@127.0.0.1>" +
                                  (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n" + "Call-ID: in-" + id +
                                  "\r\n" + "CSeq: 1 " + method + "\r\n" +
                                  "Contact: " + contact + "\r\n" +
                                  "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
         return SipMessage::make(Data(text));
      }

      // Sends `msg` from the peer and returns the first final answer.
      std::unique_ptr<SipMessage> exchange(const SipMessage& msg)
      {
         peer.sendTo(ourPort, msg.encoded().view());
         for (;;)
         {
            // Despite its name this returns responses too. Provisional answers and requests from
            // our side are dropped, and a wait that brings nothing ends the loop with null.
            auto answer = nextRequest(peer);
            if (!answer) return nullptr;
            if (answer->isResponse() && answer->header(h_StatusLine).statusCode() >= 200) return answer;
         }
      }

      LoopbackSocket peer;
      UsageRecorder recorder;
      int n = 0;
};

TEST(IncomingRequests, ServerAuthChallengesThenForbidsOrLetsThrough)
{
   struct Row
   {
         const char* user;
         const char* password;
         int finalCode;
   };
   // Right password, wrong password, unknown user: the last two get the same 403. Each row has its
   // own fixture, so no nonce, event or dialog set carries over.
   for (const Row& row : {Row{"alice", "secret", 200}, Row{"alice", "wrong", 403}, Row{"mallory", "secret", 403}})
   {
      SCOPED_TRACE(std::string(row.user) + "/" + row.password);
      IncomingFixture f;
      f.dum->setServerAuthManager(std::make_shared<TestServerAuth>(*f.dum, MESSAGE));
      auto msg = f.request("MESSAGE");
      auto challenge = f.exchange(*msg);
      ASSERT_TRUE(challenge);
      ASSERT_EQ(challenge->header(h_StatusLine).statusCode(), 401);
      EXPECT_EQ(challenge->header(h_WWWAuthenticates).front().param(p_realm), "orvane.test");
      EXPECT_TRUE(f.recorder.events.empty()) << "nothing reaches the handler before the check";

      ClientAuthManager client;
      // handle() works on msg itself, so the second exchange() sends the same object, now with the
      // credentials that answer the challenge.
      ASSERT_TRUE(client.handle(*msg, *challenge, [&](const Data& realm) {
         return ClientAuthManager::Credential{realm, row.user, row.password, false};
      }));
      auto answer = f.exchange(*msg);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->header(h_StatusLine).statusCode(), row.finalCode);
      // Only the accepted row may reach the handler, exactly once; for a 403 the list is still
      // empty after both exchanges.
      EXPECT_EQ(f.recorder.events.size(), row.finalCode == 200 ? 1u : 0u) << f.recorder.text();
      ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0; }));
   }
}

TEST(IncomingRequests, AnswersTheDumGivesWithoutAHandler)
{
   struct Row
   {
         const char* method;
         const char* extra;
         const char* toTag;
         int code;
   };
   // The "gone" tag matches no dialog of ours, so those rows ask for a 481 and not for a new
   // usage.
   const Row rows[] = {
      {"SUBSCRIBE", "Event: presence\r\n", "", 489},  // a package nobody serves
      {"SUBSCRIBE", "", "", 489},                     // no package at all
      {"NOTIFY", "Event: dialog\r\nSubscription-State: active\r\n", "gone", 481}, // no such dialog
      {"INFO", "", "gone", 481},
      {"PUBLISH", "Event: presence\r\n", "", 405},
      {"OPTIONS", "", "", 200}, // the handler's standard answer
   };
   IncomingFixture f;
   // The rows share one fixture, so the wait after the loop also shows that no row left a dialog
   // set behind.
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string(row.method) + " " + row.extra);
      auto answer = f.exchange(*f.request(row.method, row.extra, row.toTag));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->header(h_StatusLine).statusCode(), row.code);
      // A 489 must tell the peer what is served: the one package registered by the fixture.
      if (row.code == 489)
      {
         EXPECT_EQ(answer->header(h_AllowEvents).front().value(), "dialog");
      }
   }
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
}

TEST(IncomingRequests, OurSubscriptionExpiresWithATerminatingNotify)
{
   IncomingFixture f;
   auto answer = f.exchange(*f.request("SUBSCRIBE", "Event: dialog\r\nExpires: 60\r\n"));
   ASSERT_TRUE(answer);
   EXPECT_EQ(answer->header(h_StatusLine).statusCode(), 200);
   EXPECT_EQ(answer->header(h_Expires).value(), 60u);
   // One second short of the 60 granted, so silence is expected; the further second below makes it
   // 60 and brings the NOTIFY. The short 100 ms wait keeps the negative check cheap.
   f.advance(59);
   EXPECT_FALSE(f.nextRequest(f.peer, 100));
   f.advance(1);
   auto notify = f.nextRequest(f.peer);
   ASSERT_TRUE(notify);
   EXPECT_EQ(notify->method(), NOTIFY);
   EXPECT_EQ(notify->header(h_SubscriptionState).value(), "terminated");
   EXPECT_EQ(notify->header(h_SubscriptionState).param(p_reason), "timeout");
   // The NOTIFY travels the other way, so our tag, in To of the 200, must now stand in From.
   EXPECT_EQ(notify->header(h_From).param(p_tag), answer->header(h_To).param(p_tag));
   // Without an answer the NOTIFY transaction would stay open, and the sets could not be expected
   // to go at once.
   auto ok = MessageFactory::makeResponse(*notify, 200);
   f.peer.sendTo(f.ourPort, ok->encoded().view());
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
   EXPECT_EQ(f.recorder.events, (std::vector<std::string>{"subscribed dialog", "server terminated"}));
}

// Reaping looks only at the sets a step touched: with many sets open, quiet
// steps (one request at a time, the queue empty after each) cost the same as
// with none. The sets still go once they end, on the fake clock, with no
// other traffic to look at them.
TEST(IncomingRequests, ReapingLooksOnlyAtTheSetsAStepTouched)
{
   IncomingFixture f;
   constexpr int Open = 60;
   constexpr int Quiet = 20;
   for (int i = 0; i < Open; ++i)
   {
      // The subscriptions last 600 seconds and the fake clock stands still during the quiet steps,
      // so none can end while the looks are counted.
      auto answer = f.exchange(*f.request("SUBSCRIBE", "Event: dialog\r\nExpires: 600\r\n"));
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->header(h_StatusLine).statusCode(), 200);
   }
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == static_cast<std::size_t>(Open); }));
   // Taken after the sets have settled, so the work of opening them is not counted against the
   // quiet steps.
   const std::uint64_t before = f.dum->setsLookedAtForReaping();
   for (int i = 0; i < Quiet; ++i)
   {
      auto answer = f.exchange(*f.request("OPTIONS"));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->header(h_StatusLine).statusCode(), 200);
   }
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == static_cast<std::size_t>(Open); }));
   // A few per step, and at most one look at all of them per as many steps
   // as there are sets; looking at all of them each time the queue ran dry
   // made it Open per step.
   EXPECT_LE(f.dum->setsLookedAtForReaping() - before, static_cast<std::uint64_t>(Quiet * 4 + Open));

   // Ends the 60 subscriptions together. The loop then answers one NOTIFY for each, in whatever
   // order they arrive, since every reply is built from the request just received.
   f.advance(600);
   for (int i = 0; i < Open; ++i)
   {
      auto notify = f.nextRequest(f.peer);
      ASSERT_TRUE(notify);
      ASSERT_EQ(notify->method(), NOTIFY);
      f.peer.sendTo(f.ourPort, MessageFactory::makeResponse(*notify, 200)->encoded().view());
   }
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
}

TEST(IncomingRequests, UnansweredRequestUsagesGoSilentlyAfter64T1)
{
   IncomingFixture f;
   // The recorder now leaves requests unanswered, so both usages stay open until their timer ends
   // them.
   f.recorder.autoAccept = false;
   f.peer.sendTo(f.ourPort, f.request("MESSAGE")->encoded().view());
   f.peer.sendTo(f.ourPort, f.request("SUBSCRIBE", "Event: dialog\r\nExpires: 60\r\n")->encoded().view());
   ASSERT_TRUE(f.processUntil([&] { return f.dum->usageCount() == 2; })) << f.recorder.text();
   // With the usual T1 of 500 ms, 64 * T1 is 32 seconds. At 31 both usages must still be there,
   // even after pumping; one more second removes them.
   f.advance(31);
   f.pump(100);
   EXPECT_EQ(f.dum->usageCount(), 2u);
   f.advance(1);
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0 && f.dum->appDialogSetCount() == 0; }));
   EXPECT_FALSE(f.nextRequest(f.peer, 100)) << "nothing is sent";
}

// ";p1;p2..." one past the parameters a value may have.
std::string tooManyParams()
{
   std::string params;
   // The <= is what goes one past the limit: a limit of 3 would give ;p0;p1;p2;p3, four
   // parameters.
   for (std::size_t i = 0; i <= Limits::MaxParameters; ++i) params += ";p" + std::to_string(i);
   return params;
}

TEST(IncomingRequests, HeadersThatDoNotParseGet400AndLeaveNothingBehind)
{
   struct Row
   {
         const char* name;
         const char* method;
         std::string extra;
         std::string contact;
         const char* reason;
   };
   const std::string many = tooManyParams();
   const Row rows[] = {
      {"session_expires_text", "INVITE", "Session-Expires: soon\r\n", "", "Malformed Session-Expires"},
      {"session_expires_params", "INVITE", "Session-Expires: 1800" + many + "\r\n", "", "Malformed Session-Expires"},
      {"contact_space", "INVITE", "", "<sip:b b@127.0.0.1>", "Malformed Contact"},
      {"contact_params", "INVITE", "", "<sip:bob@127.0.0.1>" + many, "Malformed Contact"},
      // Read only when the session timer is applied, on accept().
      {"supported_params", "INVITE", "Session-Expires: 1800\r\nSupported: timer" + many + "\r\n", "",
       "Malformed Supported"},
      {"event_params", "SUBSCRIBE", "Event: dialog" + many + "\r\n", "", "Malformed Event"},
   };
   IncomingFixture f;
   RecordingInviteHandler inv;
   // This would run only if an INVITE got as far as the handler, where accept() reads Supported.
   // The recorder notes the session before calling the hook, and the list must be empty at the
   // end, so the 400 has to come before the handler is called.
   inv.onServer = [](ServerInviteSessionHandle h) {
      h->provideOffer(sdp(1));
      h->accept();
   };
   f.dum->setInviteSessionHandler(&inv);
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      auto answer = f.exchange(*f.request(row.method, row.extra, "", row.contact));
      // EXPECT with continue, not ASSERT, so a row without an answer does not hide the results of
      // the rows after it.
      EXPECT_TRUE(answer);
      if (!answer) continue;
      EXPECT_EQ(answer->header(h_StatusLine).statusCode(), 400);
      EXPECT_EQ(answer->header(h_StatusLine).reason(), row.reason);
   }
   EXPECT_TRUE(inv.events.empty()) << inv.text();
   EXPECT_TRUE(f.recorder.events.empty()) << f.recorder.text();
   // Checked once for the whole table: anything that a single row leaves behind, server
   // transactions included, keeps this from becoming true.
   ASSERT_TRUE(f.processUntil([&] {
      return f.dum->dialogSetCount() == 0 && f.dum->usageCount() == 0 && f.dum->appDialogSetCount() == 0 &&
             f.stack.getTransactionController().pendingServerTransactions() == 0;
   }));
}

// Beyond its queue bounds the DUM is not asked: the stack answers the new
// INVITE 503 with Retry-After, and no dialog set is made for it. The first
// INVITE waits in the queue (nothing processes it yet) on the fake clock.
TEST(IncomingRequests, NewInviteBeyondTheQueueBoundsGets503AndMakesNoDialogSet)
{
   struct Row
   {
         const char* what;
         TransactionUser::Admission admission;
         std::uint64_t waitedMs;
         int answer; // to the second INVITE
   };
   // In the first row one waiting INVITE already fills the bound of 1. In the second it has waited
   // 190 of 200 ms, which leaves 10 ms for the socket's own delay, so the new INVITE is let in and
   // gets its 100. The 9 comes back as Retry-After.
   const Row rows[] = {
      {"queue full", {1, 0, 9}, 0, 503},
      // The real socket adds its own wait (a ms or so) to the queue's.
      {"first in line within its time", {0, 200, 9}, 190, 100},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      IncomingFixture f;
      RecordingInviteHandler invites;
      f.dum->setInviteSessionHandler(&invites);
      f.dum->setAdmission(row.admission);
      // Reads the socket directly because exchange() would skip the 100 that these checks look
      // for.
      const auto answerTo = [&](const SipMessage& invite) -> std::unique_ptr<SipMessage> {
         f.peer.sendTo(f.ourPort, invite.encoded().view());
         const std::string bytes = f.peer.receive(RegistrationFixture::Watchdog);
         return bytes.empty() ? nullptr : SipMessage::make(Data(bytes));
      };
      auto first = answerTo(*f.request("INVITE"));
      ASSERT_TRUE(first);
      EXPECT_EQ(first->header(h_StatusLine).statusCode(), 100);
      // The 100 leaves before the INVITE is queued: the clock moves once it is.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(RegistrationFixture::Watchdog);
      // The limit is on the real clock, since the fake one does not move by itself and the loop
      // could otherwise run forever.
      while (!f.dum->messageAvailable() && std::chrono::steady_clock::now() < limit)
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(f.dum->messageAvailable());
      f.now += row.waitedMs;
      auto second = answerTo(*f.request("INVITE"));
      ASSERT_TRUE(second);
      ASSERT_EQ(second->header(h_StatusLine).statusCode(), row.answer);
      // A refused INVITE makes no set, so only the first counts; otherwise there is one for each
      // INVITE.
      const std::size_t sets = row.answer == 503 ? 1 : 2;
      if (row.answer == 503)
      {
         EXPECT_EQ(second->header(h_RetryAfter).value(), 9u);
         EXPECT_EQ(f.dum->refusedRequests(), 1u);
      }
      ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == sets; }));
      // Goes on for a while after the count is right, so that a set made late would show up in the
      // second check.
      f.pump(50);
      EXPECT_EQ(f.dum->dialogSetCount(), sets);
      // The requests carry no body, so the recorder writes "none" for the offer, once per session
      // that reached the handler.
      EXPECT_EQ(std::count(invites.events.begin(), invites.events.end(), "new server none"),
                static_cast<std::ptrdiff_t>(sets))
         << invites.text();
   }
}

} // namespace
