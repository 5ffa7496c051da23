#pragma once
// The network monitor as the module sees it: started once the callback
// thread runs, asked on that thread whether the network changed, asked on
// host threads whether IPv4 or IPv6 internet is there.

#include <cstdint>
#include <set>
#include <string>

namespace Orvane {

class NetMonitor {
public:
    virtual ~NetMonitor() = default;

    virtual void start() {}
    // Ends every watch of the operating system; nothing is posted after it.
    virtual void stop() noexcept {}
    virtual void reserved2(std::string) {}
    // state: 0 lost, 1 restored, 2 changed; left as the caller set it when
    // nothing changed.
    virtual bool detectNetworkChange(std::string& name, int32_t& state)
    {
        (void)name;
        (void)state;
        return false;
    }
    virtual bool ipv4Internet() { return false; }
    virtual bool ipv6Internet() { return false; }
    // The DNS servers the system's resolver is configured with.
    virtual std::set<std::string> systemDnsServers() { return {}; }

    // "/a, /b" for the set {a, b}: every server of the set, none left out
    // for being part of another's text.
    static std::string formatDnsServers(const std::set<std::string>& servers);
};

} // namespace Orvane
