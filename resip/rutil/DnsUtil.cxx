/*
 * Converts numeric IPv4 and IPv6 addresses between text and the socket structures, with no name
 * lookup. The two checks are trial parses by the inet_pton() overloads, which throw the address
 * away. Formatting returns empty text on failure.
 */
#include "resip/rutil/DnsUtil.hxx"

#include <arpa/inet.h>

namespace resip
{

bool DnsUtil::isIpV4Address(const Data& text)
{
   in_addr a{};
   return inet_pton(text, a);
}

bool DnsUtil::isIpV6Address(const Data& text)
{
   in6_addr a{};
   return inet_pton(text, a);
}

bool DnsUtil::inet_pton(const Data& text, in_addr& out)
{
   // c_str() would stop at an embedded NUL and accept "1.2.3.4\0junk".
   return text.view().find('\0') == std::string_view::npos && ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool DnsUtil::inet_pton(const Data& text, in6_addr& out)
{
   return text.view().find('\0') == std::string_view::npos && ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

Data DnsUtil::inet_ntop(const in_addr& addr)
{
   char buf[INET_ADDRSTRLEN] = {};
   return ::inet_ntop(AF_INET, &addr, buf, sizeof buf) ? Data(buf) : Data();
}

Data DnsUtil::inet_ntop(const in6_addr& addr)
{
   char buf[INET6_ADDRSTRLEN] = {};
   return ::inet_ntop(AF_INET6, &addr, buf, sizeof buf) ? Data(buf) : Data();
}

Data DnsUtil::inet_ntop(const sockaddr& addr)
{
   // The casts rely on sa_family matching the storage behind addr: the caller must pass a complete
   // sockaddr_in or sockaddr_in6. The port is ignored.
   if (addr.sa_family == AF_INET) return inet_ntop(reinterpret_cast<const sockaddr_in&>(addr).sin_addr);
   if (addr.sa_family == AF_INET6) return inet_ntop(reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr);
   return Data();
}

} // namespace resip
