/*
 * Drives the server side of the SIP transaction layer with requests from a simulated peer and
 * checks what goes out, what reaches the transaction user (TU) and how many transactions remain. A
 * test injects wire requests, takes them from the TU's queue with drainSip or drain, replies with
 * answer or answerWith, and moves the test clock with advance to fire timers. takeSent hands out
 * only what has been sent since its last call, so calling it and ignoring the result sets a new
 * starting point, while transport->sent keeps the full record for later indexing. The first tests
 * cover the RFC 3261 and RFC 6026 state machines, and the later ones cover refusing new requests
 * when the TU is overloaded. Timer checks come in pairs, one millisecond before the limit and then
 * exactly on it.
 */
#include "TransactionTestFixture.hxx"

#include "resip/stack/TransactionUserMessage.hxx"

#include <functional>

using namespace resip;
using namespace resip::test;

namespace
{

using ServerTransaction = TransactionTestFixture;

// A request among the sent messages becomes -1, so one that goes out unexpectedly fails the
// comparison instead of being skipped.
std::vector<int> codes(const std::vector<std::unique_ptr<SipMessage>>& msgs)
{
   std::vector<int> out;
   for (const auto& m : msgs) out.push_back(m->isResponse() ? codeOf(*m) : -1);
   return out;
}

TEST_F(ServerTransaction, NonInviteAbsorbsRetransmissionsAndRepeatsTheFinalResponse)
{
   // Both requests carry the same default branch, which is what makes the second a retransmission
   // rather than a new request.
   inject(peerRequest("OPTIONS"));
   inject(peerRequest("OPTIONS"));
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u) << "the retransmission is absorbed while Trying";
   EXPECT_TRUE(takeSent().empty());

   // The TU answers once. The second 200 comes from the transaction, which keeps its final
   // response and replays it when the request arrives again.
   answer(*got[0], 200);
   inject(peerRequest("OPTIONS"));
   auto sent = takeSent();
   EXPECT_EQ(codes(sent), (std::vector<int>{200, 200}));
   EXPECT_EQ(sent[0]->header(h_To).param(p_tag), sent[1]->header(h_To).param(p_tag)) << "the same response again";
   EXPECT_EQ(transport->sent[0].destination, peer);
   EXPECT_TRUE(tu.drainSip().empty());

   // 31999 + 1 = 32000 ms is 64*T1 with T1 at 500 ms. The retransmission injected after the 200
   // does not restart this timer.
   advance(31999);
   EXPECT_EQ(controller->transactionCount(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer J";
   inject(peerRequest("OPTIONS"));
   EXPECT_EQ(tu.drainSip().size(), 1u) << "after Timer J the same request is new";
}

TEST_F(ServerTransaction, NonInviteProvisionalIsRepeatedUntilTheFinal)
{
   inject(peerRequest("MESSAGE"));
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   answer(*got[0], 180);
   inject(peerRequest("MESSAGE"));
   // The copy before this line draws the 180 again. The 202 then completes the transaction, so the
   // later 500 is discarded and the list ends at 202.
   answer(*got[0], 202);
   answer(*got[0], 500);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{180, 180, 202})) << "nothing after the final response";
}

TEST_F(ServerTransaction, NonInviteOverTcpEndsWithItsFinalResponse)
{
   // build sets the fixture up again with the given transport. TCP does not lose messages, so the
   // transaction has no reason to linger and replay its response, and the count drops to zero
   // without moving the clock.
   build(TCP);
   inject(peerRequest("OPTIONS"));
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   answer(*got[0], 200);
   EXPECT_EQ(controller->transactionCount(), 0u);
   EXPECT_EQ(transport->sent[0].destination, peer) << "back to the source over the connection";
}

TEST_F(ServerTransaction, UnansweredNonInviteIsDroppedSilentlyAfter64T1)
{
   inject(peerRequest("OPTIONS"));
   advance(31999);
   // The request has a place among the unanswered ones until the 64*T1 limit, and dropping the
   // transaction must give that place back too. No response is generated on the TU's behalf.
   EXPECT_EQ(controller->pendingServerTransactions(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u);
   EXPECT_EQ(controller->pendingServerTransactions(), 0u);
   EXPECT_TRUE(takeSent().empty());
}

TEST_F(ServerTransaction, InviteGetsTryingAtOnceAndRepeatsTheLastProvisional)
{
   inject(peerRequest("INVITE"));
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   // The 100 is sent before the TU has answered anything, so the peer stops retransmitting even if
   // the TU is slow.
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100}));
   EXPECT_FALSE(transport->sent[0].message()->header(h_To).exists(p_tag)) << "100 carries no To tag";

   // This copy arrives before the 180, so it draws the 100 again. The copy after the 180 draws the
   // 180, because only the latest provisional is kept for replay.
   inject(peerRequest("INVITE"));
   answer(*got[0], 180);
   inject(peerRequest("INVITE"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100, 180, 180}));
   EXPECT_TRUE(tu.drainSip().empty());
}

