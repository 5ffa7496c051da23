/*
 * Tests TcpTransport over real loopback sockets, first alone on the test's own thread and then
 * inside a running SipStack. The fixture tests pump StreamLoop by hand: what the transport posts
 * to the fifo is sorted into received, terminated and other, and the assertions read those lists.
 * Sockets are served while runUntil pumps, so each test sets up one step, pumps until its effect
 * shows and only then goes on. Tests about time swap the transport's clock for a local variable
 * and add to it. The stack tests leave the work to a second thread and wait for messages at the
 * transaction user.
 */
#include "LogCapture.hxx"
#include "RecordingTransactionUser.hxx"
#include "StreamTestSupport.hxx"

#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TcpTransport.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace resip;
using namespace resip::test;

namespace
{

struct TcpFixture : ::testing::Test
{
      // Declared before the transport because the transport is built on loop.fifo; members are
      // destroyed in reverse, so the queue and the poll group also outlive it.
      StreamLoop loop;
      // Port 0 lets the system pick a free port, which is why the tests ask transport.port() for
      // it. The final 7 is the transport key that received messages must carry in their source
      // tuple.
      TcpTransport transport{loop.fifo, 0, V4, "127.0.0.1", nullptr, 7};
      void SetUp() override { loop.attach(transport); }
};

TEST_F(TcpFixture, MessagesArriveWithTheirFlowAndPingsGetAPong)
{
   LoopbackTcp peer;
   ASSERT_TRUE(peer.connect(transport.port()));
   const std::string a = options("a"), b = options("b", "body");
   // The request line takes 33 bytes with its line end, so a cut at 40 falls seven bytes into the
   // Via line. The first write thus holds one whole message and the start of another, and the
   // transport has to keep that start until the rest comes. The double line end after it is the
   // ping.
   peer.send(a + b.substr(0, 40));
   peer.send(b.substr(40) + "\r\n\r\n");
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 2; }));
   EXPECT_EQ(loop.received[1]->getRawBody(), "body");
   // Stays usable to the end of the test because received keeps owning the message.
   const Tuple& from = loop.received[0]->getSource();
   EXPECT_EQ(from.getType(), TCP);
   EXPECT_EQ(from.getTransportKey(), 7u);
   EXPECT_NE(from.getFlowKey(), 0u);
   EXPECT_EQ(from.getFlowKey(), loop.received[1]->getSource().getFlowKey());
   EXPECT_EQ(from.getPort(), peer.localPort());

   std::string pong;
   // Both ends run on this thread, so the peer is read in short turns from inside the condition.
   // One long blocking read would keep the loop from ever writing the pong.
   ASSERT_TRUE(loop.runUntil([&] {
      pong += peer.receive(1);
      return !pong.empty();
   }));
   EXPECT_EQ(pong, "\r\n");

   // A reply by flow key goes back over the same connection.
   transport.send(from, "SIP/2.0 200 OK\r\n\r\n", 0);
   // The reply may arrive in pieces, so they are gathered until all 18 bytes are there: 14
   // characters of status line and two line ends of two bytes each.
   std::string reply;
   ASSERT_TRUE(loop.runUntil([&] {
      reply += peer.receive(1);
      return reply.size() >= 18;
   }));
   EXPECT_EQ(reply, "SIP/2.0 200 OK\r\n\r\n");

   peer.close();
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 1; }));
   EXPECT_EQ(loop.terminated[0].getFlowKey(), from.getFlowKey());
   // The report alone is not enough: the manager must have dropped its entry as well, or closed
   // connections would go on counting against the limit.
   EXPECT_EQ(transport.connectionManager().size(), 0u);
}

