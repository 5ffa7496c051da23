// The admission of new requests by a TU's queue, on a fake clock: the delay a
// request would see (socket wait plus the age of the queue's first message)
// against the bound, and the share shed while a delay stands.
#include "RecordingTransactionUser.hxx"
#include "TransactionTestFixture.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace resip;
using namespace resip::test;

namespace
{

class AdmissionQueuedItem : public Message
{
   public:
      std::unique_ptr<Message> clone() const override { return std::make_unique<AdmissionQueuedItem>(); }
      std::ostream& encode(std::ostream& os) const override { return os << "queued"; }
      std::ostream& encodeBrief(std::ostream& os) const override { return encode(os); }
};

using Why = TransactionUser::Refusal;

struct AdmissionRig
{
      explicit AdmissionRig(TransactionUser::Admission::Rule rule = TransactionUser::Admission::Rule::Shed)
      {
         tu.setClock([this] { return now; });
         TransactionUser::Admission a;
         a.maxQueued = 100;
         a.maxQueueDelayMs = 300;
         a.rule = rule;
         tu.setAdmission(a);
      }

      // New requests every `spacingMs` for `ms`, each having waited
      // `waited(i)` in the socket; the verdicts by cause.
      std::map<Why, int> offer(std::uint64_t ms, std::uint64_t spacingMs,
                               const std::function<std::uint64_t(int)>& waited)
      {
         std::map<Why, int> verdicts;
         for (int i = 0; static_cast<std::uint64_t>(i) * spacingMs < ms; ++i)
         {
            now += spacingMs;
            ++verdicts[tu.refusalFor(waited(i))];
         }
         return verdicts;
      }

      std::uint64_t now = 50000;
      RecordingTransactionUser tu;
};

std::function<std::uint64_t(int)> always(std::uint64_t ms)
{
   return [ms](int) { return ms; };
}

} // namespace

// Bursts that drain within an interval refuse nothing below the bound; a
// delay that stands sheds a share that grows while it stands, holds while the
// backlog drains, and falls back to none once the delay is gone (or nothing
// came for long).
TEST(TransactionUserAdmission, ShedsAShareWhileADelayStandsAndNothingForBursts)
{
   AdmissionRig rig;
   struct Row
   {
         const char* what;
         std::uint64_t ms;
         std::function<std::uint64_t(int)> waited;
         int minShed;
         int maxShed;
   };
   // 10 ms apart: 100 requests a second; the delay target is 300 / 4 = 75 ms.
   const Row rows[] = {
      {"bursts of 250 ms waits, 50 ms each, every 200 ms", 2000, [](int i) { return i % 20 < 5 ? 250u : 0u; }, 0, 0},
      {"a standing 120 ms, first second: a growing share", 1000, always(120), 10, 60},
      {"... the next second: all of them", 1000, always(120), 95, 100},
      {"the delay gone, first second: the share falls to none", 1000, always(0), 5, 30},
      {"... and none is shed", 1000, always(0), 0, 0},
      {"a standing 120 ms again", 1000, always(120), 10, 60},
      {"nothing for 10 s, then no delay", 0, always(0), 0, 0},
      {"... none shed", 1000, always(0), 0, 0},
      {"a standing 120 ms for 0.3 s", 300, always(120), 0, 30},
      {"then a backlog draining from 280 to 82 ms: the share holds", 1000,
       [](int i) { return static_cast<std::uint64_t>(280 - 2 * i); }, 35, 60},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      if (row.ms == 0)
      {
         rig.now += 10000;
         continue;
      }
      auto verdicts = rig.offer(row.ms, 10, row.waited);
      EXPECT_GE(verdicts[Why::Shed], row.minShed);
      EXPECT_LE(verdicts[Why::Shed], row.maxShed);
      EXPECT_EQ(verdicts[Why::Shed] + verdicts[Why::None], static_cast<int>(row.ms / 10)) << "no bound met";
   }
}

