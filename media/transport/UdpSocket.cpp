/*
 * Wraps one UDP descriptor from creation to close and turns system results into simple outcomes.
 * Binding yields an object only once the socket is bound and its real address is known; sending
 * and receiving then never wait.
 */
#include "transport/UdpSocket.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libwebrtc::transport {

std::unique_ptr<UdpSocket> UdpSocket::bind(const SocketAddress& local, std::string& error) {
  if (!local.valid()) {
    error = "no address";
    return nullptr;
  }
  const int fd = ::socket(local.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (local.isV6()) {
    // IPv4 traffic belongs to the IPv4 sockets, never as mapped addresses.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(fd, local.sockaddrPtr(), local.sockaddrLength()) != 0) {
    // The message is built before the close, which could change errno.
    error = "bind " + local.ip() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::optional<SocketAddress> actual;
  // With port 0 the system chose the port, so the address is read back rather than copied from
  // `local`.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    actual = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
  }
  if (!actual) {
    error = std::string("getsockname: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the object owns the descriptor and its destructor closes it.
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd, *actual));
}

UdpSocket::~UdpSocket() { ::close(fd_); }

bool UdpSocket::sendTo(std::span<const uint8_t> data, const SocketAddress& to) const {
  if (!to.valid() || to.family() != local_.family()) return false;
  const ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, to.sockaddrPtr(), to.sockaddrLength());
  // An empty datagram counts as sent, since 0 equals 0.
  return n == static_cast<ssize_t>(data.size());
}

UdpSocket::Receive UdpSocket::receive(std::span<uint8_t> buffer, std::size_t& size, SocketAddress& from) const {
  sockaddr_storage source{};
  socklen_t length = sizeof source;
  // MSG_TRUNC makes the call return the datagram's full length: 1500 octets into a 1200-octet
  // buffer give 1500, with the first 1200 stored.
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&source), &length);
  if (n < 0) {
    // ICMP errors of earlier sends surface here; they are no datagram.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Receive::kEmpty : Receive::kError;
  }
  // Reached only with a datagram; when nothing waits, `size` and `from` keep their old values.
  size = static_cast<std::size_t>(n);
  auto address = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&source), length);
  if (!address) return Receive::kError;
  from = *address;
  return size > buffer.size() ? Receive::kTruncated : Receive::kDatagram;
}

} // namespace libwebrtc::transport