// A peer that trickles a message, one that announces a huge body and one
// that sends garbage never hold up another connection; the last two are
// closed.
TEST_F(TcpFixture, HostilePeersDoNotStallOthers)
{
   LogCapture log;
   LoopbackTcp slow, huge, garbage, good;
   for (LoopbackTcp* p : {&slow, &huge, &garbage, &good}) ASSERT_TRUE(p->connect(transport.port()));
   // Stops in the middle of the Via line, so this connection stays open with an unfinished message
   // while the others are served.
   slow.send("OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1");
   // 4294967296 is 2 to the power of 32, which becomes 0 if cut to 32 bits. The length must be
   // refused as too large, not taken as an empty body.
   huge.send("OPTIONS sip:x SIP/2.0\r\nContent-Length: 4294967296\r\n\r\n");
   // 70000 bytes without a single line end, more than the 65536 a header section may have.
   garbage.send(std::string(70000, 'g'));
   good.send(options("good"));
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 1 && loop.terminated.size() == 2; }));
   EXPECT_EQ(huge.receive(1000), "<closed>");
   // Only the first eight characters are compared, the length of "<closed>", so text following the
   // marker does not matter.
   EXPECT_EQ(garbage.receive(1000).substr(0, 8), "<closed>");
   // The two left are the trickling peer and the good one.
   EXPECT_EQ(transport.connectionManager().size(), 2u);
   EXPECT_TRUE(log.has(3, "Content-Length larger than 65536 bytes"));
   EXPECT_TRUE(log.has(3, "header section larger than 65536 bytes"));
}

TEST_F(TcpFixture, IdleInboundConnectionsAreClosedAfterFiveMinutes)
{
   std::uint64_t now = 1000000;
   // The clock reads now through a reference, so adding to the variable moves the transport's time
   // on.
   transport.setClock([&] { return now; });
   LoopbackTcp idle;
   ASSERT_TRUE(idle.connect(transport.port()));
   // The connection has to be accepted before the clock moves, otherwise its idle time would be
   // counted from a later start.
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 1; }));
   now += Limits::IdleInboundConnectionSeconds * 1000ull - 1;
   // The condition never holds, so this pumps for about 20 ms and returns false, which is expected
   // here. It gives the transport the chance to close the connection too early, one millisecond
   // before the limit.
   loop.runUntil([] { return false; }, 20);
   EXPECT_EQ(transport.connectionManager().size(), 1u);
   now += 1;
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 1; }));
   EXPECT_EQ(idle.receive(1000), "<closed>");
}

TEST_F(TcpFixture, OutgoingUsesTheListeningPortAndRetriesOnARandomOneWhenTheTupleIsTaken)
{
   LogCapture log;
   LoopbackTcp server;
   const int serverPort = server.listen();
   Tuple dest("127.0.0.1", serverPort, V4, TCP);

   transport.send(dest, options("out"), 0);
   auto first = server.accept(5000);
   ASSERT_TRUE(first);
   // The connection leaves from the listening port, so the peer sees the same port it could
   // connect to.
   EXPECT_EQ(first->peerPort(), transport.port());

   // Same 4-tuple again: Linux says EADDRNOTAVAIL at connect.
   TransportFailure::Reason reason = TransportFailure::Failure;
   int subCode = 0;
   // Asks for a new connection directly while the first is still held open by its accepted end.
   // Local address, local port, remote address and remote port would all be the same as before,
   // and only the local port can give way.
   Connection* second = transport.makeOutgoingConnection(dest, reason, subCode);
   ASSERT_NE(second, nullptr);
   auto accepted = server.accept(5000);
   ASSERT_TRUE(accepted);
   EXPECT_NE(accepted->peerPort(), transport.port());
   EXPECT_TRUE(log.has(2, "Retry with random local port"));
   EXPECT_NE(second->flowKey(), 0u);
}

// Asking for a port that is already being listened on must not fail the constructor; the new
// transport ends up on a different port, so callers have to read port() back instead of relying on
// the one they passed.
TEST_F(TcpFixture, ASecondListenerOnTheSamePortMovesOn)
{
   TcpTransport second(loop.fifo, transport.port(), V4, "127.0.0.1");
   EXPECT_NE(second.port(), transport.port());
}

