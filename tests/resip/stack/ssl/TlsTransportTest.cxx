/*
 * Exercises TLS transports directly, without a stack around them except in the credential test.
 * Transports are attached to a StreamLoop, and each test queues a message or writes to a raw
 * socket, then calls runUntil until the expected messages, terminations or failures have been
 * collected. The time limits are tested by giving the transports a clock that reads a local
 * variable, so the tests move time forward themselves instead of waiting it out.
 */
#include "TlsTestSupport.hxx"

#include "../StreamTestSupport.hxx"

#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TlsConnection.hxx"
#include "resip/stack/TlsTransport.hxx"
#include "resip/stack/TransportFailure.hxx"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace resip;
using namespace resip::test;
using orvane::testsupport::TempDir;

namespace
{

// Two TLS transports of ours on loopback: "sip.test" serves, the client
// trusts the test CA.
struct TlsPair
{
      // The loop and both stores are declared above the transports, which take references to them,
      // so they are built earlier and destroyed later. The last arguments, 1 and 2, come back as
      // the transport keys of received messages and tell which side got one.
      TlsPair(const Issued& serverCert)
         : serverSecurity(makeSecurity(&Pki::get().ca, "sip.test", &serverCert)),
           clientSecurity(makeSecurity(&Pki::get().ca)),
           server(loop.fifo, 0, V4, "127.0.0.1", *serverSecurity, "sip.test", SecurityTypes::None, nullptr, 1),
           client(loop.fifo, 0, V4, "127.0.0.1", *clientSecurity, "client.test", SecurityTypes::None, nullptr, 2)
      {
         loop.attach(server);
         loop.attach(client);
      }
      // The server was given port 0, so the real port has to be asked of it. The domain is the
      // name the client will check the certificate against.
      Tuple serverTuple(const Data& domain) const
      {
         Tuple t("127.0.0.1", server.port(), V4, TLS);
         t.setTargetDomain(domain);
         return t;
      }

      StreamLoop loop;
      std::unique_ptr<Security> serverSecurity;
      std::unique_ptr<Security> clientSecurity;
      TlsTransport server;
      TlsTransport client;
};

// When `delivered` is false `logLine` must not be null, because the test then passes it on as a
// string without checking.
struct Row
{
      const char* what;
      bool verify;
      const char* target;
      bool delivered;
      const char* logLine; // level 4, or null
};

TEST(TlsTransport, VerificationAgainstTheTargetDomainBetweenTwoOfOurTransports)
{
   const Row rows[] = {
      {"name matches, verify on", true, "sip.test", true, nullptr},
      {"wrong name, verify on", true, "other.test", false,
       "Certificate name mismatch: trying to connect to <other.test> remote cert domain(s) are <sip.test>"},
      {"wrong name, verify off", false, "other.test", true, nullptr},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      VerifySwitch sw(row.verify);
      LogCapture log;
      TlsPair p(Pki::get().sipTest);
      // The 5 is the transaction serial, which must come back in the TransportFailure when the
      // message can't be delivered.
      p.client.send(p.serverTuple(row.target), options("tls"), 5);
      if (row.delivered)
      {
         ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.received.size() == 1; }));
         const SipMessage& got = *p.loop.received[0];
         EXPECT_EQ(got.getSource().getType(), TLS);
         EXPECT_EQ(got.getSource().getTransportKey(), 1u);
         // The answer goes back over the same connection.
         p.server.send(got.getSource(), "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS 127.0.0.1;branch=z9hG4bKa\r\n"
                                        "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: c\r\n"
                                        "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                       0);
         // Both transports report into the same list, so the request is entry 0 and the answer
         // entry 1. Key 2 on the answer shows that it reached the client.
         ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.received.size() == 2; }));
         EXPECT_EQ(p.loop.received[1]->getSource().getTransportKey(), 2u);
         // Had the server opened a second connection for its answer, the client would now hold
         // two.
         EXPECT_EQ(p.client.connectionManager().size(), 1u);
      }
      else
      {
         // Waits for both the closed connection and the failure report, without relying on which
         // comes first.
         ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.terminated.size() >= 1 && !p.loop.other.empty(); }));
         EXPECT_TRUE(p.loop.received.empty());
         auto* failure = dynamic_cast<TransportFailure*>(p.loop.other[0].get());
         ASSERT_NE(failure, nullptr);
         EXPECT_EQ(failure->getTransactionSerial(), 5u);
         EXPECT_TRUE(log.has(4, row.logLine)) << log.all();
      }
   }
}

