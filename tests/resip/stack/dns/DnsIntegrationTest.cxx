/*
 * Sends SIP messages to host names and checks which address and port they go to once DNS has
 * answered. The DnsRoutingTest family drives a TransactionController with a fake clock and a fake
 * transport: a test sends, pumps DNS and controller until a condition holds, then plays the far
 * end through respond(). StackDnsTest runs a whole SipStack over real loopback sockets, with the
 * DNS responder in the same poll group. Both run on the test's own thread, so nothing moves until
 * a test pumps. A RecordingTransactionUser collects what the stack reports upwards.
 */
#include "DnsTestBed.hxx"
#include "FakeTransport.hxx"
#include "LogCapture.hxx"
#include "support/LoopbackSocket.h"
#include "RecordingTransactionUser.hxx"

#include "resip/rutil/Timer.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/SourceInterfaceQuery.hxx"
#include "resip/stack/TransactionController.hxx"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace resip;
using namespace resip::test;
using orvane::testsupport::LoopbackSocket;
using Rec = TestDnsServer;

namespace
{

// svc.example.com: NAPTR to UDP SRV with two targets, 5071 first, then
// 5072, both on 127.0.0.1; its own A record serves when SRV is off.
void loadIntegrationZone(TestDnsServer& dns)
{
   dns.set("svc.example.com", DnsType::NAPTR,
           Rec::answer({Rec::naptr("svc.example.com", 10, 10, "S", "SIP+D2U", "", "_sip._udp.svc.example.com")}));
   // The answer lists priority 20 ahead of priority 10. The lower number has to be tried first, so
   // 5071 comes first only if the records are sorted by priority and not taken in answer order.
   dns.set("_sip._udp.svc.example.com", DnsType::SRV,
           Rec::answer({Rec::srv("_sip._udp.svc.example.com", 20, 0, 5072, "b.svc.example.com"),
                        Rec::srv("_sip._udp.svc.example.com", 10, 0, 5071, "a.svc.example.com")}));
   dns.set("a.svc.example.com", DnsType::A, Rec::answer({Rec::a("a.svc.example.com", "127.0.0.1")}));
   dns.set("b.svc.example.com", DnsType::A, Rec::answer({Rec::a("b.svc.example.com", "127.0.0.1")}));
   dns.set("svc.example.com", DnsType::A, Rec::answer({Rec::a("svc.example.com", "127.0.0.1")}));
}

const Data& branchOf(const SipMessage& msg)
{
   // Reads the topmost Via, the one added by the sender of this request. The reference points into
   // msg, which has to stay alive while it is used.
   return msg.header(h_Vias).front().param(p_branch);
}

// A controller on a fake clock with one fake UDP transport, resolving
// through the loopback responder; DNS and the controller run on the test's
// thread.
class DnsRoutingTest : public ::testing::Test
{
   protected:
      // Tests that need another bound address call build() again, which replaces the controller
      // made here but keeps the DNS side and the TU.
      void SetUp() override
      {
         loadIntegrationZone(bed.server);
         bed.make();
         build("127.0.0.1");
      }

      // Makes a new controller with a single transport of key 1. The earlier controller and its
      // transport are destroyed, so pointers to them are dead and the list of sent messages starts
      // empty. Tests that loop over rows rely on this when they look at sent[0].
      void build(const Data& address, IpVersion version = V4)
      {
         TransactionController::Options options;
         options.clock = [this] { return now; };
         controller = std::make_unique<TransactionController>(std::move(options));
         auto owned = std::make_unique<FakeTransport>(controller->fifo(), [this] { return now; }, UDP, 5060, 1,
                                                      address, version);
         // The raw pointer is taken before ownership moves to the controller. It is valid until
         // the next build() or until the transport is removed.
         transport = owned.get();
         controller->addTransport(std::move(owned));
         controller->registerTransactionUser(tu);
         controller->transportSelector().setDnsStub(bed.stub.get());
         controller->process();
      }

