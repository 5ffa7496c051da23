// Our engine against the openssl command line tool over real loopback
// sockets: the engine moves no bytes itself, so this file plays the
// transport (send with MSG_NOSIGNAL, poll, recv).
#include "OpensslProcess.hxx"
#include "TlsTestSupport.hxx"

#include "resip/stack/ssl/TlsEngine.hxx"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;
using orvane::testsupport::TempDir;
namespace SecurityTypes = resip::SecurityTypes;

namespace
{

// Bound in milliseconds for one wait. Each runUntil call starts afresh from it, so a test with
// several waits may run longer in total.
constexpr int WaitMs = 5000;

// Owns one descriptor and closes it at scope end. A negative value is kept but never closed, so
// the result of a failed connect or accept can be stored first and asserted on afterwards.
struct Fd
{
      int fd = -1;
      explicit Fd(int f) : fd(f) {}
      ~Fd()
      {
         if (fd >= 0) ::close(fd);
      }
      // A copy would close the same number twice, and by the second time the number might belong
      // to another socket.
      Fd(const Fd&) = delete;
      Fd& operator=(const Fd&) = delete;
};

// The transport's side of one connection.
class SocketPump
{
   public:
      // Borrows both the engine and the descriptor, so they must outlive the pump. The tests
      // declare the Fd, then the engine, then the pump, which destroys them in the right order.
      SocketPump(TlsEngine& engine, int fd) : mEngine(engine), mFd(fd) {}

      // Writes all pending ciphertext; false (errno in sendError) when the
      // socket refuses.
      bool flush()
      {
         const Data out = mEngine.takeOutput();
         std::size_t done = 0;
         // A stream socket may accept less than it is offered. If 10000 of 16384 bytes go out,
         // `done` is 10000 and the next send offers the remaining 6384. Empty output skips the
         // loop and counts as success.
         while (done < out.size())
         {
            const ssize_t n = ::send(mFd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0)
            {
               // An interrupted send has moved nothing, so `done` still points at the first unsent
               // byte and the same range is tried again.
               if (errno == EINTR) continue;
               sendError = errno;
               return false;
            }
            done += static_cast<std::size_t>(n);
         }
         return true;
      }

      // Until `done` holds (true), or the engine fails, the peer closes, the
      // socket errs or the deadline passes (false).
      bool runUntil(const std::function<bool()>& done, int timeoutMs = WaitMs)
      {
         // A steady clock, so that setting the machine's time neither shortens nor stretches the
         // wait.
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
         for (;;)
         {
            // Flushing comes before the wait because the peer may be unable to continue without
            // these bytes, such as a handshake reply produced by the last receive or a line the
            // test has just queued. Polling first would leave both sides waiting.
            if (!flush()) return false;
            // Tested before the failure and deadline checks, so a condition that already holds
            // wins even when no time is left.
            if (done()) return true;
            if (mEngine.state() == TlsEngine::State::Failed) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
            // The cast above truncates, so less than a whole millisecond left counts as none.
            if (left <= 0) return false;
            pollfd p{mFd, POLLIN, 0};
            // A timeout (0) and an interrupted poll (-1) both go round again, where the deadline
            // check decides whether to stop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[16384];
            const ssize_t n = ::recv(mFd, buf, sizeof(buf), 0);
            // Zero is an orderly close by the peer, a negative value an error. Either way nothing
            // more will arrive, so the result of the last flush is ignored and the condition is
            // asked one final time.
            if (n <= 0)
            {
               flush();
               return done();
            }
            mEngine.receive(buf, static_cast<std::size_t>(n), received);
         }
      }

      // Decrypted bytes from the peer. The pump never clears it, so each wait within a test looks
      // for a different line.
      Data received;
      // Stays 0 until a send fails for a reason other than an interruption.
      int sendError = 0;

   private:
      TlsEngine& mEngine;
      int mFd;
};

// s_server with the "sip.test" certificate, echoing lines reversed.
struct OpensslServer
{
      // The argument list is built in a lambda called on the spot, because `process` needs it
      // complete at construction. Both PEM files are therefore written before openssl starts. Port
      // 0 lets the kernel pick a free port.
      OpensslServer(const TempDir& dir, const std::vector<std::string>& extra = {})
         : process([&] {
              const Pki& pki = Pki::get();
              std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0",
                                                "-cert", dir.write("server.pem", pki.sipTest.certPem()),
                                                "-key", dir.write("server.key", pki.sipTest.keyPem()),
                                                "-rev"};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
           }())
      {
         // The ACCEPT line shows that the tool is listening, and its address gives the chosen
         // port. If it never comes, `port` keeps its 0, which the tests assert against before
         // connecting.
         if (process.waitFor("ACCEPT", WaitMs)) port = acceptedPort(process.output());
      }
      OpensslProcess process;
      int port = 0;
};