TEST_F(TcpFixture, ConnectRefusedFailsTheTransaction)
{
   LoopbackTcp closedPort;
   // Listening and closing again yields a port number on which nobody answers, so the connect is
   // refused.
   const int port = closedPort.listen();
   closedPort.close();
   transport.send(Tuple("127.0.0.1", port, V4, TCP), options("refused"), 42);
   // The loop puts into other whatever is neither a SIP message nor a terminated connection, and
   // that is where the failure lands. Its serial, 42, ties it to the send above.
   ASSERT_TRUE(loop.runUntil([&] { return !loop.other.empty(); }));
   auto* failure = dynamic_cast<TransportFailure*>(loop.other[0].get());
   ASSERT_NE(failure, nullptr);
   EXPECT_EQ(failure->getTransactionSerial(), 42u);
}

TEST_F(TcpFixture, PeerResetWhileWritingDoesNotRaiseSigpipe)
{
   // The body keeps the message below the 65536 byte limits but makes it large. Each pass of the
   // loop sends another one, so writes go on until the closed connection is noticed.
   EXPECT_TRUE(writeIntoResetPeer(loop, transport, options("big", std::string(60000, 'b'))));
}

TEST_F(TcpFixture, CloseTcpConnectionsKeepsTheListener)
{
   LoopbackTcp a, b;
   ASSERT_TRUE(a.connect(transport.port()));
   ASSERT_TRUE(b.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 2; }));
   transport.closeTcpConnections();
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 2; }));
   EXPECT_EQ(a.receive(1000), "<closed>");
   LoopbackTcp c;
   ASSERT_TRUE(c.connect(transport.port()));
   // A connect can succeed from the kernel's listen queue alone. Only a message that arrives
   // proves that the transport still accepts and reads.
   c.send(options("after"));
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 1; }));
}

// With room for two, the times of last activity decide, not the order of arrival. The first peer
// connects at 1000 and the second at 1010; the first then sends at 1020. When the third arrives at
// 1030, the second is the one that was quiet longest and is closed. Every step is awaited before
// the clock moves, so that each activity gets its own time.
TEST_F(TcpFixture, AFullTransportClosesItsLeastRecentlyActiveConnection)
{
   std::uint64_t now = 1000;
   transport.setClock([&] { return now; });
   transport.connectionManager().setMaxConnections(2);
   LoopbackTcp oldest, newer;
   ASSERT_TRUE(oldest.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 1; }));
   now += 10;
   ASSERT_TRUE(newer.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 2; }));
   now += 10;
   oldest.send(options("recent")); // now the older one is the more recently active
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 1; }));
   now += 10;
   LoopbackTcp third;
   ASSERT_TRUE(third.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 1; }));
   EXPECT_EQ(newer.receive(1000), "<closed>");
   EXPECT_EQ(loop.terminated[0].getPort(), newer.localPort());
   EXPECT_EQ(transport.connectionManager().size(), 2u);
}

