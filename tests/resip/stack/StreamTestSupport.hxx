#pragma once

#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TcpBaseTransport.hxx"
#include "support/LoopbackSocket.h"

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

using orvane::testsupport::LoopbackTcp;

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
   LoopbackTcp server;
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