// Beyond the bound every new request is refused. The shedding rule holds
// the sum of the socket wait and the queue's age against it and names the
// larger part; the default rule holds each against it on its own. The
// queue's length bound comes first.
TEST(TransactionUserAdmission, RefusesAllBeyondTheBoundsByCause)
{
   using Rule = TransactionUser::Admission::Rule;
   struct Row
   {
         const char* what;
         int queued;             // messages in the queue, the first this old:
         std::uint64_t firstAge; // ms
         std::uint64_t waited;   // in the socket, ms
         Why shed;               // the verdict under each rule
         Why plain;
   };
   const Row rows[] = {
      {"empty queue, waited 300 ms", 0, 0, 300, Why::None, Why::None},
      {"empty queue, waited 301 ms", 0, 0, 301, Why::SocketWait, Why::SocketWait},
      {"first in line 300 ms old", 5, 300, 0, Why::None, Why::None},
      {"first in line 301 ms old", 5, 301, 0, Why::QueueDelay, Why::QueueDelay},
      {"200 ms in the socket and 101 ms in line", 5, 101, 200, Why::SocketWait, Why::None},
      {"100 ms in the socket and 201 ms in line", 5, 201, 100, Why::QueueDelay, Why::None},
      {"100 ms in the socket and 200 ms in line", 5, 200, 100, Why::None, Why::None},
      {"301 ms in the socket and 301 ms in line", 5, 301, 301, Why::QueueDelay, Why::SocketWait},
      {"the queue full", 100, 0, 0, Why::QueueDepth, Why::QueueDepth},
   };
   for (const Rule rule : {Rule::Shed, Rule::BoundsOnly})
   {
      for (const Row& row : rows)
      {
         SCOPED_TRACE(row.what);
         SCOPED_TRACE(rule == Rule::Shed ? "shed" : "plain");
         AdmissionRig rig(rule);
         for (int i = 0; i < row.queued; ++i) rig.tu.post(std::make_unique<AdmissionQueuedItem>());
         rig.now += row.firstAge;
         const Why verdict = rule == Rule::Shed ? row.shed : row.plain;
         EXPECT_EQ(rig.tu.refusalFor(row.waited), verdict);
         EXPECT_EQ(rig.tu.admitsNewRequest(row.waited), verdict == Why::None);
      }
   }
}

// The default rule sheds nothing below the bounds, whatever delay stands.
TEST(TransactionUserAdmission, TheDefaultRuleRefusesNothingBelowTheBounds)
{
   EXPECT_EQ(TransactionUser::Admission{}.rule, TransactionUser::Admission::Rule::BoundsOnly);
   AdmissionRig rig(TransactionUser::Admission::Rule::BoundsOnly);
   const auto verdicts = rig.offer(3000, 1, always(290));
   EXPECT_EQ(verdicts.size(), 1u);
   EXPECT_EQ(verdicts.count(Why::None), 1u);
   EXPECT_EQ(rig.tu.shedShare(), 0);
}

// Whether a new request may be refused, asked before it is read: only once a
// socket wait passes a quarter of the bound, the last verdict saw a delay
// stand or a share shed, or the queue is half full.
TEST(TransactionUserAdmission, MayRefuseOnlyWhileARefusalCouldCome)
{
   AdmissionRig rig;
   EXPECT_FALSE(rig.tu.mayRefuse(0));
   EXPECT_FALSE(rig.tu.mayRefuse(75));
   EXPECT_TRUE(rig.tu.mayRefuse(76)) << "past a quarter of 300 ms";

   rig.offer(1000, 10, always(120));
   ASSERT_GT(rig.tu.shedShare(), 0);
   rig.now += 1;
   ASSERT_EQ(rig.tu.refusalFor(0), Why::Shed);
   EXPECT_TRUE(rig.tu.mayRefuse(0)) << "a share is shed";
   rig.offer(2000, 10, always(0));
   ASSERT_EQ(rig.tu.shedShare(), 0);
   EXPECT_FALSE(rig.tu.mayRefuse(0));

   for (int i = 0; i < 49; ++i) rig.tu.post(std::make_unique<AdmissionQueuedItem>());
   EXPECT_FALSE(rig.tu.mayRefuse(0));
   rig.tu.post(std::make_unique<AdmissionQueuedItem>());
   EXPECT_TRUE(rig.tu.mayRefuse(0)) << "the queue half full";
}