// Room is made from connections that never carried SIP; once only flows
// (ours, or inbound ones that sent a message) are left, an inbound newcomer
// is refused, while one of our own still takes the least active flow's place.
TEST_F(TcpFixture, AFullTransportKeepsItsFlows)
{
   // Three places are filled by the registration and the caller, both last active at 1000, and by
   // an idle peer at 1010. The newcomer at 1020 pushes out the idle one although both flows were
   // quiet longer, because flows are spared while a connection without SIP is left.
   std::uint64_t now = 1000;
   transport.setClock([&] { return now; });
   transport.connectionManager().setMaxConnections(3);
   LoopbackTcp registrar;
   const int registrarPort = registrar.listen();
   // An outgoing connection is a flow from the start, even though its peer has not sent anything
   // yet.
   transport.send(Tuple("127.0.0.1", registrarPort, V4, TCP), options("register"), 0);
   auto registration = registrar.accept(5000);
   ASSERT_TRUE(registration);
   LoopbackTcp caller;
   ASSERT_TRUE(caller.connect(transport.port()));
   caller.send(options("invite"));
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 1; }));

   now += 10;
   LoopbackTcp idle;
   ASSERT_TRUE(idle.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 3; }));
   now += 10;
   LoopbackTcp idleToo;
   ASSERT_TRUE(idleToo.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 1; }));
   EXPECT_EQ(loop.terminated[0].getPort(), idle.localPort()) << "the idle one makes room, not the older flows";
   EXPECT_EQ(idle.receive(1000), "<closed>");

   // One message turns this connection into a flow too. All three places are now held by flows,
   // which sets up the refusal below.
   idleToo.send(options("now a flow"));
   ASSERT_TRUE(loop.runUntil([&] { return loop.received.size() == 2; }));
   now += 10;
   LoopbackTcp refused;
   ASSERT_TRUE(refused.connect(transport.port()));
   // The connect itself succeeds in the kernel; the refusal shows as a close right after it.
   ASSERT_TRUE(loop.runUntil([&] { return refused.receive(1) == "<closed>"; }));
   EXPECT_EQ(loop.terminated.size(), 1u) << "a refused newcomer was never announced";
   EXPECT_EQ(transport.connectionManager().size(), 3u);

   now += 10;
   registration->send("\r\n\r\n"); // the registration is active again; the caller is least active
   // Waiting for the pong makes sure the ping was read, and the activity time updated, before the
   // next connection needs a place.
   ASSERT_TRUE(loop.runUntil([&] { return registration->receive(1) == "\r\n"; }));
   LoopbackTcp other;
   const int otherPort = other.listen();
   transport.send(Tuple("127.0.0.1", otherPort, V4, TCP), options("ours"), 0);
   ASSERT_TRUE(other.accept(5000));
   ASSERT_TRUE(loop.runUntil([&] { return loop.terminated.size() == 2; }));
   // Last activity is now 1040 for the registration, 1020 for the third peer and still 1000 for
   // the caller, so the caller gives way.
   EXPECT_EQ(loop.terminated[1].getPort(), caller.localPort());
}

// Once a message began it must be complete within its bound, however
// steadily its bytes trickle in. Messages that complete in time, and lone
// line ends between messages (a pong), start no lasting clock.
TEST_F(TcpFixture, AMessageThatDoesNotCompleteInTimeClosesItsConnection)
{
   std::uint64_t now = 1000000;
   transport.setClock([&] { return now; });
   LoopbackTcp trickle, steady;
   ASSERT_TRUE(trickle.connect(transport.port()));
   ASSERT_TRUE(steady.connect(transport.port()));
   ASSERT_TRUE(loop.runUntil([&] { return transport.connectionManager().size() == 2; }));
   // Tells whether the transport has read a peer's bytes in the current step. The clock moves once
   // per step, so a last activity equal to now can only come from this one. A connection that is
   // gone counts as read, or the wait would run into the watchdog once the slow one is closed.
   const auto readAt = [&](const LoopbackTcp& peer) {
      for (Connection* c : transport.connectionManager().all())
      {
         if (c->peer().getPort() == peer.localPort()) return c->lastActivity() == now;
      }
      return true; // closed
   };
   // Goes out one byte a second, so it has to be longer than the bound plus ten bytes; a complete
   // message would end the wait being tested.
   const std::string slow = options("slow", std::string(100, 'x'));
   const std::string fine = options("fine");
   const unsigned bound = Limits::StreamMessageSeconds;
   for (unsigned second = 0; second < bound + 10; ++second)
   {
      now += 1000;
      trickle.send(slow.substr(second, 1));
      const bool steadySends = second % 10 == 0;
      // The steady peer sends 30 bytes at seconds 0 and 20 and the rest at 10 and 30, so each
      // message is open for ten seconds. That gives the two received messages expected below, each
      // with a stray line end after it.
      if (second % 20 == 0) steady.send(fine.substr(0, 30));
      if (second % 20 == 10) steady.send(fine.substr(30) + "\r\n");
      ASSERT_TRUE(loop.runUntil([&] { return readAt(trickle) && (!steadySends || readAt(steady)); }));
      // The first byte goes out at second 0, so the message is as old as the loop counter says.
      // Nothing may be closed up to an age of two seconds below the bound; the exact edge is left
      // open.
      if (second + 1 < bound)
      {
         ASSERT_TRUE(loop.terminated.empty()) << "second " << second;
      }
   }
   ASSERT_EQ(loop.terminated.size(), 1u);
   EXPECT_EQ(loop.terminated[0].getPort(), trickle.localPort());
   EXPECT_EQ(trickle.receive(1000).substr(0, 8), "<closed>");
   EXPECT_EQ(loop.received.size(), 2u);

   // More than a whole bound passes with nothing but the stray line end received after the last
   // message. The steady connection must survive it.
   now += (bound + 1) * 1000ull;
   loop.runUntil([] { return false; }, 20);
   EXPECT_EQ(loop.terminated.size(), 1u) << "a trailing line end is no started message";
}