// Plain substring search. Callers include the trailing newline, so a line of which only the first
// part has arrived doesn't match yet.
bool hasLine(const Data& text, const char* line)
{
   return text.find(line) != Data::npos;
}

// One server process serves all rows, each over a new connection. Only the client's store, target
// name and verify switch vary, so a differing outcome comes from our side's check.
TEST(TlsInterop, OurClientAgainstOpensslServer)
{
   TempDir dir;
   OpensslServer server(dir);
   ASSERT_GT(server.port, 0) << server.process.output();
   const Pki& pki = Pki::get();
   auto trusting = makeSecurity(&pki.ca);
   auto notTrusting = makeSecurity(nullptr);

   struct Row
   {
         const char* what;
         const Security& security;
         const char* target;
         bool verify;
         bool connects;
   };
   const Row rows[] = {
      {"valid chain and name", *trusting, "sip.test", true, true},
      {"wrong name, verify on", *trusting, "other.test", true, false},
      {"wrong name, verify off", *trusting, "other.test", false, true},
      {"unknown issuer, verify on", *notTrusting, "sip.test", true, false},
      {"unknown issuer, verify off", *notTrusting, "sip.test", false, true},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      VerifySwitch verify(row.verify);
      Fd sock(connectLoopback(server.port));
      ASSERT_GE(sock.fd, 0);
      auto engine = TlsEngine::makeClient(row.security, row.target, Data::Empty, "s_server");
      SocketPump pump(*engine, sock.fd);
      // Handed over before any handshake byte has moved. The reversed echo then proves both that
      // the handshake finished and that the engine held the line until it could be sent.
      engine->send("OPTIONS sip:sip.test\n");
      const bool echoed = pump.runUntil([&] { return hasLine(pump.received, "tset.pis:pis SNOITPO\n"); });
      EXPECT_EQ(echoed, row.connects) << engine->error();
      // A missing echo alone could also mean a timeout or a closed socket. The Failed state shows
      // that the engine itself gave up.
      EXPECT_EQ(engine->state() == TlsEngine::State::Failed, !row.connects);
      if (!row.connects) continue;
      // Data the other way first, then our close_notify.
      engine->send("second\n");
      EXPECT_TRUE(pump.runUntil([&] { return hasLine(pump.received, "dnoces\n"); }));
      engine->close();
      // close() can only queue its record in the engine, and no runUntil follows, so this flush is
      // what puts it on the wire.
      EXPECT_TRUE(pump.flush());
   }
}

TEST(TlsInterop, OpensslClientAgainstOurServer)
{
   VerifySwitch on(true);
   TempDir dir;
   const Pki& pki = Pki::get();
   int port = 0;
   // Listening starts before s_client is launched, so its connect finds an open port. The call
   // also fills in `port`, which the command line below needs.
   Fd listener(listenLoopback(port));
   ASSERT_GE(listener.fd, 0);
   auto security = makeSecurity(&pki.ca, "sip.test", &pki.sipTest);

   // s_client checks our chain and name, and shows its own certificate,
   // which our server demands.
   OpensslProcess client({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername", "sip.test",
                          "-CAfile", dir.write("ca.pem", pki.ca.certPem()), "-verify_return_error",
                          "-verify_hostname", "sip.test", "-cert", dir.write("client.pem", pki.client.certPem()),
                          "-key", dir.write("client.key", pki.client.keyPem()), "-quiet"});
   Fd conn(acceptWithin(listener.fd, WaitMs));
   ASSERT_GE(conn.fd, 0);
   auto engine = TlsEngine::makeServer(*security, "sip.test", SecurityTypes::Mandatory, "s_client");
   SocketPump pump(*engine, conn.fd);
   ASSERT_TRUE(pump.runUntil([&] { return engine->isConnected(); })) << engine->error() << client.output();
   // The first name comes from the client's -servername option, the second from the certificate it
   // presented.
   EXPECT_EQ(engine->serverName(), "sip.test");
   EXPECT_EQ(engine->peerNames(), std::vector<Data>{"client.test"});

   client.write("REGISTER sip:sip.test\n");
   EXPECT_TRUE(pump.runUntil([&] { return hasLine(pump.received, "REGISTER sip:sip.test\n"); }));
   engine->send("SIP/2.0 200 OK\n");
   // waitFor watches only the tool's printed output and moves none of our bytes, so the answer has
   // to be flushed first.
   ASSERT_TRUE(pump.flush());
   EXPECT_TRUE(client.waitFor("SIP/2.0 200 OK", WaitMs)) << client.output();
}

