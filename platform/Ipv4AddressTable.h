#pragma once

#include <set>
#include <string>

namespace Orvane {

class NetworkSnapshot;

// The machine's IPv4 addresses in use, read with getifaddrs: those of links
// that are up and running and not loopback, in text form.
class Ipv4AddressTable {
public:
    // Addresses that the snapshot (when given) knows as tentative, failed or
    // deprecated are left out. Empty when the table cannot be read.
    static std::set<std::string> read(const NetworkSnapshot* snapshot);
};

} // namespace Orvane
