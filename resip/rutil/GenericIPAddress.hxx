#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/TransportType.hxx"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace resip
{

// An IPv4 or IPv6 socket address with port (and scope id for IPv6). The
// default value has no family. Name-server lists use it with port 0 meaning
// the DNS default, 53.
class GenericIPAddress
{
   public:
      GenericIPAddress();
      explicit GenericIPAddress(const sockaddr_in& v4);
      explicit GenericIPAddress(const sockaddr_in6& v6);

      // Copies `len` bytes of an AF_INET or AF_INET6 address; nullopt for
      // other families or a length too short for the family.
      static std::optional<GenericIPAddress> fromSockaddr(const sockaddr* addr, socklen_t len);
      // Numeric text (IPv6 without brackets); nullopt when it is not one.
      static std::optional<GenericIPAddress> fromText(const Data& address, std::uint16_t port);
      // The any address of the version.
      static GenericIPAddress any(IpVersion version, std::uint16_t port = 0);

      bool isVersion4() const { return mAddr.sa.sa_family == AF_INET; }
      bool isVersion6() const { return mAddr.sa.sa_family == AF_INET6; }
      bool isSet() const { return isVersion4() || isVersion6(); }
      int family() const { return mAddr.sa.sa_family; }

      std::uint16_t port() const;
      void setPort(std::uint16_t port);
      std::uint32_t scopeId() const { return isVersion6() ? mAddr.v6.sin6_scope_id : 0; }

      const sockaddr& address() const { return mAddr.sa; }
      socklen_t length() const;
      // Address without port or brackets.
      Data addressText() const;
      bool isAnyAddress() const;
      bool isLoopback() const;

      // Family, address bytes, scope id, then port.
      friend bool operator==(const GenericIPAddress& a, const GenericIPAddress& b) { return compare(a, b) == 0; }
      friend bool operator<(const GenericIPAddress& a, const GenericIPAddress& b) { return compare(a, b) < 0; }

   private:
      static int compare(const GenericIPAddress& a, const GenericIPAddress& b);

      union
      {
         sockaddr sa;
         sockaddr_in v4;
         sockaddr_in6 v6;
      } mAddr;
};

// "1.2.3.4:5060", "[::1]:5060".
std::ostream& operator<<(std::ostream& os, const GenericIPAddress& addr);

} // namespace resip