TEST(TlsInterop, Tls11IsRefusedInBothRoles)
{
   // With verification off, a certificate problem can't be the cause of the failure expected from
   // our client.
   VerifySwitch off(false);
   TempDir dir;
   const Pki& pki = Pki::get();
   // The tool is told to allow TLS 1.1 (security level 0), so any refusal is ours.
   const std::vector<std::string> tls11 = {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"};
   {
      LogCapture log;
      OpensslServer server(dir, tls11);
      ASSERT_GT(server.port, 0) << server.process.output();
      auto security = makeSecurity(&pki.ca);
      Fd sock(connectLoopback(server.port));
      auto engine = TlsEngine::makeClient(*security, "sip.test", Data::Empty, "s_server");
      SocketPump pump(*engine, sock.fd);
      EXPECT_FALSE(pump.runUntil([&] { return engine->isConnected(); }));
      // runUntil also returns false on a timeout or a close, so the state and the "protocol" text
      // in the error are what pin the failure to the version.
      EXPECT_EQ(engine->state(), TlsEngine::State::Failed);
      EXPECT_TRUE(log.has(3, "TLS to s_server failed")) << log.all();
      EXPECT_NE(engine->error().find("protocol"), Data::npos) << engine->error();
   }
   {
      int port = 0;
      Fd listener(listenLoopback(port));
      auto security = makeSecurity(&pki.ca, "sip.test", &pki.sipTest);
      // No -verify_return_error here: s_client goes on despite an issuer it doesn't know, so it
      // won't end the handshake over our certificate.
      std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet"};
      args.insert(args.end(), tls11.begin(), tls11.end());
      OpensslProcess client(args);
      Fd conn(acceptWithin(listener.fd, WaitMs));
      ASSERT_GE(conn.fd, 0);
      auto engine = TlsEngine::makeServer(*security, "sip.test", SecurityTypes::None, "s_client");
      SocketPump pump(*engine, conn.fd);
      EXPECT_FALSE(pump.runUntil([&] { return engine->isConnected(); }));
      EXPECT_EQ(engine->state(), TlsEngine::State::Failed);
      EXPECT_NE(engine->error().find("protocol"), Data::npos) << engine->error();
   }
}

TEST(TlsInterop, PeerResetWhileWritingRaisesNoSigpipe)
{
   // SIGPIPE keeps its default action (death) and is not blocked here, so a
   // single write that raised it would end the test run.
   struct sigaction current{};
   // A null new action only reads the current one and changes nothing.
   ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
   ASSERT_EQ(current.sa_handler, SIG_DFL);
   sigset_t unblock;
   sigemptyset(&unblock);
   sigaddset(&unblock, SIGPIPE);
   sigset_t old;
   pthread_sigmask(SIG_UNBLOCK, &unblock, &old);

   VerifySwitch on(true);
   TempDir dir;
   OpensslServer server(dir);
   ASSERT_GT(server.port, 0) << server.process.output();
   auto security = makeSecurity(&Pki::get().ca);
   Fd sock(connectLoopback(server.port));
   auto engine = TlsEngine::makeClient(*security, "sip.test", Data::Empty, "s_server");
   SocketPump pump(*engine, sock.fd);
   engine->send("ping\n");
   // A full round trip first, so that the kill below hits an established session and not a
   // handshake.
   ASSERT_TRUE(pump.runUntil([&] { return hasLine(pump.received, "gnip\n"); })) << engine->error();

   server.process.kill();
   const Data chunk(std::string(16384, 'x'));
   bool refused = false;
   // The kernel may still accept writes after the peer has died, until the reset comes back, so
   // one write proves nothing. The loop goes on until a send is refused, giving up after 1000
   // chunks of 16384 bytes, about 16 MB.
   for (int i = 0; i < 1000 && !refused; ++i)
   {
      // The engine reads nothing in this loop, so it can't learn that the peer is gone and must
      // keep accepting data. Only flush sees the refusal.
      ASSERT_TRUE(engine->send(chunk));
      refused = !pump.flush();
   }
   EXPECT_TRUE(refused);
   // Which of the two appears depends on whether the reset is reported by this send or had already
   // been noted on the socket.
   EXPECT_TRUE(pump.sendError == EPIPE || pump.sendError == ECONNRESET) << pump.sendError;
   pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace
