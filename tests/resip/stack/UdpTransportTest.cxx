#include "LogCapture.hxx"
#include "support/LoopbackSocket.h"

#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransportFailure.hxx"
#include "resip/stack/TransportFlags.hxx"
#include "resip/stack/TransportSelector.hxx"
#include "resip/stack/UdpTransport.hxx"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace resip;
using namespace resip::test;
using orvane::testsupport::LoopbackSocket;

namespace
{

constexpr int Watchdog = 5000;

TEST(UdpTransport, PortInUseMovesToTheNextOneAndSaysSo)
{
   LogCapture log;
   // Two neighbouring free ports are not guaranteed; retry a few times.
   for (int attempt = 0; attempt < 20; ++attempt)
   {
      LoopbackSocket holder;
      LoopbackSocket probe(holder.port + 1);
      if (!probe.bound) continue;
      const int next = probe.port;
      probe.close();

      Fifo<Message> fifo;
      UdpTransport t(fifo, holder.port, V4, "127.0.0.1");
      if (t.port() != next) continue; // someone took it meanwhile
      EXPECT_TRUE(log.has(4, "127.0.0.1 already in use trying next one: " + std::to_string(next)));
      EXPECT_TRUE(log.has(1, "Binding to 127.0.0.1:" + std::to_string(holder.port) + " fd="));
      return;
   }
   FAIL() << "no pair of free neighbouring ports found";
}

TEST(UdpTransport, PastTheLastPortTheSystemPicks)
{
   LoopbackSocket top(65535);
   if (!top.bound) GTEST_SKIP() << "port 65535 is taken on this machine";
   Fifo<Message> fifo;
   UdpTransport t(fifo, 65535, V4, "127.0.0.1");
   EXPECT_NE(t.port(), 0);
   EXPECT_NE(t.port(), 65535);
}

TEST(UdpTransport, AddressThatIsNotOursThrowsWithoutLooping)
{
   LogCapture log;
   Fifo<Message> fifo;
   try
   {
      UdpTransport t(fifo, 5060, V4, "192.0.2.1");
      FAIL() << "bound to a foreign address";
   }
   catch (const Transport::Exception& e)
   {
      EXPECT_EQ(e.getMessage(), "Could not use port");
   }
   EXPECT_TRUE(log.has(4, "Could not bind to 192.0.2.1"));
   EXPECT_EQ(log.count("already in use"), 0u);
}

TEST(UdpTransport, SocketIsCloseOnExecNonBlockingAndSharesNoPort)
{
   Fifo<Message> fifo;
   UdpTransport a(fifo, 0, V4, "127.0.0.1");
   EXPECT_NE(::fcntl(a.getSocket(), F_GETFD) & FD_CLOEXEC, 0);
   EXPECT_NE(::fcntl(a.getSocket(), F_GETFL) & O_NONBLOCK, 0);
   int reuse = 1;
   socklen_t len = sizeof reuse;
   ::getsockopt(a.getSocket(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
   EXPECT_EQ(reuse, 0);

   UdpTransport b(fifo, a.port(), V4, "127.0.0.1");
   EXPECT_NE(b.port(), a.port()) << "a second transport never shares the port";
}

TEST(UdpTransport, Ipv6TransportLeavesTheIpv4PortAlone)
{
   LoopbackSocket v6probe(0, true);
   if (!v6probe.bound) GTEST_SKIP() << "::1 cannot be bound here";
   Fifo<Message> fifo;
   UdpTransport v6(fifo, 0, V6, "");
   UdpTransport v4(fifo, v6.port(), V4, "");
   EXPECT_EQ(v4.port(), v6.port()) << "[::] with IPV6_V6ONLY leaves 0.0.0.0 on the same port free";
}

TEST(UdpTransport, NoBindFlagLeavesTheSocketUnbound)
{
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 0, RESIP_TRANSPORT_FLAG_NOBIND);
   EXPECT_EQ(t.port(), 0);
}

// `received` is always the packet's source, whatever the sender wrote, and
// the response goes there (a sender must not steer it to a third address).
TEST(UdpTransport, ReceivedRequestGetsItsSourceAndViaStamps)
{
   struct Row
   {
         const char* via;
         bool rport; // the response port is the source port, else the sent-by port
   };
   const Row rows[] = {
      {"192.0.2.1:5070;branch=z9hG4bK1;rport", true},
      {"127.0.0.1:5070;branch=z9hG4bK2;received=198.51.100.7", false},
      {"127.0.0.1:5070;branch=z9hG4bK3;received=198.51.100.7;rport=4444", true},
      {"127.0.0.1:5070;branch=z9hG4bK4", false},
   };
   auto grp = FdPollGrp::create();
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 42);
   t.registerWithPollGrp(*grp);
   LoopbackSocket peer;
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.via);
      peer.sendTo(t.port(), std::string("OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP ") + row.via +
                               "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:us@127.0.0.1>\r\nCall-ID: c\r\n"
                               "CSeq: 1 OPTIONS\r\n\r\n");
      ASSERT_TRUE(grp->waitAndProcess(Watchdog));
      auto msg = fifo.getNext(0);
      auto* sip = dynamic_cast<SipMessage*>(msg.get());
      ASSERT_NE(sip, nullptr);
      EXPECT_TRUE(sip->isFromWire());
      EXPECT_EQ(sip->getSource().getPort(), peer.port);
      EXPECT_EQ(sip->getSource().getTransportKey(), 42u);
      const Via& via = sip->header(h_Vias).front();
      EXPECT_EQ(via.param(p_received), "127.0.0.1");
      if (row.rport)
      {
         EXPECT_EQ(via.param(p_rport), static_cast<std::uint32_t>(peer.port));
      }
      const Tuple dest = TransportSelector::responseDestination(*sip);
      EXPECT_EQ(dest.presentationFormat(), "127.0.0.1");
      EXPECT_EQ(dest.getPort(), row.rport ? peer.port : 5070);
   }
}