      // DNS and the controller until `done` holds; false at the watchdog.
      bool pumpUntil(const std::function<bool()>& done)
      {
         // The condition is checked after the controller has run, so it sees the effect of a DNS
         // answer that came in during the same round.
         return bed.pump([&] {
            controller->process();
            return done();
         });
      }
      bool pumpUntilSent(std::size_t count)
      {
         // Counts everything sent, with ACKs and retransmissions; requestsSent() is the narrower
         // view.
         return pumpUntil([&] { return transport->sent.size() >= count; });
      }

      void send(MethodTypes method, const Data& target = "sip:bob@svc.example.com")
      {
         controller->send(MessageFactory::makeRequest(NameAddr(target), NameAddr("sip:us@127.0.0.1"), method), &tu);
         controller->process();
      }

      // Runs the controller's timers `ms` further on the fake clock.
      void advance(std::uint64_t ms)
      {
         // Walks from timer to timer instead of jumping, so that a timer started by an earlier one
         // fires at its own time. From 100000 with the next timer due in 500 ms, the clock goes to
         // 100500 and the controller runs there before it is asked again.
         const std::uint64_t target = now + ms;
         for (;;)
         {
            controller->process();
            const auto next = controller->getTimeTillNextProcessMS();
            // Stops when no timer is left or the next one lies past the target; the rest of the
            // time is then skipped in one go.
            if (!next || now + *next > target) break;
            now += *next;
         }
         now = target;
         controller->process();
      }

      void respond(std::size_t sentIndex, int code)
      {
         // Builds the answer from the request that really went out, so it carries the branch of
         // that very attempt.
         auto request = transport->sent.at(sentIndex).message();
         auto response = MessageFactory::makeResponse(*request, code);
         // The tag is the far end's part of the dialog, which the request could not carry yet.
         response->header(h_To).param(p_tag) = "peer";
         // The answer arrives from the address the request was sent to.
         transport->receive(response->encoded(), transport->sent.at(sentIndex).destination);
         controller->process();
      }

      // The requests (not ACKs) sent so far.
      std::vector<std::unique_ptr<SipMessage>> requestsSent() const
      {
         std::vector<std::unique_ptr<SipMessage>> out;
         for (const auto& s : transport->sent)
         {
            // Each stored message is parsed anew, and what does not parse is passed over.
            // Retransmissions stay in the list.
            auto msg = s.message();
            if (msg && msg->isRequest() && msg->method() != ACK) out.push_back(std::move(msg));
         }
         return out;
      }

      // The order of the members matters: they are destroyed from the last to the first, so the
      // controller goes before the clock, the TU and the DNS stub it uses.
      DnsTestBed bed;
      std::uint64_t now = 100000;
      RecordingTransactionUser tu;
      std::unique_ptr<TransactionController> controller;
      // Not owned; the controller holds the transport.
      FakeTransport* transport = nullptr;
};

TEST_F(DnsRoutingTest, HostNameGoesToTheFirstSrvTargetAndTheAnswerReachesTheTu)
{
   send(MESSAGE);
   ASSERT_TRUE(pumpUntilSent(1));
   EXPECT_EQ(transport->sent[0].destination.getPort(), 5071);
   EXPECT_EQ(transport->sent[0].destination.presentationFormat(), "127.0.0.1");
   // The name asked for stays with the address after it has been resolved.
   EXPECT_EQ(transport->sent[0].destination.getTargetDomain(), "svc.example.com");
   respond(0, 200);
   const auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0]->header(h_StatusLine).statusCode(), 200);
   EXPECT_TRUE(got[0]->isFromWire());
}

// How the first target, port 5071, fails: the send itself fails, no answer comes, or a 503 comes
// back.
enum class Failure
{
   Unreachable,
   Timeout,
   Refused503
};

struct FailoverRow
{
      const char* name;
      MethodTypes method;
      Failure failure;
};

class FailoverTest : public DnsRoutingTest, public ::testing::WithParamInterface<FailoverRow>
{
};