TEST_F(ServerTransaction, InviteFailureIsRetransmittedUntilAckThenAbsorbsAcks)
{
   inject(peerRequest("INVITE"));
   auto got = tu.drainSip();
   answer(*got[0], 486);
   // The ACK to a failure must carry the To tag of that response, so it is read back from the 486
   // just sent.
   const Data toTag = transport->sent.back().message()->header(h_To).param(p_tag);
   // The two zeros are the 100 and the 486. The copies follow after gaps of 500, 1000 and 2000 ms,
   // giving 500, 1500 and 3500.
   advance(4000);
   // G: T1, doubling up to T2.
   EXPECT_EQ(sendTimes(), (std::vector<std::uint64_t>{0, 0, 500, 1500, 3500}));

   inject(peerRequest("ACK", "z9hG4bKpeer1", "sip:us@127.0.0.1:5060", toTag));
   inject(peerRequest("ACK", "z9hG4bKpeer1", "sip:us@127.0.0.1:5060", toTag));
   // The clock goes from 4000 to 8999 ms, past 7500 where the next copy of the 486 would have been
   // due, so a count still at 5 shows that Timer G stopped.
   advance(4999);
   EXPECT_EQ(transport->sent.size(), 5u) << "the ACK stops Timer G";
   EXPECT_TRUE(tu.drainSip().empty()) << "an ACK to a failure stays in the transaction";
   EXPECT_EQ(controller->transactionCount(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer I";
}

TEST_F(ServerTransaction, InviteFailureWithoutAckEndsAtTimerH)
{
   inject(peerRequest("INVITE"));
   answer(*tu.drainSip()[0], 603);
   advance(31999);
   // The gap doubles from 500 to 4000 ms and then stays at T2, hence the steady 4000 from 3500
   // onwards. The copy at 31500 is the last, because Timer H ends the transaction at 32000, before
   // 35500 comes round.
   EXPECT_EQ(sendTimes(),
             (std::vector<std::uint64_t>{0, 0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
   EXPECT_EQ(controller->transactionCount(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u);
}

// RFC 6026: after a 2xx the server transaction absorbs INVITE
// retransmissions, sends the TU's 2xx retransmissions and lets the ACK
// (a transaction of its own) through to the TU.
TEST_F(ServerTransaction, InviteAcceptedAbsorbsRetransmittedInvites)
{
   inject(peerRequest("INVITE"));
   // The message is moved out because the vector returned by drainSip is a temporary that is gone
   // after this statement, while the INVITE is needed later.
   auto invite = std::move(tu.drainSip()[0]);
   // The 200 is built once and sent several times, so each copy has the same To tag. Repeating a
   // 2xx until the ACK arrives is the TU's job.
   auto ok = MessageFactory::makeResponse(*invite, 200);
   answerWith(*ok);
   inject(peerRequest("INVITE"));
   // 2000 ms covers the 500 and 1500 ms points at which a failure response would have been
   // repeated.
   advance(2000);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100, 200})) << "the transaction never repeats a 2xx itself";
   EXPECT_TRUE(tu.drainSip().empty());

   answerWith(*ok);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{200}));
   // The ACK to a 2xx has a branch of its own, so it does not match the INVITE transaction and is
   // delivered to the TU.
   inject(peerRequest("ACK", "z9hG4bKack1", "sip:us@127.0.0.1:5060", ok->header(h_To).param(p_tag)));
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0]->method(), ACK);

   // The 2000 ms already passed plus these 30000 make 32000 ms since the first 2xx. Sending the
   // 2xx again in between did not extend Timer L.
   advance(30000);
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer L";
   answerWith(*ok);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{200})) << "after Timer L a 2xx goes out statelessly";
}

TEST_F(ServerTransaction, CancelIsAnsweredHereAndReachesTheTuWhileTheInviteIsOpen)
{
   inject(peerRequest("INVITE"));
   auto invite = std::move(tu.drainSip()[0]);
   answer(*invite, 180);
   takeSent();

   // The CANCEL has the same branch as the INVITE it targets, which is how the two are tied
   // together.
   inject(peerRequest("CANCEL"));
   auto sent = takeSent();
   ASSERT_EQ(codes(sent), (std::vector<int>{200}));
   EXPECT_EQ(sent[0]->header(h_CSeq).method(), CANCEL);
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0]->method(), CANCEL);
   // The TU finds the INVITE to end by this shared transaction id. The CANCEL's own 200 has
   // already been sent by the stack, so the TU has only the INVITE left to answer.
   EXPECT_EQ(got[0]->getTransactionId(), invite->getTransactionId());

   // With the final response out, the repeated CANCEL gets its 200 but is not passed up again. The
   // TU has nothing left to stop.
   answer(*invite, 487);
   inject(peerRequest("CANCEL"));
   sent = takeSent();
   EXPECT_EQ(codes(sent), (std::vector<int>{487, 200}));
   EXPECT_EQ(sent[1]->header(h_CSeq).method(), CANCEL) << "a repeated CANCEL gets its 200 again";
   // sent[0] is the 487. Its To tag is needed for the ACK to match, and the silence over the next
   // 2000 ms shows that Timer G was stopped.
   inject(peerRequest("ACK", "z9hG4bKpeer1", "sip:us@127.0.0.1:5060", sent[0]->header(h_To).param(p_tag)));
   EXPECT_TRUE(tu.drainSip().empty());
   advance(2000);
   EXPECT_TRUE(takeSent().empty()) << "the ACK to the 487 was matched";
}

