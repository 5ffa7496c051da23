#pragma once

#include "resip/rutil/Data.hxx"

#include <netinet/in.h>
#include <sys/socket.h>

namespace resip
{

// Numeric address helpers over inet_pton / inet_ntop.
class DnsUtil
{
   public:
      // Dotted quad only.
      static bool isIpV4Address(const Data& text);
      // Without brackets or scope.
      static bool isIpV6Address(const Data& text);

      static bool inet_pton(const Data& text, in_addr& out);
      static bool inet_pton(const Data& text, in6_addr& out);
      static Data inet_ntop(const in_addr& addr);
      static Data inet_ntop(const in6_addr& addr);
      // Address of an AF_INET or AF_INET6 sockaddr; empty for other families.
      static Data inet_ntop(const sockaddr& addr);
};

} // namespace resip