// The first target fails; the request goes to the second under a new
// branch, and the TU sees only the second target's answer.
TEST_P(FailoverTest, NextTargetGetsTheRequestUnderANewBranch)
{
   const FailoverRow& row = GetParam();
   // Has to be set before the request goes out, since the failing send is what starts the move to
   // the next target.
   if (row.failure == Failure::Unreachable) transport->deadPorts.insert(5071);
   send(row.method);
   ASSERT_TRUE(pumpUntilSent(1));
   switch (row.failure)
   {
      case Failure::Unreachable: break;
      // 64 * 500 is 32000 ms, 64 times SIP's default T1, when Timer B ends an INVITE and Timer F
      // any other request.
      case Failure::Timeout: advance(64 * 500); break;
      case Failure::Refused503: respond(0, 503); break;
   }
   // A count of two is not enough. In the timeout rows the first target has had retransmissions
   // under its old branch, so the last message also has to be for port 5072.
   ASSERT_TRUE(pumpUntil([&] { return requestsSent().size() >= 2 && requestsSent().back()->header(h_CSeq).method() == row.method && transport->sent.back().destination.getPort() == 5072; }));
   const auto requests = requestsSent();
   const SipMessage& second = *requests.back();
   EXPECT_NE(branchOf(second), branchOf(*requests.front()));
   EXPECT_TRUE(tu.drainSip().empty()) << "the TU hears nothing of a failed target";
   // Only an INVITE has its final answer acknowledged, so the MESSAGE rows have no ACK to look
   // for.
   if (row.failure == Failure::Refused503 && row.method == INVITE)
   {
      // The refusing target had its 503 acknowledged.
      bool acked = false;
      for (const auto& s : transport->sent)
      {
         auto m = s.message();
         acked |= m->isRequest() && m->method() == ACK && s.destination.getPort() == 5071;
      }
      EXPECT_TRUE(acked);
   }

   // A late answer from the first target belongs to a finished attempt.
   if (row.failure != Failure::Unreachable)
   {
      // Index 0 carries the first branch. That transaction is over, so even a 200 must not reach
      // the TU.
      respond(0, 200);
      EXPECT_TRUE(tu.drainSip().empty());
   }
   // The last message sent is the request to port 5072, so this answers the live attempt.
   respond(transport->sent.size() - 1, 200);
   const auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0]->header(h_StatusLine).statusCode(), 200);
}

// The lambda turns each row's name into part of the test name, so names have to be unique and hold
// no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, FailoverTest,
                         ::testing::Values(FailoverRow{"MessageUnreachable", MESSAGE, Failure::Unreachable},
                                           FailoverRow{"MessageTimerF", MESSAGE, Failure::Timeout},
                                           FailoverRow{"Message503", MESSAGE, Failure::Refused503},
                                           FailoverRow{"InviteUnreachable", INVITE, Failure::Unreachable},
                                           FailoverRow{"InviteTimerB", INVITE, Failure::Timeout},
                                           FailoverRow{"Invite503", INVITE, Failure::Refused503}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request that cannot be delivered, with the ports that fail and the number of sends expected
// before the stack gives up.
struct NoTargetRow
{
      const char* name;
      const char* uri;
      std::set<int> dead;
      std::size_t attempts;
};

class NoTargetTest : public DnsRoutingTest, public ::testing::WithParamInterface<NoTargetRow>
{
};

// With no target left the TU gets one 503 of the stack's own.
TEST_P(NoTargetTest, TuGetsALocal503)
{
   const NoTargetRow& row = GetParam();
   transport->deadPorts = row.dead;
   send(MESSAGE, row.uri);
   // The end of the transaction shows that the controller has given up; until then more targets
   // may follow.
   ASSERT_TRUE(pumpUntil([&] { return controller->transactionCount() == 0; }));
   // The fake transport records a send even when its port is dead, so two dead targets count as
   // two attempts. A name without any record gives none.
   EXPECT_EQ(requestsSent().size(), row.attempts);
   const auto got = tu.drainSip();
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0]->header(h_StatusLine).statusCode(), 503);
   EXPECT_FALSE(got[0]->isFromWire());
   // The answer made by the stack has a To tag as one from a far end would, so the TU can treat
   // both alike.
   EXPECT_TRUE(got[0]->header(h_To).exists(p_tag));
}

INSTANTIATE_TEST_SUITE_P(Rows, NoTargetTest,
                         ::testing::Values(NoTargetRow{"EveryTargetDead", "sip:bob@svc.example.com", {5071, 5072}, 2},
                                           NoTargetRow{"UnknownName", "sip:bob@gone.example.com", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DnsRoutingTest, SrvSwitchedOffUsesTheAddressRecordAndTheDefaultPort)
{
   // With SRV off the name's own A record is used and the port falls back to SIP's 5060. The SRV
   // target a.svc.example.com is then never asked for.
   bed.stub->setDnsSrvEnabled(false);
   send(MESSAGE);
   ASSERT_TRUE(pumpUntilSent(1));
   EXPECT_EQ(transport->sent[0].destination.getPort(), 5060);
   EXPECT_EQ(bed.server.queries("a.svc.example.com", DnsType::A), 0);
}

TEST_F(DnsRoutingTest, CancelFollowsTheInviteToItsCurrentTarget)
{
   transport->deadPorts.insert(5071);
   send(INVITE);
   // The first entry is the failed send to 5071, the second the INVITE to 5072.
   ASSERT_TRUE(pumpUntilSent(2));
   auto invite = transport->sent.at(0).message(); // as the TU knows it: first branch
   // A CANCEL may go out only after a provisional answer, so the 180 has to come first. It is then
   // drained from the TU.
   respond(1, 180);
   tu.drainSip();
   // The CANCEL is built from the first INVITE and so names the first branch. The controller has
   // to send it under the second one, or the target at 5072 could not match it to its INVITE.
   controller->send(MessageFactory::makeCancel(*invite), &tu);
   controller->process();
   auto cancel = transport->sent.back().message();
   ASSERT_EQ(cancel->method(), CANCEL);
   EXPECT_EQ(transport->sent.back().destination.getPort(), 5072);
   EXPECT_EQ(branchOf(*cancel), branchOf(*transport->sent.at(1).message()));
}

// --- source interface ---

// Comes back to the TU when the stack has an answer.
class TestQuery : public ApplicationMessage, public SourceInterfaceQuery
{
   public:
      // Counts itself in alive and out again on destruction, which lets a test see that a query
      // was dropped without an answer. The TU and the counter are only referred to and have to
      // outlive the query.
      TestQuery(TransactionUser& tu, Uri target, std::atomic<int>* alive) : mTu(tu), mTarget(std::move(target)), mAlive(alive)
      {
         ++*mAlive;
      }
      ~TestQuery() override { --*mAlive; }
      Uri queryTarget() const override { return mTarget; }
      unsigned int queryTransportKey() const override { return 0; }
      void setQueryResult(const Data& source) override { result = source; }
      void complete(std::unique_ptr<SourceInterfaceQuery> self) override
      {
         // The object has two bases, so the pointer goes down to TestQuery first and then up to
         // Message; the casts adjust the address. Ownership passes to the TU, and this object may
         // be gone once post() returns.
         mTu.post(std::unique_ptr<Message>(static_cast<TestQuery*>(self.release())));
      }
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return os; }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "TestQuery"; }

      Data result;

   private:
      TransactionUser& mTu;
      Uri mTarget;
      std::atomic<int>* mAlive;
};

// Tells whether ::1 can be reached on this machine. Connecting a UDP socket sends nothing and only
// makes the system choose a route, so nobody has to listen on the port.
bool ipv6LoopbackUsable()
{
   const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
   if (fd < 0) return false;
   sockaddr_in6 a{};
   a.sin6_family = AF_INET6;
   a.sin6_addr = in6addr_loopback;
   a.sin6_port = htons(9);
   const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
   ::close(fd);
   return ok;
}