// Work already taken on goes ahead of the new requests waiting in the queue;
// a CANCEL stays behind them, where its INVITE may be.
TEST(TransactionUserAdmission, WorkTakenOnOvertakesNewRequests)
{
   const auto request = [](const char* method, const char* toTag, const char* cseqMethod = nullptr) {
      std::string text = std::string(method) + " sip:app@127.0.0.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" + method + "\r\n"
                         "From: <sip:a@127.0.0.1>;tag=f1\r\n"
                         "To: <sip:app@127.0.0.1>" + (toTag[0] ? std::string(";tag=") + toTag : "") + "\r\n"
                         "Call-ID: c1\r\nCSeq: 1 " + (cseqMethod ? cseqMethod : method) + "\r\n"
                         "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
      return SipMessage::make(text);
   };
   auto response = SipMessage::make(std::string("SIP/2.0 200 OK\r\n"
                                                "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-ours\r\n"
                                                "From: <sip:app@127.0.0.1>;tag=a1\r\n"
                                                "To: <sip:b@127.0.0.1>;tag=b1\r\n"
                                                "Call-ID: c2\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"));
   std::vector<std::unique_ptr<Message>> posted;
   posted.push_back(request("INVITE", ""));       // new: waits
   posted.push_back(request("OPTIONS", ""));      // new: waits
   posted.push_back(request("CANCEL", "", "CANCEL")); // behind its INVITE
   posted.push_back(request("BYE", "t1"));        // in a dialog
   posted.push_back(request("ACK", "t1"));
   posted.push_back(std::move(response));
   posted.push_back(std::make_unique<AdmissionQueuedItem>()); // a timer, a command
   for (const auto& m : posted) ASSERT_NE(m, nullptr);
   std::vector<const Message*> order;
   for (const auto& m : posted) order.push_back(m.get());

   AdmissionRig rig;
   for (auto& m : posted)
   {
      rig.tu.post(std::move(m));
      rig.now += 10;
   }
   const auto queue = rig.tu.queueState();
   EXPECT_EQ(queue.size, 7u);
   EXPECT_EQ(queue.oldestAgeMs, 70u) << "the new INVITE has waited longest";
   std::vector<const Message*> taken;
   for (const auto& m : rig.tu.drain()) taken.push_back(m.get());
   const std::vector<const Message*> expected{order[3], order[4], order[5], order[6], order[0], order[1], order[2]};
   EXPECT_EQ(taken, expected);
}

namespace
{

// What the stack thread does with datagrams from their bytes alone while the
// TU's queue is full: a new request is refused 503 (its copies get the same
// answer, whatever their branch), the ACK to our 503 is dropped, also once
// the refusal itself is forgotten; what the screen cannot vouch for goes to
// the full parse and its answer. None of it reaches the TU but the ACK to
// someone else's answer.
class ScreenedDatagrams : public TransactionTestFixture
{
   protected:
      static Data invite(const Data& branch, const Data& callId, unsigned int cseq)
      {
         return peerRequest("INVITE", branch, "sip:us@127.0.0.1:5060", Data::Empty, cseq, callId);
      }
      static Data ack(const Data& callId, const Data& toTag)
      {
         return peerRequest("ACK", "z9hG4bKs1", "sip:us@127.0.0.1:5060", toTag, 1, callId);
      }
      static Data replaced(const Data& text, std::string_view from, std::string_view to)
      {
         std::string s(text.view());
         s.replace(s.find(from), from.size(), to);
         return Data(std::move(s));
      }
};

} // namespace