TEST_F(ServerTransaction, CancelForAnAnsweredOrUnknownInvite)
{
   inject(peerRequest("INVITE"));
   answer(*tu.drainSip()[0], 486);
   takeSent();
   // The INVITE already has its final response, so the CANCEL can change nothing. It is still
   // answered with 200 because its transaction is known, unlike the next CANCEL, whose branch
   // matches nothing and gets 481.
   inject(peerRequest("CANCEL"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{200}));
   EXPECT_TRUE(tu.drainSip().empty()) << "too late to matter to the TU";

   inject(peerRequest("CANCEL", "z9hG4bKnone"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{481}));
   EXPECT_TRUE(tu.drainSip().empty());
}

// RFC 3261 17.2.3: without the cookie a request matches on Request-URI,
// tags, Call-ID, CSeq and top Via; the ACK carries our final To tag.
TEST_F(ServerTransaction, MatchesRfc2543RequestsWithoutTheCookie)
{
   for (const Data& branch : {Data("old1"), Data::Empty})
   {
      SCOPED_TRACE(branch.empty() ? "no branch" : "branch old1");
      // Each round starts from a fresh setup, so the transactions and sent messages of the
      // previous branch cannot be matched or counted here.
      build(UDP);
      inject(peerRequest("INVITE", branch));
      inject(peerRequest("INVITE", branch));
      auto got = tu.drainSip();
      ASSERT_EQ(got.size(), 1u);
      answer(*got[0], 486);
      auto sent = takeSent();
      // The second 100 is the reply to the copied INVITE, which shows that the copy was matched
      // even without the cookie.
      ASSERT_EQ(codes(sent), (std::vector<int>{100, 100, 486}));
      const Data toTag = sent[2]->header(h_To).param(p_tag);

      inject(peerRequest("ACK", branch, "sip:us@127.0.0.1:5060", toTag));
      advance(5000);
      EXPECT_TRUE(takeSent().empty()) << "the ACK confirmed the transaction: no Timer G";
      EXPECT_TRUE(tu.drainSip().empty());

      inject(peerRequest("INVITE", branch, "sip:other@127.0.0.1:5060"));
      EXPECT_EQ(tu.drainSip().size(), 1u) << "another Request-URI is another transaction";
   }
}

// Two copies of one request that took different paths arrive with the same Call-ID, From tag and
// CSeq but different branches. The first is taken on and the second is refused with 482, so the TU
// does not handle the same call twice.
TEST_F(ServerTransaction, MergedRequestGets482)
{
   inject(peerRequest("INVITE", "z9hG4bKpath1"));
   inject(peerRequest("INVITE", "z9hG4bKpath2"));
   EXPECT_EQ(tu.drainSip().size(), 1u);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100, 482}));
}

TEST_F(ServerTransaction, TooManyUnansweredRequestsGet503WithRetryAfter)
{
   constexpr std::size_t Limit = 16;
   build(UDP, Limit);
   for (std::size_t i = 0; i < Limit; ++i)
   {
      // The requests are queued on the transport and processed in one go. Each has its own branch
      // and Call-ID; with a shared Call-ID they would be treated as merged copies and refused with
      // 482.
      transport->receive(peerRequest("OPTIONS", "z9hG4bKn" + Data(i), "sip:us@127.0.0.1:5060", Data::Empty, 1,
                                     "call-" + Data(i)),
                         peer);
   }
   process();
   EXPECT_EQ(controller->pendingServerTransactions(), Limit);
   takeSent();
   inject(peerRequest("OPTIONS", "z9hG4bKlast", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-last"));
   auto sent = takeSent();
   ASSERT_EQ(codes(sent), (std::vector<int>{503}));
   EXPECT_EQ(sent[0]->header(h_RetryAfter).value(), 5u);

   // Answered transactions no longer count.
   auto got = tu.drainSip();
   // One final response brings the unanswered count from 16 down to 15, which leaves room for
   // exactly the next request. The transaction itself still exists until Timer J, but it no longer
   // counts.
   answer(*got[0], 200);
   inject(peerRequest("OPTIONS", "z9hG4bKlast2", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-last2"));
   EXPECT_EQ(tu.drainSip().size(), 1u);
}

// A TU that never takes an INVITE up must not hold its transaction (and a
// place among the unanswered ones) for ever: Timer C answers 408.
TEST_F(ServerTransaction, InviteTheTuNeverTakesUpGets408AfterTimerC)
{
   inject(peerRequest("INVITE"));
   ASSERT_EQ(tu.drainSip().size(), 1u);
   // 179999 + 1 = 180000 ms, the three minutes of Timer C. Up to then the only message sent is the
   // automatic 100.
   advance(179999);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100}));
   EXPECT_EQ(controller->pendingServerTransactions(), 1u);
   advance(1);
   auto sent = takeSent();
   ASSERT_EQ(codes(sent), (std::vector<int>{408}));
   // The stack makes up this To tag itself, since the TU never answered. The peer needs it for its
   // ACK.
   EXPECT_FALSE(sent[0]->header(h_To).param(p_tag).empty());
   EXPECT_EQ(controller->pendingServerTransactions(), 0u);
   inject(peerRequest("ACK", "z9hG4bKpeer1", "sip:us@127.0.0.1:5060", sent[0]->header(h_To).param(p_tag)));
   advance(5000);
   EXPECT_EQ(controller->transactionCount(), 0u) << "ended like any failure: ACK, then Timer I";
}

TEST_F(ServerTransaction, InviteTheTuTookUpWaitsForItsAnswer)
{
   inject(peerRequest("INVITE"));
   auto invite = std::move(tu.drainSip()[0]);
   // Any sign of life from the TU is enough: the 180 takes the INVITE out of Timer C's reach, so
   // even 600 s later no 408 is sent.
   answer(*invite, 180);
   advance(600000);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100, 180}));
   // A provisional response does not free the place among the unanswered requests. Only a final
   // response does.
   EXPECT_EQ(controller->pendingServerTransactions(), 1u);
   answer(*invite, 486);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{486}));
}

