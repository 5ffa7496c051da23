// The host's own addresses, one per interface address that can carry media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

struct HostAddress {
  SocketAddress address;  // port 0
  std::string interfaceName;
  // Small and stable for the life of the process: one per interface and
  // address family, so that an IPv4 and an IPv6 candidate never share one.
  uint32_t networkId = 0;
};

class ORVANE_MEDIA_API HostAddresses {
 public:
  // Every IPv4 and IPv6 address of every interface that is up, loopback
  // included. IPv6 link-local addresses are left out: they mean nothing
  // without their zone, and a candidate text has no place for one.
  static std::vector<HostAddress> enumerate();
  // The id `enumerate` gives the interface's addresses of that family.
  static uint32_t networkIdFor(const std::string& interfaceName, int family);
};

} // namespace libwebrtc::transport