TEST_F(ScreenedDatagrams, AreAnsweredDroppedOrLeftToTheParseByTheirBytes)
{
   // The queue stays full: one item, never taken.
   tu.setAdmission({1, 0, 5});
   tu.post(std::make_unique<AdmissionQueuedItem>());
   std::size_t transactions = controller->transactionCount();

   const Data first = invite("z9hG4bKs1", "call-s", 1);
   Data refusedTag; // the To tag of the first 503
   enum class Tag
   {
      None,
      Refused, // the first 503's
      Other    // a 503 with a tag of its own
   };
   struct Row
   {
         const char* what;
         std::function<Data()> bytes;
         std::vector<int> sent;
         Tag tag;
         std::uint64_t later; // ms the clock moves on first
         std::size_t toTu;
         std::size_t made = 0; // transactions
   };
   const Row rows[] = {
      {"a new INVITE", [&] { return first; }, {503}, Tag::Refused, 0, 0},
      {"its retransmission", [&] { return first; }, {503}, Tag::Refused, 500, 0},
      {"the ACK to the 503", [&] { return ack("call-s", refusedTag); }, {}, Tag::None, 0, 0},
      {"that ACK again", [&] { return ack("call-s", refusedTag); }, {}, Tag::None, 0, 0},
      {"an ACK to someone else's answer", [&] { return ack("call-s", "theirs"); }, {}, Tag::None, 0, 1},
      {"a CANCEL of the refused INVITE",
       [&] { return replaced(replaced(first, "INVITE sip", "CANCEL sip"), "1 INVITE", "1 CANCEL"); }, {481},
       Tag::None, 0, 0, 1},
      {"the same Call-ID and CSeq, a new branch", [&] { return invite("z9hG4bKs2", "call-s", 1); }, {503},
       Tag::Refused, 0, 0},
      {"the same Call-ID, a new branch and CSeq", [&] { return invite("z9hG4bKs3", "call-s", 2); }, {503},
       Tag::Other, 0, 0},
      {"a folded line",
       [&] { return replaced(invite("z9hG4bKs4", "call-f", 1), "Max-Forwards: 70", "Max-Forwards:\r\n 70"); },
       {503}, Tag::Other, 0, 0},
      {"a bare line end", [&] { return replaced(invite("z9hG4bKs5", "call-b", 1), "70\r\n", "70\n"); }, {503},
       Tag::Other, 0, 0},
      {"no Call-ID", [&] { return replaced(invite("z9hG4bKs6", "call-n", 1), "Call-ID: call-n\r\n", ""); }, {},
       Tag::None, 0, 0},
      {"a control byte in the Call-ID",
       [&] { return replaced(invite("z9hG4bKs7", "call-c", 1), "call-c", "call\x01c"); }, {400}, Tag::None, 0, 0},
      {"cut in the headers", [&] { return Data(first.view().substr(0, first.view().find("Call-ID"))); }, {},
       Tag::None, 0, 0},
      {"cut in the start line", [&] { return Data(first.view().substr(0, 12)); }, {}, Tag::None, 0, 0},
      {"the ACK once the refusal is forgotten", [&] { return ack("call-s", refusedTag); }, {}, Tag::None,
       Limits::RefusalMemoryMs, 0},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      if (row.later != 0)
      {
         advance(row.later);
         takeSent();
         transactions = controller->transactionCount();
      }
      inject(row.bytes());
      const auto sent = takeSent();
      std::vector<int> codes;
      for (const auto& m : sent) codes.push_back(codeOf(*m));
      ASSERT_EQ(codes, row.sent);
      if (row.tag != Tag::None)
      {
         const Data tag = sent[0]->header(h_To).param(p_tag);
         if (refusedTag.empty()) refusedTag = tag;
         EXPECT_EQ(tag == refusedTag, row.tag == Tag::Refused) << tag;
         EXPECT_EQ(sent[0]->header(h_RetryAfter).value(), 5u);
      }
      EXPECT_EQ(tu.drainSip().size(), row.toTu);
      tu.post(std::make_unique<AdmissionQueuedItem>());
      transactions += row.made;
      EXPECT_EQ(controller->transactionCount(), transactions);
   }
   EXPECT_EQ(tu.refusedFor(Why::Repeat), 2u);
   EXPECT_EQ(tu.refusedFor(Why::QueueDepth), 4u);
}
