/*
 * Runs SIP client transactions against a clock the tests move themselves. A test sends a request,
 * moves time with advance() and feeds responses back with respond() or, as raw text, with
 * inject(). It then compares what reached transport->sent, what the TU got from drainSip() and how
 * many transactions the controller still holds. Times count in milliseconds from the first send,
 * so most checks sit exactly on a timer's edge.
 */
#include "TransactionTestFixture.hxx"

#include <ostream>

using namespace resip;
using namespace resip::test;

namespace
{

struct ScheduleCase
{
      const char* name;
      MethodTypes method;
      TransportType transport;
      std::vector<std::uint64_t> sends; // ms after the first send
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// so it has to stay in the namespace of ScheduleCase.
void PrintTo(const ScheduleCase& c, std::ostream* os)
{
   *os << c.name;
}

class ClientSchedule : public TransactionTestFixture, public ::testing::WithParamInterface<ScheduleCase>
{
   protected:
      void SetUp() override { build(GetParam().transport); }
};

// An unanswered request: retransmitted on UDP only (E doubles up to T2, A
// doubles without limit), then the TU gets a local 408 at 64*T1.
TEST_P(ClientSchedule, RetransmitsUntilTimeoutThenReportsLocal408)
{
   const ScheduleCase& c = GetParam();
   // The angle brackets keep ";transport=tcp" inside the URI. Without them SIP reads it as a
   // parameter of the header, and the request would not ask for TCP.
   const Data target = c.transport == TCP ? "<sip:peer@192.0.2.10:5070;transport=tcp>" : "sip:peer@192.0.2.10:5070";
   sendRequest(c.method, target);
   // With T1 at 500 ms, 64*T1 is 32000, so this stops one millisecond short of the timeout. The
   // last UDP resend, at 31500, has already happened.
   advance(31999);
   EXPECT_EQ(sendTimes(), c.sends);
   EXPECT_TRUE(tu.drainSip().empty()) << "nothing for the TU before Timer B/F";

   advance(1);
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(codeOf(*got[0]), 408);
   EXPECT_FALSE(got[0]->isFromWire());
   EXPECT_TRUE(got[0]->header(h_To).exists(p_tag));
   EXPECT_EQ(controller->transactionCount(), 0u);
   advance(60000);
   EXPECT_EQ(sendTimes(), c.sends) << "nothing after the timeout";
}

// For OPTIONS the gaps are 500, 1000, 2000 and then 4000 each time, since T2 caps them: 3500 +
// 4000 = 7500, then 11500. For INVITE they go on doubling: 7500 + 8000 = 15500, + 16000 = 31500,
// and the next would fall at 63500, past the timeout. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
   Timers, ClientSchedule,
   ::testing::Values(
      ScheduleCase{"non_invite_udp", OPTIONS, UDP,
                   {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}},
      ScheduleCase{"invite_udp", INVITE, UDP, {0, 500, 1500, 3500, 7500, 15500, 31500}},
      ScheduleCase{"non_invite_tcp", OPTIONS, TCP, {0}}, ScheduleCase{"invite_tcp", INVITE, TCP, {0}}),
   [](const auto& info) { return std::string(info.param.name); });

using ClientTransaction = TransactionTestFixture;

TEST_F(ClientTransaction, NonInviteProvisionalSlowsRetransmissionsAndFinalEndsThem)
{
   const SipMessage& sent = sendRequest(OPTIONS);
   advance(600);
   respond(sent, 100);
   advance(10000 - 600);
   // E: 500 (Trying), then the 1000 ms timer already running, then T2.
   EXPECT_EQ(sendTimes(), (std::vector<std::uint64_t>{0, 500, 1500, 5500, 9500}));

   // Time is now 10000 and the next resend would be due at 13500, so the final response arrives
   // with Timer E still running.
   respond(sent, 200);
   respond(sent, 200);
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 2u) << "100 and one 200; the repeated 200 is absorbed";
   EXPECT_EQ(codeOf(*got[0]), 100);
   EXPECT_EQ(codeOf(*got[1]), 200);
   EXPECT_TRUE(got[1]->isFromWire());