// The kernel's receive time: a datagram left in the socket for a while
// carries when it arrived, on the transport's clock. (The wait is real: the
// kernel stamps with its own clock. It switches stamping on for everyone a
// moment after the first socket asks, so an early datagram may go unstamped
// and is read as fresh: a later one must carry its wait.)
TEST(UdpTransport, DatagramCarriesTheTimeItReachedTheSocket)
{
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 42);
   const std::uint64_t now = 1000000;
   t.setClock([] { return now; });
   LoopbackSocket peer;
   std::uint64_t receivedAt = now;
   for (int attempt = 0; attempt < 3 && receivedAt == now; ++attempt)
   {
      peer.sendTo(t.port(), std::string("OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;"
                                        "branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:us@127.0.0.1>\r\n"
                                        "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      t.processRead();
      auto msg = fifo.getNext(0);
      auto* sip = dynamic_cast<SipMessage*>(msg.get());
      ASSERT_NE(sip, nullptr);
      receivedAt = sip->receivedAt();
   }
   EXPECT_LE(receivedAt, now - 75) << "waited in the socket";
   EXPECT_GE(receivedAt, now - 5000);
}

// Datagrams are taken from the socket several at a time: each one waiting is
// delivered once, in order, with its own source, and a round takes no more
// than it delivers (what stays in the socket keeps it readable for the poll).
TEST(UdpTransport, WaitingDatagramsAreDeliveredInOrderAcrossReadRounds)
{
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 42);
   LoopbackSocket first;
   LoopbackSocket second;
   const int sent = 100;
   for (int i = 0; i < sent; ++i)
   {
      LoopbackSocket& peer = i % 3 == 0 ? second : first;
      peer.sendTo(t.port(), "OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK" +
                               std::to_string(i) + "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:us@127.0.0.1>\r\n"
                               "Call-ID: c" + std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\n\r\n");
   }
   std::vector<std::size_t> perRound;
   int next = 0;
   for (int round = 0; round < 3; ++round)
   {
      t.processRead();
      perRound.push_back(fifo.size());
      for (auto msg = fifo.getNext(0); msg; msg = fifo.getNext(0), ++next)
      {
         auto* sip = dynamic_cast<SipMessage*>(msg.get());
         ASSERT_NE(sip, nullptr);
         EXPECT_EQ(sip->header(h_CallId).value(), Data("c" + std::to_string(next)));
         EXPECT_EQ(sip->getSource().getPort(), (next % 3 == 0 ? second : first).port);
      }
   }
   EXPECT_EQ(perRound, (std::vector<std::size_t>{64, 36, 0}));
}

// The clock is read once for each batch the socket hands over, however many
// datagrams it holds; each datagram still gets its own arrival time.
TEST(UdpTransport, TheClockIsReadOncePerBatchNotPerDatagram)
{
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 42);
   int reads = 0;
   t.setClock([&reads] {
      ++reads;
      return std::uint64_t{1000000};
   });
   LoopbackSocket peer;
   const int sent = 20; // one full batch of 16 and 4
   for (int i = 0; i < sent; ++i)
   {
      peer.sendTo(t.port(), "OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK" +
                               std::to_string(i) + "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:us@127.0.0.1>\r\n"
                               "Call-ID: c" + std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\n\r\n");
   }
   t.processRead();
   EXPECT_EQ(fifo.size(), static_cast<std::size_t>(sent));
   EXPECT_EQ(reads, 2);
   while (auto msg = fifo.getNext(0))
   {
      auto* sip = dynamic_cast<SipMessage*>(msg.get());
      ASSERT_NE(sip, nullptr);
      EXPECT_GT(sip->receivedAt(), 0u);
      EXPECT_LE(sip->receivedAt(), 1000000u);
   }
}

// The receive buffer holds a burst of several MB where the system allows it
// (up to net.core.rmem_max: only an application's own ask goes past it), and
// the size given is logged.
TEST(UdpTransport, AsksForAReceiveBufferOfSeveralMegabytes)
{
   LogCapture log;
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1");
   int given = 0;
   socklen_t length = sizeof given;
   ASSERT_EQ(::getsockopt(t.getSocket(), SOL_SOCKET, SO_RCVBUF, &given, &length), 0);
   int systemMax = 0;
   std::ifstream("/proc/sys/net/core/rmem_max") >> systemMax;
   // Linux reports twice what was set.
   EXPECT_GE(given, std::min(2 * 8 * 1024 * 1024, 2 * systemMax));
   EXPECT_TRUE(log.has(2, "receive buffer " + std::to_string(given) + " bytes"));
}

// Datagrams sent in a round go out together when it ends, in order; one the
// system refuses fails its transaction alone and the rest still go.
TEST(UdpTransport, SendsGoOutInOrderAtTheEndOfTheRoundAndAFailureStaysWithItsOwn)
{
   Fifo<Message> fifo;
   UdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 42);
   LoopbackSocket peer;
   const Tuple to("127.0.0.1", peer.port, V4, UDP);
   const Tuple broadcast("255.255.255.255", 5060, V4, UDP); // no SO_BROADCAST: refused
   const std::vector<std::pair<const Tuple*, std::uint64_t>> sends = {
      {&to, 1}, {&to, 2}, {&broadcast, 7}, {&to, 3}};
   for (std::size_t i = 0; i < sends.size(); ++i)
   {
      t.send(*sends[i].first, Data("datagram " + std::to_string(i)), sends[i].second);
   }
   EXPECT_EQ(t.getTimeTillNextProcessMS(), std::optional<std::uint64_t>(0)) << "sends wait";
   EXPECT_EQ(peer.receive(20), "") << "nothing out before the round ends";
   t.process();
   EXPECT_EQ(t.getTimeTillNextProcessMS(), std::nullopt);
   for (const char* expected : {"datagram 0", "datagram 1", "datagram 3"})
   {
      EXPECT_EQ(peer.receive(Watchdog), expected);
   }
   auto msg = fifo.getNext(0);
   auto* failure = dynamic_cast<TransportFailure*>(msg.get());
   ASSERT_NE(failure, nullptr);
   EXPECT_EQ(failure->getTransactionSerial(), 7u);
   EXPECT_EQ(fifo.getNext(0), nullptr);
}

