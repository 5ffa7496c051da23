/*
 * Keeps an IPv4 or IPv6 address and port in the socket calls' own layout, so a value can go to the
 * system without conversion. Text or a system-filled sockaddr becomes a value through one of two
 * factories, and the family stored there decides which layout the other methods read. A
 * default-constructed value has neither family, and port, text and length then come back as zero
 * or empty. Port and address stay in network byte order in the storage and are converted where a
 * number is needed.
 */
#include "transport/SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace libwebrtc::transport {

std::optional<SocketAddress> SocketAddress::parse(std::string_view text, uint16_t port) {
  // INET6_ADDRSTRLEN counts the terminating NUL, so text of that length or more is refused before
  // it is copied.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  SocketAddress a;
  if (s.find(':') == std::string::npos) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    if (inet_pton(AF_INET, s.c_str(), &in.sin_addr) != 1) return std::nullopt;
    in.sin_port = htons(port);
    std::memcpy(&a.storage_, &in, sizeof in);
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, s.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    in6.sin6_port = htons(port);
    std::memcpy(&a.storage_, &in6, sizeof in6);
  }
  return a;
}

std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* sa, socklen_t length) {
  if (sa == nullptr) return std::nullopt;
  SocketAddress a;
  // The length test keeps the copy from reading past the bytes the caller vouches for.
  if (sa->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(&a.storage_, sa, sizeof(sockaddr_in));
    return a;
  }
  if (sa->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(&a.storage_, sa, sizeof(sockaddr_in6));
    return a;
  }
  return std::nullopt;
}

namespace {
// These views check nothing, so test the family before using one.
const sockaddr_in& v4(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in&>(s); }
const sockaddr_in6& v6(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in6&>(s); }
sockaddr_in& v4(sockaddr_storage& s) { return reinterpret_cast<sockaddr_in&>(s); }
sockaddr_in6& v6(sockaddr_storage& s) { return reinterpret_cast<sockaddr_in6&>(s); }
} // namespace

uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(v4(storage_).sin_port);
  if (family() == AF_INET6) return ntohs(v6(storage_).sin6_port);
  return 0;
}

void SocketAddress::setPort(uint16_t port) {
  if (family() == AF_INET) v4(storage_).sin_port = htons(port);
  if (family() == AF_INET6) v6(storage_).sin6_port = htons(port);
}

std::string SocketAddress::ip() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &v4(storage_).sin_addr, buf, sizeof buf);
  } else if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &v6(storage_).sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::string SocketAddress::toString() const {
  if (!valid()) return {};
  const std::string p = std::to_string(port());
  return isV6() ? "[" + ip() + "]:" + p : ip() + ":" + p;
}

bool SocketAddress::isLoopback() const {
  if (family() == AF_INET) return (ntohl(v4(storage_).sin_addr.s_addr) >> 24) == 127;
  if (family() == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&v6(storage_).sin6_addr);
  return false;
}

bool SocketAddress::isUnspecified() const {
  if (family() == AF_INET) return v4(storage_).sin_addr.s_addr == INADDR_ANY;
  if (family() == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&v6(storage_).sin6_addr);
  // A value without a family counts as unspecified too.
  return true;
}

bool SocketAddress::isLinkLocal() const {
  if (family() == AF_INET) return (ntohl(v4(storage_).sin_addr.s_addr) >> 16) == 0xA9FE;
  if (family() == AF_INET6) return IN6_IS_ADDR_LINKLOCAL(&v6(storage_).sin6_addr);
  return false;
}

socklen_t SocketAddress::sockaddrLength() const {
  if (family() == AF_INET) return sizeof(sockaddr_in);
  if (family() == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

bool SocketAddress::sameIp(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) return v4(storage_).sin_addr.s_addr == v4(other.storage_).sin_addr.s_addr;
  if (family() == AF_INET6) {
    // Fields are compared one by one so that port and flow label play no part; the scope separates
    // the same fe80:: address on two interfaces.
    return std::memcmp(&v6(storage_).sin6_addr, &v6(other.storage_).sin6_addr, sizeof(in6_addr)) == 0 &&
           v6(storage_).sin6_scope_id == v6(other.storage_).sin6_scope_id;
  }
  // Two values without an address are equal.
  return !valid() && !other.valid();
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  return sameIp(other) && port() == other.port();
}

} // namespace libwebrtc::transport