TEST_F(TcpFixture, AnIpv6TransportTakesTheSamePortNumberWithoutTheIpv4One)
{
   std::unique_ptr<TcpTransport> v6;
   try
   {
      // The IPv6 loopback address does not clash with the IPv4 one, so the requested number has to
      // be granted and not replaced, unlike for a second IPv4 listener. A throw here is taken to
      // mean that the machine has no such address.
      v6 = std::make_unique<TcpTransport>(loop.fifo, transport.port(), V6, "::1");
   }
   catch (const Transport::Exception&)
   {
      GTEST_SKIP() << "no IPv6 loopback here";
   }
   EXPECT_EQ(v6->port(), transport.port());
}

// Zero stands for no flow key in the tests above, so it must not be given out. Keys also have to
// grow, which rules out a repeat between the two calls.
TEST(ConnectionManager, FlowKeysAreUniqueAndNeverZero)
{
   const std::uint64_t a = ConnectionManager::nextFlowKey();
   const std::uint64_t b = ConnectionManager::nextFlowKey();
   EXPECT_NE(a, 0u);
   EXPECT_GT(b, a);
}

// --- through the stack ---

DnsStub::NameserverList tcpLoopbackDns()
{
   return {*GenericIPAddress::fromText("127.0.0.1", 53)};
}

// Carries a number through the stack so that a test can tell which completion came back; clone has
// to keep it.
class Completion : public ApplicationMessage
{
   public:
      explicit Completion(int id) : id(id) {}
      std::unique_ptr<Message> clone() const override { return std::make_unique<Completion>(id); }
      std::ostream& encode(std::ostream& os) const override { return os << "Completion " << id; }
      std::ostream& encodeBrief(std::ostream& os) const override { return encode(os); }
      int id;
};

// A stack with its own thread. The members are built in the order they are declared, and options()
// reads pollGrp and interruptor while stack is being built, so those two must stay above it. The
// transaction user is registered before the thread starts.
struct StackWithTcp
{
      StackWithTcp() : pollGrp(FdPollGrp::create()), interruptor(*pollGrp), stack(options()),
                       thread(stack, interruptor, *pollGrp)
      {
         stack.registerTransactionUser(tu);
         thread.run();
      }
      // The thread must have ended before the members go, because it works on the stack and the
      // poll group. The destructor body runs ahead of their destruction.
      ~StackWithTcp()
      {
         thread.shutdown();
         thread.join();
      }
      // Inside this struct the name hides the free function options() that builds a request.
      SipStack::Options options()
      {
         SipStack::Options o;
         o.pollGrp = pollGrp.get();
         o.asyncProcessHandler = &interruptor;
         o.nameservers = tcpLoopbackDns();
         return o;
      }
      // Waits for a message of type T, skipping others.
      template <class T> std::unique_ptr<T> waitFor(int ms = 5000) { return tu.template waitFor<T>(ms); }