// Timers I and J are zero on reliable transports: the transaction ends with
// the ACK or the final response, at once.
TEST_F(ServerTransaction, ReliableTransportsEndAtOnce)
{
   for (TransportType type : {TCP, TLS})
   {
      SCOPED_TRACE(toData(type).c_str());
      build(type);
      inject(peerRequest("OPTIONS", "z9hG4bKj1"));
      answer(*tu.drainSip()[0], 200);
      EXPECT_EQ(controller->transactionCount(), 0u) << "Timer J";

      inject(peerRequest("INVITE", "z9hG4bKi1"));
      answer(*tu.drainSip()[0], 486);
      const Data toTag = transport->sent.back().message()->header(h_To).param(p_tag);
      // Unlike the OPTIONS above, a failed INVITE cannot end with its final response, because the
      // ACK still has to be absorbed even on a reliable transport.
      EXPECT_EQ(controller->transactionCount(), 1u) << "waits for the ACK (Timer H)";
      inject(peerRequest("ACK", "z9hG4bKi1", "sip:us@127.0.0.1:5060", toTag));
      EXPECT_EQ(controller->transactionCount(), 0u) << "Timer I";
      EXPECT_EQ(controller->pendingServerTransactions(), 0u);
   }
}

TEST_F(ServerTransaction, RemovedTuIsConfirmedAndItsOpenRequestsEnd)
{
   inject(peerRequest("INVITE"));
   // The INVITE is taken out of the queue first, so that the removal notice is the only message
   // left for the drain below.
   tu.drainSip();
   // The shutdown is only requested here. It is carried out by process(), which ends the open
   // INVITE and queues the confirmation for the TU.
   controller->requestTransactionUserShutdown(tu);
   process();
   auto msgs = tu.drain();
   ASSERT_EQ(msgs.size(), 1u);
   auto* removed = dynamic_cast<TransactionUserMessage*>(msgs[0].get());
   ASSERT_NE(removed, nullptr);
   EXPECT_EQ(removed->type(), TransactionUserMessage::TransactionUserRemoved);
   EXPECT_EQ(controller->transactionCount(), 0u);
   EXPECT_FALSE(controller->isRegistered(&tu));

   takeSent();
   inject(peerRequest("OPTIONS", "z9hG4bKafter"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{503})) << "no TU takes it";
   EXPECT_TRUE(tu.drain().empty());
}

// Overload: the TU's queue is full (nobody drains it here). New requests
// outside dialogs get a stateless 503 with Retry-After and no transaction;
// the copies of a refused request get the same answer, its ACK is absorbed.
TEST_F(ServerTransaction, NewRequestsBeyondTheTuQueueAreRefusedBeforeAnyTransaction)
{
   // The values are the queue depth at which new requests are refused, the longest wait in
   // milliseconds, and the Retry-After in seconds. Two undrained requests therefore fill this
   // queue, and refusals carry 7.
   tu.setAdmission({2, 0, 7});
   inject(peerRequest("INVITE", "z9hG4bKa", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-a"));
   inject(peerRequest("OPTIONS", "z9hG4bKb", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-b"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100}));
   const std::size_t transactions = controller->transactionCount();

   for (const char* method : {"INVITE", "OPTIONS", "SUBSCRIBE", "MESSAGE"})
   {
      SCOPED_TRACE(method);
      // The four methods share one branch, so each gets its own Call-ID to make it a new request
      // and not a copy of the one before.
      inject(peerRequest(method, "z9hG4bKc", "sip:us@127.0.0.1:5060", Data::Empty, 1, Data("call-c-") + method));
      auto sent = takeSent();
      ASSERT_EQ(codes(sent), (std::vector<int>{503}));
      EXPECT_EQ(sent[0]->header(h_RetryAfter).value(), 7u);
      EXPECT_FALSE(sent[0]->header(h_To).param(p_tag).empty());
      EXPECT_EQ(controller->transactionCount(), transactions);
   }
   EXPECT_EQ(tu.refusedRequests(), 4u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDepth), 4u);
   EXPECT_EQ(controller->refusedRequests(), 4u);

   // The refused INVITE again, then the ACK to its 503.
   inject(peerRequest("INVITE", "z9hG4bKc", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-c-INVITE"));
   inject(peerRequest("INVITE", "z9hG4bKc", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-c-INVITE"));
   auto again = takeSent();
   ASSERT_EQ(codes(again), (std::vector<int>{503, 503}));
   EXPECT_EQ(again[0]->header(h_To).param(p_tag), again[1]->header(h_To).param(p_tag)) << "a stateless answer";
   // The ACK is recognised as belonging to a refused INVITE. Otherwise it would look like the ACK
   // to a 2xx and be handed to the TU.
   inject(peerRequest("ACK", "z9hG4bKc", "sip:us@127.0.0.1:5060", again[0]->header(h_To).param(p_tag), 1,
                      "call-c-INVITE"));
   EXPECT_TRUE(takeSent().empty());
   EXPECT_EQ(controller->transactionCount(), transactions);
   auto queued = tu.drainSip();
   ASSERT_EQ(queued.size(), 2u) << "the TU saw none of the refused requests, nor the ACK";
   EXPECT_EQ(queued[0]->header(h_CallId).value(), "call-a");
   EXPECT_EQ(queued[1]->header(h_CallId).value(), "call-b");

   // With room again new requests are taken.
   inject(peerRequest("INVITE", "z9hG4bKd", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-d"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100}));
   EXPECT_EQ(tu.drainSip().size(), 1u);
}

// What the TU has taken on always gets through a full queue, while a new
// request at the same moment is refused.
TEST_F(ServerTransaction, OverloadNeverRefusesWorkAlreadyTakenOn)
{
   inject(peerRequest("INVITE", "z9hG4bKinv"));
   ASSERT_EQ(tu.drainSip().size(), 1u);
   const SipMessage& ours = sendRequest(OPTIONS);
   takeSent();
   tu.setAdmission({1, 0, 5});
   // One unanswered in-dialog request waits in the TU's queue: it is full.
   int fill = 0;
   // Fills the queue afresh for each row. The INFO has a To tag, so it counts as in-dialog and is
   // accepted regardless of the limit, and a new branch and CSeq each time (11 for the first call)
   // keep it from being absorbed as a retransmission.
   const auto refill = [&] {
      tu.drain();
      ++fill;
      inject(peerRequest("INFO", "z9hG4bKfill" + Data(fill), "sip:us@127.0.0.1:5060", "ourtag",
                         static_cast<unsigned>(10 + fill), "call-fill"));
      ASSERT_FALSE(tu.admitsNewRequest());
   };

   struct Row
   {
         const char* what;
         std::function<void()> send;
         std::vector<int> sent;  // what goes out at once
         std::size_t delivered;  // what joins the TU's queue
   };
   // The rows build on the INVITE taken on at the start and on each other: the CANCEL must come
   // after the repeated INVITE. Only the last row is new work, so it alone gets a 503.
   const Row rows[] = {
      {"in-dialog BYE", [&] { inject(peerRequest("BYE", "z9hG4bKbye", "sip:us@127.0.0.1:5060", "ourtag", 2)); }, {},
       1},
      {"ACK to a 2xx", [&] { inject(peerRequest("ACK", "z9hG4bKack", "sip:us@127.0.0.1:5060", "ourtag")); }, {}, 1},
      {"INVITE taken on, again", [&] { inject(peerRequest("INVITE", "z9hG4bKinv")); }, {100}, 0},
      {"CANCEL of the INVITE taken on", [&] { inject(peerRequest("CANCEL", "z9hG4bKinv")); }, {200}, 1},
      {"response to our request", [&] { respond(ours, 200); }, {}, 1},
      {"new request", [&] { inject(peerRequest("OPTIONS", "z9hG4bKnew", "sip:us@127.0.0.1:5060", Data::Empty, 1,
                                                "call-new")); },
       {503}, 0},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      refill();
      row.send();
      EXPECT_EQ(codes(takeSent()), row.sent);
      // The 1 is the INFO that refill left in the queue, so a refused or absorbed message leaves
      // the total at 1.
      EXPECT_EQ(tu.drain().size(), 1 + row.delivered);
   }
   EXPECT_EQ(tu.refusedRequests(), 1u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDepth), 1u);
}

// The other bound: how long the message first in line has waited.
TEST_F(ServerTransaction, NewRequestsAreRefusedWhileTheFirstInTheTuQueueWaitsTooLong)
{
   // A depth of 0 switches the depth limit off, since b is accepted below while a is still queued.
   // Only the 200 ms wait can refuse here.
   tu.setAdmission({0, 200, 5});
   const auto options = [&](const char* id) {
      inject(peerRequest("OPTIONS", Data("z9hG4bK") + id, "sip:us@127.0.0.1:5060", Data::Empty, 1,
                         Data("call-") + id));
   };
   options("a");
   now += 200;
   options("b");
   EXPECT_TRUE(takeSent().empty()) << "200 ms in line is within the bound";
   // The first request has now waited 201 ms, one more than allowed. The wait of a, at the head of
   // the line, decides about c, which itself has just arrived.
   now += 1;
   options("c");
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{503}));
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDelay), 1u);
   EXPECT_EQ(tu.drain().size(), 2u);
   options("d");
   EXPECT_TRUE(takeSent().empty()) << "the TU has caught up";
   EXPECT_EQ(tu.drain().size(), 1u);
}

// How long a request sat in the socket before it was read counts toward the
// delay bound even with the TU's queue empty; a new INVITE older than Timer B
// goes unanswered. Work already taken on passes at any age.
TEST_F(ServerTransaction, RequestsThatWaitedInTheSocketAreRefusedOrDroppedWhenNew)
{
   inject(peerRequest("INVITE", "z9hG4bKinv"));
   ASSERT_EQ(tu.drainSip().size(), 1u);
   const SipMessage& ours = sendRequest(OPTIONS);
   takeSent();
   // The fourth value is the age in milliseconds beyond which a new INVITE is dropped without an
   // answer. By then its sender's Timer B has expired, so a 503 would reach nobody who still
   // waits.
   tu.setAdmission({0, 200, 5, 32000});
   // The last argument of inject is the arrival time, so now - age makes the request look as if it
   // had been lying in the socket for that long.
   const auto fresh = [&](const char* method, const char* id, std::uint64_t age) {
      inject(peerRequest(method, Data("z9hG4bK") + id, "sip:us@127.0.0.1:5060", Data::Empty, 1, Data("call-") + id),
             now - age);
   };
   struct Row
   {
         const char* what;
         std::function<void()> send;
         std::vector<int> sent;
         std::size_t delivered;
   };
   // Both limits are exclusive: 200 ms is accepted and 201 refused, 32000 ms gets a 503 and 32001
   // silence. The silent drop applies to INVITE alone, so the OPTIONS aged 40000 ms is still
   // answered.
   const Row rows[] = {
      {"new, waited 200 ms", [&] { fresh("OPTIONS", "a", 200); }, {}, 1},
      {"new, waited 201 ms", [&] { fresh("OPTIONS", "b", 201); }, {503}, 0},
      {"new INVITE, waited 201 ms", [&] { fresh("INVITE", "c", 201); }, {503}, 0},
      {"new INVITE, waited 32 s", [&] { fresh("INVITE", "d", 32000); }, {503}, 0},
      {"new INVITE, waited beyond Timer B", [&] { fresh("INVITE", "e", 32001); }, {}, 0},
      {"new OPTIONS, waited beyond Timer B", [&] { fresh("OPTIONS", "f", 40000); }, {503}, 0},
      {"arrival not known", [&] { inject(peerRequest("OPTIONS", "z9hG4bKg", "sip:us@127.0.0.1:5060", Data::Empty,
                                                     1, "call-g")); },
       {}, 1},
      {"in-dialog BYE", [&] { inject(peerRequest("BYE", "z9hG4bKbye", "sip:us@127.0.0.1:5060", "ourtag", 2),
                                     now - 40000); },
       {}, 1},
      {"ACK to a 2xx", [&] { inject(peerRequest("ACK", "z9hG4bKack", "sip:us@127.0.0.1:5060", "ourtag"), now - 40000); },
       {}, 1},
      {"CANCEL of the INVITE taken on", [&] { inject(peerRequest("CANCEL", "z9hG4bKinv"), now - 40000); }, {200}, 1},
      {"response to our request",
       [&] {
          // The response is built by hand so that its encoded bytes can be injected with an
          // arrival time.
          auto response = MessageFactory::makeResponse(ours, 200);
          response->header(h_To).param(p_tag) = "peertag";
          inject(response->encoded(), now - 40000);
       },
       {}, 1},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      const std::size_t transactions = controller->transactionCount();
      row.send();
      EXPECT_EQ(codes(takeSent()), row.sent);
      EXPECT_EQ(tu.drain().size(), row.delivered);
      // Checked only where nothing reached the TU, because accepted messages may well add a
      // transaction.
      if (row.delivered == 0) { EXPECT_EQ(controller->transactionCount(), transactions); }
   }
   EXPECT_EQ(controller->droppedStaleRequests(), 1u);
   // The rows that waited 201 ms (two of them), 32000 ms and 40000 ms as OPTIONS make four
   // refusals, and the INVITE at 32001 ms is the single drop. The TU's queue was empty each time,
   // so the reason is SocketWait and not QueueDelay.
   EXPECT_EQ(controller->refusedRequests(), 4u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::SocketWait), 4u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDelay), 0u);
}

// Under overload a new request is refused from its received bytes, before
// any parse; one those bytes cannot vouch for is refused after the parse.
// Either way the 503 matches the request, goes where its Via says, and the
// ACK to it is absorbed: the TU sees none of them and no transaction stays.
TEST_F(ServerTransaction, RefusalsBeforeAndAfterTheParseAnswerAlike)
{
   tu.setAdmission({1, 0, 9});
   inject(peerRequest("OPTIONS", "z9hG4bKfill", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-fill"));
   takeSent();
   const std::size_t transactions = controller->transactionCount();
   // The request is written out as raw text so that the Via and any extra header line reach the
   // stack exactly as given. Those details decide whether it can be refused before the parse.
   const auto request = [](const Data& callId, const Data& via, const Data& extra = Data::Empty) {
      return "INVITE sip:us@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + "\r\n" + extra +
             "From: \"Peer\" <sip:peer@192.0.2.10>;tag=pf1\r\nTo: <sip:us@127.0.0.1>\r\nCall-ID: " + callId +
             "\r\nCSeq: 7 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
   };
   const struct
   {
         const char* what;
         Data bytes;
         // The Via names port 5099 while the packet comes from 5070, so the two cannot be
         // confused: rport selects the source port, otherwise the Via port applies, and 5060 is
         // the default when neither is given.
         int port; // where the 503 goes
   } rows[] = {
      {"read early, rport", request("e1", "192.0.2.10:5099;branch=z9hG4bKe1;rport"), 5070},
      {"read early, Via port", request("e2", "192.0.2.10:5099;branch=z9hG4bKe2"), 5099},
      {"read early, no Via port", request("e3", "peer.example.com;branch=z9hG4bKe3"), 5060},
      {"parsed, folded line", request("p1", "192.0.2.10:5099;branch=z9hG4bKp1;rport", "Subject: a\r\n b\r\n"), 5070},
      {"parsed, no cookie", request("p2", "192.0.2.10:5099;branch=p2"), 5099},
   };
   for (const auto& row : rows)
   {
      SCOPED_TRACE(row.what);
      // A separately parsed copy supplies the expected header values for the comparisons below.
      const auto in = SipMessage::make(row.bytes);
      ASSERT_TRUE(in);
      inject(row.bytes);
      // Exactly one message must have gone out, otherwise back() below could be looking at the
      // wrong one.
      ASSERT_EQ(transport->sent.size(), taken + 1);
      EXPECT_EQ(transport->sent.back().destination.getPort(), row.port);
      EXPECT_EQ(transport->sent.back().destination.presentationFormat(), "192.0.2.10");
      auto sent = takeSent();
      ASSERT_EQ(codes(sent), (std::vector<int>{503}));
      const SipMessage& busy = *sent[0];
      EXPECT_EQ(busy.header(h_RetryAfter).value(), 9u);
      const Via& via = busy.header(h_Vias).front();
      EXPECT_EQ(via.param(p_branch), in->header(h_Vias).front().param(p_branch));
      EXPECT_EQ(via.param(p_received), "192.0.2.10");
      // rport is filled in only when the request asked for it, whereas received is expected in
      // each row.
      if (in->header(h_Vias).front().exists(p_rport))
      {
         EXPECT_EQ(via.param(p_rport), 5070u);
      }
      EXPECT_EQ(busy.header(h_From).param(p_tag), "pf1");
      EXPECT_EQ(busy.header(h_CallId).value(), in->header(h_CallId).value());
      EXPECT_EQ(busy.header(h_CSeq).sequence(), 7u);
      EXPECT_EQ(busy.header(h_CSeq).method(), INVITE);
      const Data tag = busy.header(h_To).param(p_tag);
      EXPECT_FALSE(tag.empty());

      inject(row.bytes);
      auto again = takeSent();
      ASSERT_EQ(codes(again), (std::vector<int>{503}));
      EXPECT_EQ(again[0]->header(h_To).param(p_tag), tag) << "a copy gets the same answer";
      // The ACK is made by editing the request's own text, so the branch, Call-ID and From tag
      // stay identical and it can be matched to the refused INVITE.
      std::string ack(row.bytes.view());
      // Replaces the first occurrence only. The text must be present, since replace throws when
      // find returns npos. Including "sip:" and "7 " in the patterns keeps the start line and the
      // CSeq apart.
      const auto swap = [&ack](std::string_view from, const std::string& to) {
         ack.replace(ack.find(from), from.size(), to);
      };
      swap("INVITE sip:", "ACK sip:");
      swap("7 INVITE", "7 ACK");
      swap("To: <sip:us@127.0.0.1>", "To: <sip:us@127.0.0.1>;tag=" + std::string(tag.view()));
      inject(Data(ack));
      EXPECT_TRUE(takeSent().empty());
   }
   EXPECT_EQ(controller->transactionCount(), transactions);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDepth), 5u);
   // Each of the five requests was sent twice. The first is refused for the full queue and the
   // copy because its refusal is remembered, which is counted separately.
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::Repeat), 5u);
   EXPECT_EQ(tu.drainSip().size(), 1u) << "only the request that filled the queue";
}

