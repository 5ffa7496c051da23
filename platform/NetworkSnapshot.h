#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Orvane {

// Links, addresses and routes of the calling thread's network namespace, read
// in one pass over rtnetlink, and what the network monitor derives from them.
class NetworkSnapshot {
public:
    // Connectivity bits, valued as the host platform's flags that the
    // monitor's reports and log line use.
    static constexpr uint32_t kIpv4NoTraffic = 0x1;
    static constexpr uint32_t kIpv6NoTraffic = 0x2;
    static constexpr uint32_t kIpv4Local = 0x20;
    static constexpr uint32_t kIpv4Internet = 0x40;
    static constexpr uint32_t kIpv6Local = 0x200;
    static constexpr uint32_t kIpv6Internet = 0x400;

    struct Link {
        std::string name;
        unsigned flags = 0; // IFF_*
    };
    struct Address {
        int family = 0; // AF_INET or AF_INET6
        int ifindex = 0;
        std::array<uint8_t, 16> bytes{};
        uint8_t scope = 0;
        uint32_t flags = 0; // IFA_F_*
    };
    struct Route {
        int family = 0;
        uint32_t table = 0;
        uint8_t type = 0;
        uint8_t dstLen = 0;
        uint32_t priority = 0;
        std::vector<int> oifs; // one, or every hop of a multipath route
    };

    // Dumps the three tables; nullopt when netlink cannot be read.
    static std::optional<NetworkSnapshot> read();

    // Takes every well-formed link, address and route message of a netlink
    // buffer; anything else (truncated, unknown, malformed) is skipped.
    void parse(const uint8_t* data, std::size_t size);

    // 0 when no link but loopback is up and running; else per family the
    // internet, local or no-traffic bit.
    uint32_t connectivity() const;

    // Name of the link of the IPv4 default route with the lowest metric that
    // gives internet, else the IPv6 one; empty when there is none.
    std::string defaultRouteLink() const;

    // Whether an address counts: on an up, running, non-loopback link, not
    // tentative, failed or deprecated, and for IPv6 of global scope.
    bool usable(const Address& address) const;

    // Whether an IPv4 address (network order) is known and not usable.
    bool unusableIpv4(const std::array<uint8_t, 4>& bytes) const;

    const std::map<int, Link>& links() const { return links_; }
    const std::vector<Address>& addresses() const { return addresses_; }
    const std::vector<Route>& routes() const { return routes_; }

private:
    bool linkRunning(int ifindex) const;
    bool hasUsableAddress(int family, int ifindex) const;
    // The lowest-metric default route of the family whose link gives internet.
    const Route* internetRoute(int family, int* ifindex) const;

    std::map<int, Link> links_;
    std::vector<Address> addresses_;
    std::vector<Route> routes_;
};

} // namespace Orvane
