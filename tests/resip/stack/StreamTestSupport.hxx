#pragma once

#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TcpBaseTransport.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace resip::test
{

// Stream transports driven on the test's thread: one poll group, one queue
// standing in for the transaction controller.
struct StreamLoop
{
      std::unique_ptr<FdPollGrp> grp = FdPollGrp::create();
      Fifo<Message> fifo;
      std::vector<std::unique_ptr<SipMessage>> received;
      std::vector<Tuple> terminated;
      std::vector<std::unique_ptr<Message>> other;

      void attach(TcpBaseTransport& t) { t.registerWithPollGrp(*grp); transports.push_back(&t); }

      // Runs the loop until `done` holds or the watchdog (ms) fires.
      bool runUntil(const std::function<bool()>& done, int watchdogMs = 5000)
      {
         const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
         for (;;)
         {
            drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            grp->waitAndProcess(5);
            for (TcpBaseTransport* t : transports) t->process();
         }
      }

      void drain()
      {
         while (auto m = fifo.getNext(0))
         {
            if (auto* sip = dynamic_cast<SipMessage*>(m.get()))
            {
               m.release();
               received.emplace_back(sip);
            }
            else if (auto* ct = dynamic_cast<ConnectionTerminated*>(m.get()))
            {
               terminated.push_back(ct->getFlow());
            }
            else
            {
               other.push_back(std::move(m));
            }
         }
      }

      std::vector<TcpBaseTransport*> transports;
};

// A plain blocking TCP socket on loopback: a raw peer.
class RawTcp
{
   public:
      RawTcp() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
      explicit RawTcp(int acceptedFd) : fd(acceptedFd) {}
      ~RawTcp() { close(); }
      RawTcp(const RawTcp&) = delete;
      RawTcp& operator=(const RawTcp&) = delete;

      static sockaddr_in loopback(int port)
      {
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(static_cast<std::uint16_t>(port));
         return a;
      }

      bool connect(int port)
      {
         const sockaddr_in a = loopback(port);
         return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
      }
      // Listens on an ephemeral loopback port; returns it.
      int listen()
      {
         const sockaddr_in a = loopback(0);
         ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
         ::listen(fd, 8);
         return localPort();
      }
      int localPort() const
      {
         sockaddr_in a{};
         socklen_t len = sizeof a;
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
         return ntohs(a.sin_port);
      }
      int peerPort() const
      {
         sockaddr_in a{};
         socklen_t len = sizeof a;
         ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
         return ntohs(a.sin_port);
      }
      // Waits at most `ms` for a connection.
      std::unique_ptr<RawTcp> accept(int ms)
      {
         setTimeout(ms);
         const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
         return c < 0 ? nullptr : std::make_unique<RawTcp>(c);
      }
      void send(std::string_view bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
      // What arrives within `ms`; empty on timeout, "<closed>" at end of stream.
      std::string receive(int ms) const
      {
         setTimeout(ms);
         char buf[65536];
         const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
         if (n == 0) return "<closed>";
         return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
      }
      // Closes with a reset instead of a FIN.
      void reset()
      {
         linger l{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         close();
      }
      void close()
      {
         if (fd >= 0) ::close(fd);
         fd = -1;
      }

      int fd;

   private:
      void setTimeout(int ms) const
      {
         timeval tv{ms / 1000, (ms % 1000) * 1000};
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      }
};

inline std::string options(const std::string& branch, const std::string& body = "")
{
   return "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\n"
          "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK" +
          branch +
          "\r\n"
          "Max-Forwards: 70\r\nTo: <sip:x@127.0.0.1>\r\nFrom: <sip:y@127.0.0.1>;tag=1\r\n"
          "Call-ID: " +
          branch + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Connects `transport` to a raw peer that resets at once, then keeps
// writing `message` until the connection is reported closed. The process
// installs no SIGPIPE handler, so a write raising it would end the test run.
inline bool writeIntoResetPeer(StreamLoop& loop, TcpBaseTransport& transport, const std::string& message)
{
   RawTcp server;
   const int port = server.listen();
   const Tuple dest("127.0.0.1", port, V4, transport.transport());
   transport.send(dest, message, 1);
   auto peer = server.accept(5000);
   if (!peer) return false;
   peer->reset();
   std::uint64_t serial = 1;
   return loop.runUntil([&] {
      transport.send(dest, message, ++serial);
      return !loop.terminated.empty();
   });
}

} // namespace resip::test