// A request let through before its parse is not judged again after it, and
// a copy arriving behind it before it was taken on goes to its transaction,
// even though the copy alone would have been refused.
TEST_F(ServerTransaction, ACopyBehindARequestLetThroughIsNotRefused)
{
   const Data invite = peerRequest("INVITE", "z9hG4bKq1", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-q");
   // Both copies are waiting on the transport before process() runs, so the second is looked at
   // while the first has no transaction yet. Two inject calls would not create that overlap.
   transport->receive(invite, peer, now);
   transport->receive(invite, peer, now - 400); // beyond the delay bound
   process();
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100, 100}));
   EXPECT_EQ(tu.drainSip().size(), 1u);
   EXPECT_EQ(tu.refusedRequests(), 0u);
   EXPECT_EQ(controller->refusedRequests(), 0u);
}

// Reading a request's bytes before its parse only pays when it may be
// refused: with nothing to refuse none is read early, whatever it is. A
// socket wait past a quarter of the delay bound, a queue half full, a delay
// the last verdict saw, or refusals remembered turn the early reading on; it
// goes off again once they are gone.
TEST_F(ServerTransaction, RequestsAreReadBeforeTheParseOnlyWhileOneCouldBeRefused)
{
   // With these limits, early reading begins above a wait of 50 ms, a quarter of 200, or with 2
   // requests queued, half of 4.
   tu.setAdmission({4, 200, 5});
   int n = 0;
   Data lastNew;
   const auto fresh = [&](std::uint64_t waited) {
      ++n;
      // The exact bytes are kept so that a later row can send a true copy of the refused request.
      lastNew = peerRequest("OPTIONS", "z9hG4bKn" + Data(n), "sip:us@127.0.0.1:5060", Data::Empty, 1,
                            "call-n" + Data(n));
      inject(lastNew, now - waited);
   };
   Data refused;
   struct Row
   {
         const char* what;
         std::function<void()> send;
         std::uint64_t reads;   // by the screen
         std::vector<int> sent; // what goes out at once
         bool drain;            // the TU catches up afterwards
   };
   // The order matters, as each row starts from the state the last one left. From "the queue
   // filling" on, the TU does not drain: the queue holds 0, 1, 2, 3 and 4 requests before the
   // successive sends, so early reading starts at 2 and the send that meets 4 is refused.
   const Row rows[] = {
      {"new INVITE", [&] { inject(peerRequest("INVITE", "z9hG4bKinv"), now); }, 0, {100}, true},
      {"its copy", [&] { inject(peerRequest("INVITE", "z9hG4bKinv"), now); }, 0, {100}, true},
      {"in-dialog BYE",
       [&] { inject(peerRequest("BYE", "z9hG4bKbye", "sip:us@127.0.0.1:5060", "ourtag", 2, "call-d"), now); }, 0,
       {}, true},
      {"new, waited a quarter of the bound", [&] { fresh(50); }, 0, {}, true},
      {"new, waited longer", [&] { fresh(51); }, 1, {}, true},
      {"new, its verdict saw that delay", [&] { fresh(0); }, 1, {}, true},
      {"new, the delay is gone", [&] { fresh(0); }, 0, {}, true},
      {"new, the queue filling", [&] { fresh(0); }, 0, {}, false},
      {"new, the queue half full", [&] { fresh(0); }, 0, {}, false},
      {"new, read early", [&] { fresh(0); }, 1, {}, false},
      {"new, the queue full", [&] { fresh(0); }, 1, {}, false},
      {"new, refused early", [&] { fresh(0); refused = lastNew; }, 1, {503}, true},
      {"new, refusals remembered", [&] { fresh(0); }, 1, {}, true},
      {"a copy of the refused one", [&] { inject(refused, now); }, 1, {503}, true},
      {"new, the refusals forgotten",
       [&] {
          // Once this time has passed no refusal is remembered, and with an empty queue nothing
          // else calls for early reading, so the count of reads stays at 0.
          advance(Limits::RefusalMemoryMs);
          takeSent();
          tu.drain();
          fresh(0);
       },
       0, {}, true},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      // The counter runs through the whole test, so each row is judged by the difference.
      const std::uint64_t before = controller->screenedRequests();
      row.send();
      EXPECT_EQ(controller->screenedRequests() - before, row.reads);
      EXPECT_EQ(codes(takeSent()), row.sent);
      if (row.drain) tu.drain();
   }
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::QueueDepth), 1u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::Repeat), 1u);
}