      RecordingTransactionUser tu;
      std::unique_ptr<FdPollGrp> pollGrp;
      EventThreadInterruptor interruptor;
      SipStack stack;
      EventStackThread thread;
};

TEST(SipStackTcp, RemovingATransportClosesItsConnectionsAndPostsTheCompletion)
{
   StackWithTcp s;
   Transport* t = s.stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
   ASSERT_NE(t, nullptr);
   const int port = t->port();
   // Port and key are copied now because the transport must not be touched after its removal.
   const unsigned int key = t->getKey();
   LoopbackTcp peer;
   ASSERT_TRUE(peer.connect(port));
   peer.send(options("before"));
   // The stack answers an OPTIONS no TU takes; either way the connection is up.
   ASSERT_NE(s.waitFor<SipMessage>(), nullptr);

   auto done = std::make_unique<Completion>(9);
   // Has to be set before the move, which leaves done empty.
   done->setTransactionUser(&s.tu);
   ASSERT_TRUE(s.stack.removeTransport(key, std::move(done)));
   // Also checks the order: waitFor skips other types, so a completion posted ahead of the
   // termination would be thrown away here and the next wait would fail.
   auto terminated = s.waitFor<ConnectionTerminated>();
   ASSERT_NE(terminated, nullptr);
   EXPECT_EQ(terminated->getFlow().getTransportKey(), key);
   auto completion = s.waitFor<Completion>();
   ASSERT_NE(completion, nullptr);
   EXPECT_EQ(completion->id, 9);
   EXPECT_EQ(peer.receive(2000).substr(0, 8), "<closed>");
   LoopbackTcp late;
   // The listener is gone along with the connections.
   EXPECT_FALSE(late.connect(port));

   // Unknown key: false at once, no completion.
   LogCapture log;
   auto never = std::make_unique<Completion>(10);
   never->setTransactionUser(&s.tu);
   EXPECT_FALSE(s.stack.removeTransport(key, std::move(never)));
   EXPECT_TRUE(log.has(3, "removeTransport: could not find transport specified by transportKey=" +
                             std::to_string(key)));

   // The key can be used again.
   Transport* again = s.stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1", Data::Empty, Data::Empty,
                                           SecurityTypes::SSLv23, 0, Data::Empty, Data::Empty,
                                           SecurityTypes::None, false, nullptr, nullptr, Data::Empty, key);
   ASSERT_NE(again, nullptr);
   EXPECT_EQ(again->getKey(), key);
}

// Closes the connections but keeps the transport, so t may still be used at the end and a new peer
// can connect. Waiting for the termination first and the completion second checks their order, as
// in the test above.
TEST(SipStackTcp, CloseTcpConnTransportPostsTheCompletionAfterTheConnectionsClose)
{
   StackWithTcp s;
   Transport* t = s.stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
   ASSERT_NE(t, nullptr);
   LoopbackTcp peer;
   ASSERT_TRUE(peer.connect(t->port()));
   peer.send(options("x"));
   ASSERT_NE(s.waitFor<SipMessage>(), nullptr);
   auto done = std::make_unique<Completion>(3);
   done->setTransactionUser(&s.tu);
   s.stack.closeTcpConnTransport(t->getKey(), std::move(done));
   ASSERT_NE(s.waitFor<ConnectionTerminated>(), nullptr);
   ASSERT_NE(s.waitFor<Completion>(), nullptr);
   LoopbackTcp next;
   EXPECT_TRUE(next.connect(t->port()));
}

} // namespace
