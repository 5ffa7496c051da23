// An IPv4 or IPv6 address with a UDP port, as the sockets and the candidate
// texts need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include "rtc_types.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API SocketAddress {
 public:
  SocketAddress() = default;
  // Empty unless `text` is a numeric IPv4 or IPv6 address (no zone, no host
  // names: nothing here ever resolves a name).
  static std::optional<SocketAddress> parse(std::string_view text, uint16_t port = 0);
  // Empty for any family other than AF_INET and AF_INET6.
  static std::optional<SocketAddress> fromSockaddr(const sockaddr* sa, socklen_t length);

  bool valid() const { return family() == AF_INET || family() == AF_INET6; }
  int family() const { return storage_.ss_family; }
  bool isV6() const { return family() == AF_INET6; }
  uint16_t port() const;
  void setPort(uint16_t port);
  // The numeric address alone, "127.0.0.1" or "::1".
  std::string ip() const;
  // "127.0.0.1:5004" or "[::1]:5004".
  std::string toString() const;
  bool isLoopback() const;
  // 0.0.0.0 or ::, which no packet may be sent to.
  bool isUnspecified() const;
  bool isLinkLocal() const;

  const sockaddr* sockaddrPtr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t sockaddrLength() const;

  // Address and port; the IPv6 scope counts too.
  bool operator==(const SocketAddress& other) const;
  bool sameIp(const SocketAddress& other) const;

 private:
  sockaddr_storage storage_{};
};

} // namespace libwebrtc::transport