// A refused request's copies may still be on their way when the TU has room
// again; taking one on would make a call its sender already gave up. They get
// the same 503 for 64*T1.
TEST_F(ServerTransaction, CopiesOfARefusedRequestAreRefusedAgainOnceThereIsRoom)
{
   tu.setAdmission({1, 0, 5});
   inject(peerRequest("OPTIONS", "z9hG4bKfill", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-fill"));
   const Data refused = peerRequest("INVITE", "z9hG4bKx", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-x");
   inject(refused);
   const auto first = takeSent();
   ASSERT_EQ(codes(first), (std::vector<int>{503}));
   ASSERT_EQ(tu.drain().size(), 1u);
   // Confirms that there is room again, so the next 503 can only come from the remembered refusal.
   ASSERT_TRUE(tu.admitsNewRequest());

   inject(refused);
   auto again = takeSent();
   ASSERT_EQ(codes(again), (std::vector<int>{503}));
   EXPECT_EQ(again[0]->header(h_To).param(p_tag), first[0]->header(h_To).param(p_tag));
   inject(peerRequest("INVITE", "z9hG4bKy", "sip:us@127.0.0.1:5060", Data::Empty, 1, "call-y"));
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100})) << "a new request is taken";
   ASSERT_EQ(tu.drain().size(), 1u);
   // The first refusal was for the full queue and the second for the repeat. The new INVITE in
   // between was accepted and adds nothing.
   EXPECT_EQ(tu.refusedRequests(), 2u);
   EXPECT_EQ(tu.refusedFor(TransactionUser::Refusal::Repeat), 1u);

   // The time runs from the first refusal. The copies refused since then, including the one at
   // 31999 ms, do not renew it, so one millisecond later the same bytes count as a new request and
   // get a 100.
   advance(31999);
   takeSent();
   tu.drain();
   inject(refused);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{503}));
   advance(1);
   takeSent();
   tu.drain();
   inject(refused);
   EXPECT_EQ(codes(takeSent()), (std::vector<int>{100})) << "forgotten after 64*T1";
   EXPECT_EQ(tu.drain().size(), 1u);
}

} // namespace