// With the signal's default action a SIGPIPE would end the whole run, so getting past this call is
// part of the check.
TEST(TlsTransport, PeerResetDuringTheHandshakeDoesNotRaiseSigpipe)
{
   StreamLoop loop;
   auto security = makeSecurity(&Pki::get().ca);
   TlsTransport client(loop.fifo, 0, V4, "127.0.0.1", *security, "client.test");
   loop.attach(client);
   EXPECT_TRUE(writeIntoResetPeer(loop, client, options("x")));
}

TEST(TlsTransport, GarbageInsteadOfAHandshakeClosesOnlyThatConnection)
{
   TlsPair p(Pki::get().sipTest);
   LoopbackTcp garbage;
   ASSERT_TRUE(garbage.connect(p.server.port()));
   // A TLS handshake record starts with byte 0x16, not with 'g' (0x67), so the server can't take
   // this for a hello.
   garbage.send(std::string(100, 'g'));
   p.client.send(p.serverTuple("sip.test"), options("fine"), 0);
   // Exact counts on purpose: the good message arrives, and exactly one connection, the one with
   // the garbage, has ended.
   ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.received.size() == 1 && p.loop.terminated.size() == 1; }));
}

// A peer that opens TCP and never says hello, and a server that never
// answers our hello, are both closed once the handshake bound passes; the
// message waiting for the handshake fails.
TEST(TlsTransport, AHandshakeThatDoesNotFinishInTimeIsClosed)
{
   // Milliseconds. Both clocks capture this variable by reference, so it is declared before the
   // pair and outlives it.
   std::uint64_t now = 1000000;
   TlsPair p(Pki::get().sipTest);
   p.server.setClock([&] { return now; });
   p.client.setClock([&] { return now; });
   LoopbackTcp silent;
   ASSERT_TRUE(silent.connect(p.server.port()));
   LoopbackTcp mute;
   const int mutePort = mute.listen();
   // The kernel completes the TCP connect, but nothing ever answers the hello, so the message with
   // serial 9 stays queued behind the handshake.
   p.client.send(Tuple("127.0.0.1", mutePort, V4, TLS), options("waits"), 9);
   auto accepted = mute.accept(5000);
   ASSERT_TRUE(accepted);
   // The server must have taken in the silent connection before time moves. Otherwise its
   // handshake would be counted from the later time and wouldn't be overdue below.
   ASSERT_TRUE(p.loop.runUntil([&] { return p.server.connectionManager().size() == 1; }));

   now += Limits::TlsHandshakeSeconds * 1000ull - 1;
   // The condition never holds, so this just runs the loop for 20 ms of real time, giving a
   // premature close the chance to show. One millisecond is still missing from the bound.
   p.loop.runUntil([] { return false; }, 20);
   EXPECT_TRUE(p.loop.terminated.empty());
   now += 1;
   // The elapsed time now equals the bound exactly, and that is already enough. Two connections
   // end: the silent one at the server and the client's to the mute listener. The failure comes
   // from the message that was waiting on the latter.
   ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.terminated.size() == 2 && !p.loop.other.empty(); }));
   EXPECT_EQ(silent.receive(1000), "<closed>");
   auto* failure = dynamic_cast<TransportFailure*>(p.loop.other[0].get());
   ASSERT_NE(failure, nullptr);
   EXPECT_EQ(failure->getTransactionSerial(), 9u);
}