// Receive results come from a script: error codes, or 0 for a datagram.
class ScriptedUdpTransport : public UdpTransport
{
   public:
      using UdpTransport::UdpTransport;
      std::deque<int> script;

   protected:
      ssize_t receive(const char*& data, sockaddr_storage& from, socklen_t& fromLength,
                      std::uint64_t& waitedMs) override
      {
         waitedMs = 0;
         if (script.empty())
         {
            errno = EAGAIN;
            return -1;
         }
         const int step = script.front();
         script.pop_front();
         if (step != 0)
         {
            errno = step;
            return -1;
         }
         auto* in = reinterpret_cast<sockaddr_in*>(&from);
         in->sin_family = AF_INET;
         in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         in->sin_port = htons(5070);
         fromLength = sizeof(sockaddr_in);
         static const char keepAlive[] = "\r\n\r\n";
         data = keepAlive;
         return 4;
      }
};

// Each read ends at an error, so every error is one read round.
TEST(UdpTransport, FourthErrorOfOneCodeRaisesCorruptionOnceUntilTheCodeChanges)
{
   LogCapture log;
   Fifo<Message> fifo;
   ScriptedUdpTransport t(fifo, 0, V4, "127.0.0.1", nullptr, 51);
   std::uint64_t clock = 0;
   t.setClock([&clock] { return clock; });
   const auto corruptions = [&fifo] {
      std::size_t n = 0;
      while (auto m = fifo.getNext(0))
      {
         auto* c = dynamic_cast<ConnectionCorrupted*>(m.get());
         if (!c) continue;
         EXPECT_EQ(c->getTransportKey(), 51u);
         EXPECT_EQ(c->brief(), "ConnectionCorrupted key:51");
         ++n;
      }
      return n;
   };
   const auto fail = [&](int code, int times) {
      for (int i = 0; i < times; ++i)
      {
         t.script = {code};
         t.processRead();
      }
   };

   fail(ECONNREFUSED, 3);
   EXPECT_EQ(corruptions(), 0u);
   t.script = {0, EINTR, 0, EAGAIN};
   t.processRead(); // successful reads and EINTR neither count nor reset
   fail(ECONNREFUSED, 1);
   EXPECT_EQ(corruptions(), 1u);
   EXPECT_TRUE(log.has(2, "Raise flow corrupted"));
   fail(ECONNREFUSED, 3);
   EXPECT_EQ(corruptions(), 0u) << "raised once until the code changes";

   fail(EHOSTUNREACH, 1);
   fail(ECONNREFUSED, 4);
   EXPECT_EQ(corruptions(), 1u) << "a new code starts the count again";
}

TEST(UdpTransport, RepeatedErrorsAreLoggedAtMostEvery100Ms)
{
   LogCapture log(3);
   Fifo<Message> fifo;
   ScriptedUdpTransport t(fifo, 0, V4, "127.0.0.1");
   std::uint64_t clock = 1000;
   t.setClock([&clock] { return clock; });
   for (int i = 0; i < 5; ++i)
   {
      t.script = {ENOBUFS};
      t.processRead();
      clock += 30;
   }
   EXPECT_EQ(log.count("failed"), 2u) << "the first at once, one repeat after more than 100 ms";
}

} // namespace