   // This ends at 30000, before Timer F would fire at 32000, so the empty count below can only
   // come from Timer K.
   advance(20000);
   EXPECT_EQ(transport->sent.size(), 5u) << "no retransmission after the final response";
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer K ended it";
}

TEST_F(ClientTransaction, NonInviteCompletedLingersForT4OnUdpOnly)
{
   const SipMessage& sent = sendRequest(REGISTER);
   respond(sent, 200);
   // T4 is 5000 ms: the transaction must still be there at 4999 to absorb repeated responses, and
   // gone one millisecond later.
   advance(4999);
   EXPECT_EQ(controller->transactionCount(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u);

   build(TCP);
   const SipMessage& overTcp = sendRequest(REGISTER, "<sip:peer@192.0.2.10:5070;transport=tcp>");
   respond(overTcp, 200);
   // The clock has not been advanced since the response, so the transaction has to end while the
   // 200 is being handled.
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer K is 0 on reliable transports";
}

TEST_F(ClientTransaction, InviteFailureIsAckedByTheTransactionAndRepeatedFinalsAckedAgain)
{
   const SipMessage& invite = sendRequest(INVITE);
   respond(invite, 180);
   // Long enough to pass 500, 1500 and 3500, the times at which an unanswered INVITE would have
   // been resent.
   advance(5000);
   EXPECT_EQ(transport->sent.size(), 1u) << "a provisional stops retransmissions";

   respond(invite, 486, "busytag");
   takeSent();
   respond(invite, 486, "busytag");
   auto sent = takeSent();
   ASSERT_EQ(transport->sent.size(), 3u) << "INVITE, ACK, ACK again";
   // The ACK for a failure belongs to the INVITE's own transaction: same branch, same CSeq number
   // and same destination, but with the To tag taken from the response. A server matches it by
   // these, and would otherwise go on resending the 486.
   const auto ack = transport->sent[1].message();
   EXPECT_EQ(ack->method(), ACK);
   EXPECT_EQ(ack->getTransactionId(), invite.getTransactionId());
   EXPECT_EQ(ack->header(h_To).param(p_tag), "busytag");
   EXPECT_EQ(ack->header(h_CSeq).sequence(), invite.header(h_CSeq).sequence());
   EXPECT_EQ(ack->header(h_CSeq).method(), ACK);
   EXPECT_EQ(transport->sent[1].destination, transport->sent[0].destination);

   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 2u) << "180 and one 486";
   EXPECT_EQ(codeOf(*got[1]), 486);

   // Timer D runs for 32000 ms on UDP, counted here from the 486, so that late copies of it still
   // find a transaction to ACK them.
   advance(31999);
   EXPECT_EQ(controller->transactionCount(), 1u);
   advance(1);
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer D";
}

// RFC 6026: after a 2xx the client transaction stays (Accepted) so 2xx
// retransmissions reach the TU, which ACKs them; the transaction never ACKs
// a 2xx itself.
TEST_F(ClientTransaction, InviteAcceptedPassesRetransmitted2xxToTuUntilTimerM)
{
   const SipMessage& invite = sendRequest(INVITE);
   respond(invite, 200);
   advance(1000);
   respond(invite, 200);
   EXPECT_EQ(transport->sent.size(), 1u) << "no ACK from the transaction, no retransmission";
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 2u);
   EXPECT_EQ(codeOf(*got[0]), 200);
   EXPECT_EQ(codeOf(*got[1]), 200);

   // 1000 + 31000 = 32000 ms after the first 200. The second 200, at 1000, must not restart Timer
   // M, or the transaction would still be here.
   advance(31000);
   EXPECT_EQ(controller->transactionCount(), 0u) << "Timer M";
   respond(invite, 200);
   EXPECT_TRUE(tu.drainSip().empty()) << "a 2xx after Timer M matches nothing";
}

