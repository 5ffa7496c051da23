/*
 * Lists the machine's usable IP addresses through getifaddrs and numbers each interface and family
 * pair from a process-wide table, which a mutex guards.
 */
#include "transport/HostAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <map>
#include <mutex>
#include <utility>

namespace libwebrtc::transport {

uint32_t HostAddresses::networkIdFor(const std::string& interfaceName, int family) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, uint32_t> ids;
  std::lock_guard lock(mutex);
  // The size is read before the insert, so the first pair gets 1 and the next new one 2; a known
  // pair keeps its id because entries are not erased.
  const auto [it, added] = ids.try_emplace({interfaceName, family}, static_cast<uint32_t>(ids.size() + 1));
  return it->second;
}

std::vector<HostAddress> HostAddresses::enumerate() {
  std::vector<HostAddress> out;
  ifaddrs* list = nullptr;
  // A failed call gives an empty list, just as a host without usable addresses does.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0) continue;
    const int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto address = SocketAddress::fromSockaddr(ifa->ifa_addr, length);
    if (!address || address->isUnspecified()) continue;
    if (address->isV6() && address->isLinkLocal()) continue;
    address->setPort(0);
    bool seen = false;
    // An address found on two interfaces is reported once, under the first.
    for (const auto& h : out) seen = seen || h.address == *address;
    if (seen) continue;
    const std::string name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    out.push_back({*address, name, networkIdFor(name, family)});
  }
  ::freeifaddrs(list);
  return out;
}

} // namespace libwebrtc::transport
