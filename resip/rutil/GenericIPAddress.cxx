/*
 * Holds one socket address in a union of the IPv4 and IPv6 structures, where the family field
 * alone tells which member is in use. Building from a sockaddr or from text starts with a zeroed,
 * unset value and gives nullopt when the input fits neither version. Ports stay in network byte
 * order inside and are converted as they are read or set. On an unset value the accessors return
 * zero, empty or false instead of failing.
 */
#include "resip/rutil/GenericIPAddress.hxx"

#include "resip/rutil/DnsUtil.hxx"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>

namespace resip
{

GenericIPAddress::GenericIPAddress()
{
   std::memset(&mAddr, 0, sizeof mAddr);
   mAddr.sa.sa_family = AF_UNSPEC;
}

// The family is taken as the caller filled it in; a structure whose sin_family is still 0 leaves
// the value unset.
GenericIPAddress::GenericIPAddress(const sockaddr_in& v4) : GenericIPAddress()
{
   mAddr.v4 = v4;
}

GenericIPAddress::GenericIPAddress(const sockaddr_in6& v6) : GenericIPAddress()
{
   mAddr.v6 = v6;
}

std::optional<GenericIPAddress> GenericIPAddress::fromSockaddr(const sockaddr* addr, socklen_t len)
{
   if (!addr || len < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
   GenericIPAddress out;
   if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in)))
   {
      // Copies exactly the structure's size, so a larger len, such as that of a sockaddr_storage,
      // is accepted too.
      std::memcpy(&out.mAddr.v4, addr, sizeof(sockaddr_in));
      return out;
   }
   if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
   {
      std::memcpy(&out.mAddr.v6, addr, sizeof(sockaddr_in6));
      return out;
   }
   return std::nullopt;
}

std::optional<GenericIPAddress> GenericIPAddress::fromText(const Data& address, std::uint16_t port)
{
   GenericIPAddress out;
   if (DnsUtil::inet_pton(address, out.mAddr.v4.sin_addr))
   {
      out.mAddr.v4.sin_family = AF_INET;
   }
   else if (DnsUtil::inet_pton(address, out.mAddr.v6.sin6_addr))
   {
      out.mAddr.v6.sin6_family = AF_INET6;
   }
   else
   {
      return std::nullopt;
   }
   // Must follow the family assignment: setPort picks the field by family and does nothing on an
   // unset value.
   out.setPort(port);
   return out;
}

GenericIPAddress GenericIPAddress::any(IpVersion version, std::uint16_t port)
{
   GenericIPAddress out;
   if (version == V6)
   {
      out.mAddr.v6.sin6_family = AF_INET6;
      out.mAddr.v6.sin6_addr = in6addr_any;
   }
   else
   {
      out.mAddr.v4.sin_family = AF_INET;
      out.mAddr.v4.sin_addr.s_addr = htonl(INADDR_ANY);
   }
   out.setPort(port);
   return out;
}

std::uint16_t GenericIPAddress::port() const
{
   if (isVersion4()) return ntohs(mAddr.v4.sin_port);
   if (isVersion6()) return ntohs(mAddr.v6.sin6_port);
   return 0;
}

void GenericIPAddress::setPort(std::uint16_t port)
{
   if (isVersion4()) mAddr.v4.sin_port = htons(port);
   else if (isVersion6()) mAddr.v6.sin6_port = htons(port);
}

socklen_t GenericIPAddress::length() const
{
   if (isVersion4()) return sizeof(sockaddr_in);
   if (isVersion6()) return sizeof(sockaddr_in6);
   return 0;
}

Data GenericIPAddress::addressText() const
{
   if (isVersion4()) return DnsUtil::inet_ntop(mAddr.v4.sin_addr);
   if (isVersion6()) return DnsUtil::inet_ntop(mAddr.v6.sin6_addr);
   return Data();
}

bool GenericIPAddress::isAnyAddress() const
{
   if (isVersion4()) return mAddr.v4.sin_addr.s_addr == htonl(INADDR_ANY);
   if (isVersion6()) return IN6_IS_ADDR_UNSPECIFIED(&mAddr.v6.sin6_addr);
   return false;
}

bool GenericIPAddress::isLoopback() const
{
   if (isVersion4()) return (ntohl(mAddr.v4.sin_addr.s_addr) >> 24) == 127;
   if (isVersion6()) return IN6_IS_ADDR_LOOPBACK(&mAddr.v6.sin6_addr);
   return false;
}

int GenericIPAddress::compare(const GenericIPAddress& a, const GenericIPAddress& b)
{
   if (a.family() != b.family()) return a.family() < b.family() ? -1 : 1;
   int c = 0;
   if (a.isVersion4())
   {
      c = std::memcmp(&a.mAddr.v4.sin_addr, &b.mAddr.v4.sin_addr, sizeof(in_addr));
   }
   else if (a.isVersion6())
   {
      c = std::memcmp(&a.mAddr.v6.sin6_addr, &b.mAddr.v6.sin6_addr, sizeof(in6_addr));
      if (c == 0 && a.scopeId() != b.scopeId()) c = a.scopeId() < b.scopeId() ? -1 : 1;
   }
   // memcmp promises only a sign, so the result is reduced to -1 or 1.
   if (c != 0) return c < 0 ? -1 : 1;
   if (a.port() != b.port()) return a.port() < b.port() ? -1 : 1;
   return 0;
}

std::ostream& operator<<(std::ostream& os, const GenericIPAddress& addr)
{
   if (addr.isVersion6()) return os << '[' << addr.addressText() << "]:" << addr.port();
   return os << addr.addressText() << ':' << addr.port();
}

} // namespace resip