// After the handshake, a record held back by one byte is a message that
// has begun: it too must complete within the message bound.
TEST(TlsTransport, ARecordThatDoesNotCompleteInTimeClosesTheConnection)
{
   std::uint64_t now = 1000000;
   TlsPair p(Pki::get().sipTest);
   p.server.setClock([&] { return now; });
   auto peerSecurity = makeSecurity(&Pki::get().ca);
   auto engine = TlsEngine::makeClient(*peerSecurity, "sip.test", Data::Empty, "peer");
   LoopbackTcp peer;
   ASSERT_TRUE(peer.connect(p.server.port()));
   Data plaintext;
   // One step of a hand-made transport for the peer's engine. The wait for a reply is kept short
   // so that the server's loop gets its turn between steps. "<closed>" is the helper's marker for
   // a closed socket and must not be fed to the engine as ciphertext.
   const auto exchange = [&] {
      if (engine->hasOutput())
      {
         const Data out = engine->takeOutput();
         peer.send(std::string_view(out.data(), out.size()));
      }
      const std::string got = peer.receive(1);
      if (!got.empty() && got != "<closed>") engine->receive(got.data(), got.size(), plaintext);
   };
   // Returns at the first connection, since this test opens just one. Before the server has
   // accepted it the list is empty and the answer is false.
   const auto serverConnected = [&] {
      for (Connection* c : p.server.connectionManager().all())
      {
         return dynamic_cast<TlsConnection&>(*c).engine().isConnected();
      }
      return false;
   };
   ASSERT_TRUE(p.loop.runUntil([&] {
      exchange();
      // Both ends are checked because the client can be connected before the server has read its
      // last handshake message. With no output left over, the bytes taken below belong to the held
      // message alone.
      return engine->isConnected() && !engine->hasOutput() && serverConnected();
   }));
   ASSERT_TRUE(engine->send(Data(options("held"))));
   const Data record = engine->takeOutput();
   // One second forward, from 1000000 to 1001000, so that activity caused by the partial record
   // can be told from that of the handshake.
   now += 1000;
   peer.send(std::string_view(record.data(), record.size() - 1));
   // Waits until the server has read the partial record. If time jumped before that, the bound
   // would be counted from the later moment and the connection wouldn't be closed.
   ASSERT_TRUE(p.loop.runUntil([&] {
      for (Connection* c : p.server.connectionManager().all()) return c->lastActivity() == now;
      return false;
   }));

   now += Limits::StreamMessageSeconds * 1000ull;
   ASSERT_TRUE(p.loop.runUntil([&] { return p.loop.terminated.size() == 1; }));
   // A record can't be authenticated until its last byte is there, so no part of the message may
   // have been delivered.
   EXPECT_TRUE(p.loop.received.empty());
}

TEST(TlsTransport, BadCredentialFilesBecomeATransportException)
{
   TempDir dir;
   const std::string cert = dir.write("cert.pem", Pki::get().sipTest.certPem());
   const std::string key = dir.write("key.pem", Pki::get().sipTest.keyPem());
   const std::string junk = dir.write("junk.pem", "not a pem");
   // Starts without any domain certificate, so the one found at the end can only have come from
   // the files.
   auto security = makeSecurity(&Pki::get().ca);
   SipStack::Options o;
   o.security = security.get();
   o.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
   SipStack stack(o);
   const auto add = [&](const std::string& c, const std::string& k) {
      return stack.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1", "sip.test", Data::Empty,
                                SecurityTypes::SSLv23, 0, c.c_str(), k.c_str());
   };
   EXPECT_THROW(add(junk, key), Transport::Exception);
   EXPECT_THROW(add(cert, junk), Transport::Exception);
   EXPECT_THROW(add(cert, dir.path() + "/missing.pem"), Transport::Exception);
   // A certificate without a key file is refused as well.
   EXPECT_THROW(add(cert, ""), Transport::Exception);
   // The same stack accepts a good pair after four failed attempts, so a failure must not leave it
   // unusable.
   Transport* t = add(cert, key);
   ASSERT_NE(t, nullptr);
   EXPECT_EQ(t->transport(), TLS);
   EXPECT_TRUE(security->hasDomainCert("sip.test"));
}

} // namespace