// A bound address, a target, and the source address the stack should name for it. A transport
// bound to the any-address has to give the address the route really uses.
struct SourceRow
{
      const char* name;
      const char* bound;
      IpVersion version;
      const char* target;
      const char* expected;
};

class SourceInterfaceTest : public DnsRoutingTest, public ::testing::WithParamInterface<SourceRow>
{
};

TEST_P(SourceInterfaceTest, AnswersTheAddressTheTargetIsReachedFrom)
{
   const SourceRow& row = GetParam();
   // Machines without IPv6 loopback skip the row, where a failure would say nothing about the
   // stack.
   if (row.version == V6 && !ipv6LoopbackUsable()) GTEST_SKIP() << "::1 is not usable here";
   build(row.bound, row.version);
   SipMessage msg;
   TransportSelector& selector = controller->transportSelector();
   const Tuple target(row.target, 5060, UDP);
   EXPECT_EQ(selector.determineSourceInterface(msg, target).presentationFormat(), row.expected);
   // Asked again: the remembered answer, also after the routes were forgotten.
   EXPECT_EQ(selector.determineSourceInterface(msg, target).presentationFormat(), row.expected);
   // Key 1 is the transport made by build(). After this the answer has to be worked out again and
   // still be the same.
   selector.forgetSourceInterfaces(1);
   EXPECT_EQ(selector.determineSourceInterface(msg, target).presentationFormat(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceInterfaceTest,
                         ::testing::Values(SourceRow{"AnyV4", "0.0.0.0", V4, "127.0.0.1", "127.0.0.1"},
                                           SourceRow{"AnyV6", "::", V6, "::1", "::1"},
                                           SourceRow{"BoundV4", "127.0.0.1", V4, "127.0.0.1", "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed connection or a removed transport drops the remembered routes
// of its key; the next lookup asks the routing table again.
TEST_F(DnsRoutingTest, RoutesOfAKeyAreForgottenWhenItsConnectionEndsOrItGoes)
{
   // The lambdas read the controller member when they are called, so each acts on the one its own
   // round has built.
   const std::vector<std::pair<const char*, std::function<void()>>> endings = {
      {"connection ended",
       [&] {
          // The flow is TCP while the lookup was for UDP. The two share nothing but key 1, and
          // that is enough for the remembered route to go.
          Tuple flow("127.0.0.1", 5070, TCP);
          flow.setTransportKey(1);
          controller->fifo().add(std::make_unique<ConnectionTerminated>(flow));
       }},
      {"transport removed", [&] { controller->removeTransport(1, nullptr); }},
   };
   for (const auto& [name, end] : endings)
   {
      SCOPED_TRACE(name);
      build("0.0.0.0");
      SipMessage msg;
      const Tuple target("127.0.0.1", 5060, UDP);
      // Asks once so that there is a remembered route to forget; without it the log line counted
      // below would not appear.
      ASSERT_EQ(controller->transportSelector().determineSourceInterface(msg, target).presentationFormat(),
                "127.0.0.1");
      // Capturing starts after the lookup, so only what the ending causes is counted.
      test::LogCapture log;
      end();
      // The message added to the fifo takes effect only when the controller runs.
      controller->process();
      EXPECT_EQ(log.count("Delete routing socket key:1"), 1u);
      // Nothing left to forget a second time.
      controller->transportSelector().forgetSourceInterfaces(1);
      EXPECT_EQ(log.count("Delete routing socket key:1"), 1u);
   }
}

// A response carrying only its Via (no source, no received) goes where
// DNS on the sent-by says: SRV without a port, the host's address with one.
TEST_F(DnsRoutingTest, ResponseToAHostNameSentByIsResolved)
{
   // The zone's SRV record gives 5071. A port in the sent-by is used as it stands, so 5090 goes
   // with the host's plain address.
   const struct
   {
         const char* sentBy;
         int port;
   } rows[] = {{"svc.example.com", 5071}, {"svc.example.com:5090", 5090}};
   for (const auto& row : rows)
   {
      SCOPED_TRACE(row.sentBy);
      // Each row gets a new transport, so sent[0] belongs to this row.
      build("127.0.0.1");
      const Data request = Data("OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP ") + row.sentBy +
                           ";branch=z9hG4bKhost\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:x@127.0.0.1>\r\n"
                           "Call-ID: host-sent-by\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
      auto parsed = SipMessage::make(request, false);
      ASSERT_NE(parsed, nullptr);
      controller->send(MessageFactory::makeResponse(*parsed, 200), &tu);
      ASSERT_TRUE(pumpUntilSent(1));
      EXPECT_EQ(transport->sent[0].destination.getPort(), row.port);
      EXPECT_EQ(transport->sent[0].destination.presentationFormat(), "127.0.0.1");
      EXPECT_EQ(transport->sent[0].message()->header(h_StatusLine).statusCode(), 200);
   }
}

TEST_F(DnsRoutingTest, ResponseToAnUnknownSentByHostIsDroppedOnceDnsGivesUp)
{
   LogCapture log;
   auto parsed = SipMessage::make(Data("OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP nowhere.example.com:5090"
                                       ";branch=z9hG4bKgone\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:x@127.0.0.1>\r\n"
                                       "Call-ID: gone\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"),
                                  false);
   ASSERT_NE(parsed, nullptr);
   controller->send(MessageFactory::makeResponse(*parsed, 200), &tu);
   // The lookup first has to fail, and the log line is the only sign of it, as nothing is sent.
   ASSERT_TRUE(pumpUntil([&] { return log.count("no target for") == 1; }));
   EXPECT_TRUE(transport->sent.empty());
}

TEST_F(DnsRoutingTest, SourceInterfaceWithoutATransportOfThatVersionThrows)
{
   // SetUp built an IPv4 transport only, so there is no source for an IPv6 target.
   SipMessage msg;
   EXPECT_THROW(controller->transportSelector().determineSourceInterface(msg, Tuple("::1", 5060, UDP)),
                Transport::Exception);
}

TEST_F(DnsRoutingTest, AnyAddressTransportFillsViaAndContactWithTheSource)
{
   build("0.0.0.0");
   NameAddr contact("sip:us@127.0.0.1");
   // The Contact leaves the TU without a host, and the stack has to fill it in.
   contact.uri().setHost(Data::Empty);
   auto msg = MessageFactory::makeRequest(NameAddr("sip:bob@svc.example.com"), NameAddr("sip:us@127.0.0.1"),
                                          contact, MESSAGE);
   controller->send(std::move(msg), &tu);
   ASSERT_TRUE(pumpUntilSent(1));
   auto sent = transport->sent[0].message();
   EXPECT_EQ(sent->header(h_Vias).front().sentHost(), "127.0.0.1");
   EXPECT_EQ(sent->header(h_Contacts).front().uri().host(), "127.0.0.1");
}

// answered is false when the target's name cannot be resolved and the query is dropped.
struct QueryRow
{
      const char* name;
      const char* target;
      bool answered;
};

class SourceQueryTest : public DnsRoutingTest, public ::testing::WithParamInterface<QueryRow>
{
};

TEST_P(SourceQueryTest, CompletionReachesTheTuOrTheQueryIsDropped)
{
   const QueryRow& row = GetParam();
   build("0.0.0.0");
   // Declared ahead of got, so the counter still exists when a query held there is destroyed at
   // the end.
   std::atomic<int> alive{0};
   controller->determineSourceInterface(std::make_unique<TestQuery>(tu, Uri(row.target), &alive));
   std::unique_ptr<Message> got;
   // Ends in either case: the TU has the query, or the query was destroyed and alive is back at 0.
   // Waiting for an answer alone would run into the watchdog when the name is unknown.
   ASSERT_TRUE(pumpUntil([&] {
      if (auto m = tu.next(0)) got = std::move(m);
      return got != nullptr || alive == 0;
   }));
   if (!row.answered)
   {
      EXPECT_EQ(got, nullptr);
      return;
   }
   // What comes back is the very object that was handed in, now with its result set.
   auto* query = dynamic_cast<TestQuery*>(got.get());
   ASSERT_NE(query, nullptr);
   EXPECT_EQ(query->result, "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceQueryTest,
                         ::testing::Values(QueryRow{"Numeric", "sip:alice@127.0.0.1:5070", true},
                                           QueryRow{"ByName", "sip:alice@svc.example.com", true},
                                           QueryRow{"UnknownName", "sip:alice@gone.example.com", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the whole stack over real loopback sockets ---

class CountingWake : public AsyncProcessHandler
{
   public:
      void handleProcessNotification() override { ++calls; }
      std::atomic<int> calls{0};
};

// A SipStack sharing the responder's poll group, run on the test's thread.
class StackDnsTest : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         SipStack::Options options;
         options.pollGrp = bed.grp.get();
         options.nameservers = {bed.server.address()};
         options.dns.resolver.resolvConfPath = bed.resolvConf();
         // One try of 2000 ms fails well inside the 5000 ms that run() allows, so a lost lookup
         // shows up before the watchdog does.
         options.dns.resolver.timeoutMs = 2000;
         options.dns.resolver.tries = 1;
         stack = std::make_unique<SipStack>(std::move(options));
         stack->registerTransactionUser(tu);
         // Port 0 lets the system pick a free one; the peer learns it later through
         // transport->port().
         transport = stack->addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
         ASSERT_NE(transport, nullptr);
      }
      // The stack goes while the poll group, the responder and the TU it uses still exist.
      void TearDown() override { stack.reset(); }

      // The stack's loop until `done` holds; false at the watchdog.
      bool run(const std::function<bool()>& done)
      {
         // Runs on the real clock, unlike the controller tests, since real sockets are involved.
         const auto deadline = Timer::getTimeMs() + 5000;
         while (!done())
         {
            if (Timer::getTimeMs() >= deadline) return false;
            const int wait = stack->getTimeTillNextProcessMS();
            // Waits 20 ms at most: 7 stays 7, while 500 and any negative value become 20. The
            // peer's socket is not in the poll group, so its data wakes nobody and `done` has to
            // be asked again often.
            bed.grp->waitAndProcess(wait < 0 || wait > 20 ? 20 : wait);
            stack->process();
         }
         return true;
      }

      static std::string poll(const LoopbackSocket& peer)
      {
         // Large enough for any UDP datagram, so none is cut short.
         char buf[65536];
         // Must not block, because the stack runs on this same thread and could not send while it
         // waits. No data and an error both give an empty string, and the caller asks again.
         const ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
         return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
      }

      // Sends a MESSAGE to `uri`, waits for `peer` to get it, answers 200
      // and waits for the TU to see it.
      void exchange(const Data& uri, LoopbackSocket& peer)
      {
         stack->send(MessageFactory::makeRequest(NameAddr(uri), NameAddr("sip:us@127.0.0.1"), MESSAGE), &tu);
         std::string bytes;
         // The assignment inside the condition keeps the datagram, which can be received only
         // once.
         ASSERT_TRUE(run([&] { return !(bytes = poll(peer)).empty(); })) << "the peer got nothing";
         auto request = SipMessage::make(Data(bytes), false);
         ASSERT_NE(request, nullptr);
         EXPECT_EQ(request->header(h_Vias).front().sentHost(), "127.0.0.1");
         auto response = MessageFactory::makeResponse(*request, 200);
         // Goes straight to the stack's port on loopback, so the answer passes through the real
         // socket and parser.
         peer.sendTo(transport->port(), response->encoded().view());
         std::vector<std::unique_ptr<SipMessage>> got;
         ASSERT_TRUE(run([&] {
            for (auto& m : tu.drainSip()) got.push_back(std::move(m));
            return !got.empty();
         }));
         EXPECT_EQ(got[0]->header(h_StatusLine).statusCode(), 200);
         EXPECT_TRUE(got[0]->isFromWire());
      }

      DnsTestBed bed;
      RecordingTransactionUser tu;
      std::unique_ptr<SipStack> stack;
      Transport* transport = nullptr;
};

TEST_F(StackDnsTest, RequestReachesAPeerFoundThroughNaptrSrvAndA)
{
   LoopbackSocket peer;
   ASSERT_TRUE(peer.bound);
   bed.server.set("peer.example.com", DnsType::NAPTR,
                  Rec::answer({Rec::naptr("peer.example.com", 10, 10, "S", "SIP+D2U", "", "_sip._udp.peer.example.com")}));
   // The peer's port stands only in this SRV record. The URI names none, so the request can arrive
   // only if NAPTR, SRV and A are followed in turn.
   bed.server.set("_sip._udp.peer.example.com", DnsType::SRV,
                  Rec::answer({Rec::srv("_sip._udp.peer.example.com", 0, 0, static_cast<std::uint16_t>(peer.port),
                                        "box.example.com")}));
   bed.server.set("box.example.com", DnsType::A, Rec::answer({Rec::a("box.example.com", "127.0.0.1")}));
   exchange("sip:bob@peer.example.com", peer);
}

TEST_F(StackDnsTest, ReloadedServersAnswerLaterLookups)
{
   LoopbackSocket peer;
   ASSERT_TRUE(peer.bound);
   // Joins the same poll group, so run() serves both responders.
   TestDnsServer second(*bed.grp);
   second.set("moved.example.com", DnsType::A, Rec::answer({Rec::a("moved.example.com", "127.0.0.1")}));
   CountingWake done;
   stack->reloadDnsServers(&done, {second.address()});
   // The lookup has to wait for this signal; sent earlier it could still go to the old server.
   ASSERT_TRUE(run([&] { return done.calls > 0; }));
   // The port in the URI makes the A record enough, and only the second server has one for this
   // name.
   exchange("sip:bob@moved.example.com:" + Data(peer.port), peer);
   EXPECT_GT(second.queries("moved.example.com", DnsType::A), 0);
   EXPECT_EQ(bed.server.queries("moved.example.com", DnsType::A), 0);
}

TEST_F(StackDnsTest, SrvSwitchReachesTheResolver)
{
   LoopbackSocket peer;
   ASSERT_TRUE(peer.bound);
   // With SRV off the SRV record is never asked for; A follows at once.
   bed.server.set("_sip._udp.nosrv.example.com", DnsType::SRV,
                  Rec::answer({Rec::srv("_sip._udp.nosrv.example.com", 0, 0, 9, "nosrv.example.com")}));
   bed.server.set("nosrv.example.com", DnsType::A, Rec::answer({Rec::a("nosrv.example.com", "127.0.0.1")}));
   stack->setDnsSrvEnabled(false);
   // The URI names its transport, so no NAPTR is needed to choose one and SRV would be the next
   // question.
   stack->send(MessageFactory::makeRequest(NameAddr("sip:bob@nosrv.example.com;transport=udp"),
                                           NameAddr("sip:us@127.0.0.1"), MESSAGE),
               &tu);
   // The A query is the last step of the lookup. Once it is seen, an SRV query would have been
   // counted already.
   ASSERT_TRUE(run([&] { return bed.server.queries("nosrv.example.com", DnsType::A) > 0; }));
   EXPECT_EQ(bed.server.queries("_sip._udp.nosrv.example.com", DnsType::SRV), 0);
}

TEST_F(StackDnsTest, DetermineSourceInterfaceCompletesOnTheTu)
{
   std::atomic<int> alive{0};
   // The same query as in the controller tests, now handed to the whole stack and brought back by
   // its own loop.
   stack->determineSourceInterface(std::make_unique<TestQuery>(tu, Uri("sip:alice@127.0.0.1"), &alive));
   std::unique_ptr<Message> got;
   ASSERT_TRUE(run([&] { return (got = tu.next(0)) != nullptr; }));
   auto* query = dynamic_cast<TestQuery*>(got.get());
   ASSERT_NE(query, nullptr);
   EXPECT_EQ(query->result, "127.0.0.1");
}

} // namespace
