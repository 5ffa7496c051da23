#pragma once

#include <set>
#include <string>

namespace Orvane {

// The DNS servers of the system's resolver configuration.
class ResolverConfig {
public:
    static constexpr const char* kDefaultPath = "/etc/resolv.conf";

    // The "nameserver" entries of the file at path that are IPv4 or IPv6
    // addresses, in text form. Empty when the file is missing, unreadable or
    // names none.
    static std::set<std::string> nameservers(const std::string& path);
};

} // namespace Orvane
