/*
 * Gives tests a raw UDP peer on the loopback address that sends and receives bytes without the
 * stack. The constructor opens and binds the socket and then reads back the port it got. Receiving
 * waits for a limited time, and closing may be done early or left to the destructor.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace resip::test
{

// A plain UDP socket on 127.0.0.1 (or ::1), closed at the end: a raw peer.
class LoopbackSocket
{
   public:
      explicit LoopbackSocket(int port = 0, bool v6 = false)
      {
         fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
         sockaddr_storage a{};
         socklen_t len = 0;
         if (v6)
         {
            // Keeps the IPv6 socket off IPv4, so that it does not compete with an IPv4 socket on
            // the same port.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof *in6;
         }
         else
         {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            in->sin_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof *in;
         }
         // A failed bind is recorded and not thrown, for instance when the port is already in use.
         bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
         // getsockname needs the full buffer size on entry. With port 0 the system picks a free
         // port, and this call is how it becomes known.
         len = sizeof a;
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
         this->port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
      }
      ~LoopbackSocket() { close(); }
      // A copy would hold the same descriptor and close it a second time.
      LoopbackSocket(const LoopbackSocket&) = delete;
      LoopbackSocket& operator=(const LoopbackSocket&) = delete;

      void close()
      {
         if (fd >= 0) ::close(fd);
         // Makes a later close, such as the destructor's, do nothing.
         fd = -1;
      }

      // To 127.0.0.1:`toPort`.
      void sendTo(int toPort, std::string_view bytes) const
      {
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(static_cast<std::uint16_t>(toPort));
         ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }

      // One datagram, waiting at most `ms`; empty when none came.
      std::string receive(int ms) const
      {
         // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
         timeval tv{ms / 1000, (ms % 1000) * 1000};
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
         // Larger than any UDP payload, so no datagram is cut short.
         char buf[65536];
         const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
         return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
      }

      int fd;
      int port = 0;
      bool bound = false;
};

} // namespace resip::test
