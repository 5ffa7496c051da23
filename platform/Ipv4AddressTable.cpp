/*
 * Walks the interface list from getifaddrs, keeps the IPv4 entries that pass the link flags and
 * the optional snapshot, and returns their text forms in a set, so an address present on two links
 * appears once.
 */
#include "platform/Ipv4AddressTable.h"

#include "platform/NetworkSnapshot.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace Orvane {

std::set<std::string> Ipv4AddressTable::read(const NetworkSnapshot* snapshot)
{
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    // Frees the list on every way out, also when an insertion throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof(address));
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &address.sin_addr, 4);
        // getifaddrs reports link flags but no address state such as tentative, so that part comes
        // from the snapshot.
        if (snapshot && snapshot->unusableIpv4(bytes))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)))
            out.insert(text);
    }
    return out;
}

} // namespace Orvane