TEST_F(ClientTransaction, CancelWaitsForAProvisionalAndGoesToTheInvitesTarget)
{
   const SipMessage& invite = sendRequest(INVITE);
   controller->cancelClientInviteTransaction(invite.getTransactionId(), {"SIP;cause=200;text=\"elsewhere\""});
   process();
   EXPECT_EQ(transport->sent.size(), 1u) << "held while Calling";

   // The provisional response releases the held CANCEL, with no further call from the TU.
   respond(invite, 180);
   ASSERT_EQ(transport->sent.size(), 2u);
   const auto cancel = transport->sent[1].message();
   EXPECT_EQ(cancel->method(), CANCEL);
   EXPECT_EQ(cancel->getTransactionId(), invite.getTransactionId());
   EXPECT_EQ(cancel->header(h_CSeq).sequence(), invite.header(h_CSeq).sequence());
   EXPECT_EQ(cancel->header(h_CSeq).method(), CANCEL);
   EXPECT_EQ(cancel->header(ExtensionHeader("Reason")).front().value(), "SIP;cause=200;text=\"elsewhere\"");
   EXPECT_EQ(transport->sent[1].destination, transport->sent[0].destination);

   // CANCEL and INVITE share one transaction id, so only the CSeq method shows which of them a
   // response answers. The TU sees 180, the 200 for the CANCEL, then 487.
   respond(*cancel, 200);
   respond(invite, 487);
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 3u);
   EXPECT_EQ(got[1]->header(h_CSeq).method(), CANCEL);
   EXPECT_EQ(codeOf(*got[2]), 487);
   EXPECT_EQ(transport->sent.back().message()->method(), ACK);

   // Unknown and final transactions: nothing happens.
   const std::size_t sends = transport->sent.size();
   controller->cancelClientInviteTransaction(invite.getTransactionId(), {});
   controller->cancelClientInviteTransaction("z9hG4bKunknown", {});
   process();
   EXPECT_EQ(transport->sent.size(), sends);
}

TEST_F(ClientTransaction, HeldCancelIsDroppedWhenAFinalResponseComesFirst)
{
   const SipMessage& invite = sendRequest(INVITE);
   controller->cancelClientInviteTransaction(invite.getTransactionId(), {});
   process();
   // A final response leaves nothing to cancel, so the ACK may go out but the waiting CANCEL must
   // not.
   respond(invite, 603);
   for (const auto& s : transport->sent) EXPECT_NE(s.message()->method(), CANCEL);
}

// The TU learns of failures that never reached the wire: a transport
// error, a host name nobody resolves, no transport for the target.
TEST_F(ClientTransaction, LocalFailuresGiveTheTuA503NotFromTheWire)
{
   // The flag covers only the first request; the other two have to fail for reasons of their own,
   // before any send.
   transport->failSends = true;
   sendRequest(OPTIONS);
   transport->failSends = false;
   sendRequest(INVITE, "sip:peer@example.invalid");
   sendRequest(OPTIONS, "sip:peer@[2001:db8::1]:5060");
   auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 3u);
   for (const auto& r : got)
   {
      EXPECT_EQ(codeOf(*r), 503);
      EXPECT_FALSE(r->isFromWire());
      EXPECT_TRUE(r->header(h_To).exists(p_tag));
   }
   EXPECT_EQ(controller->transactionCount(), 0u);
}

TEST_F(ClientTransaction, ResponsesThatAreNotOursAreDropped)
{
   // Each response below is a valid 200 with one thing changed, so each check for a match is
   // tested alone. The first has a second Via, which means it was meant to travel on to another
   // hop.
   const SipMessage& sent = sendRequest(OPTIONS);
   auto twoVias = MessageFactory::makeResponse(sent, 200);
   Via extra;
   extra.setSentHost("192.0.2.99");
   extra.param(p_branch) = "z9hG4bKother";
   twoVias->header(h_Vias).push_back(extra);
   inject(twoVias->encoded());

   auto otherBranch = MessageFactory::makeResponse(sent, 200);
   otherBranch->header(h_Vias).front().param(p_branch) = "z9hG4bKnotours";
   inject(otherBranch->encoded());

   auto otherMethod = MessageFactory::makeResponse(sent, 200);
   // The branch still matches here. The method has to be compared too, because a CANCEL reuses the
   // branch of its INVITE.
   otherMethod->header(h_CSeq).method() = REGISTER;
   inject(otherMethod->encoded());

   EXPECT_TRUE(tu.drainSip().empty());
   // The transaction is still waiting, so none of the three was taken as its final response.
   EXPECT_EQ(controller->transactionCount(), 1u);
}

} // namespace
