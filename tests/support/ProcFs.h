// What /proc tells about a process group: its members and the sockets they
// have bound. Sees only this network namespace.
#pragma once

#include <cstdint>
#include <vector>

#include <sys/types.h>

#include "FreePort.h"

namespace orvane::testsupport {

// Live (or zombie) processes whose process group is `pgid`.
std::vector<pid_t> processGroupMembers(pid_t pgid);

// Whether a member of group `pgid` holds a socket bound to `port` (TCP: in LISTEN state).
bool groupListensOn(pid_t pgid, Protocol protocol, std::uint16_t port);

// Whether any TCP socket here is connected to remote `port` (established, or
// closed by the peer and not yet by us).
bool tcpConnectedTo(std::uint16_t port);

} // namespace orvane::testsupport
