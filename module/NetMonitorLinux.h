#pragma once
// The network monitor over rtnetlink: one watcher thread reports settled
// changes of links, addresses and routes as NetMonitorData records; the
// callback thread then asks detectNetworkChange whether the host is told.
// "Internet" is a default route on a running link with a usable address of
// that family; the network name is that link's interface name.

#include "EventRecords.h"
#include "NetMonitor.h"
#include "platform/ResolverConfig.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Orvane {

class NetlinkWatcher;

class NetMonitorLinux final : public NetMonitor {
public:
    // Hands a record to the callback thread; called on the thread that
    // starts the monitor and on the watcher's thread, never after stop.
    using Poster = std::function<void(NetMonitorData)>;

    struct Options {
        std::chrono::milliseconds settle{250};   // quiet time before a change is reported
        std::chrono::milliseconds longest{2000}; // the most a report waits in a flood
        std::string resolverConfig = ResolverConfig::kDefaultPath;
    };

    explicit NetMonitorLinux(Poster poster);
    NetMonitorLinux(Poster poster, Options options);
    ~NetMonitorLinux() override;
    NetMonitorLinux(const NetMonitorLinux&) = delete;
    NetMonitorLinux& operator=(const NetMonitorLinux&) = delete;

    // Takes the current state (posting "not connected" unless the machine
    // has internet and an IPv4 address) and starts watching, in the calling
    // thread's network namespace. A second start replaces the watcher.
    void start() override;
    // Joins the watcher's thread; nothing is posted after it returns.
    void stop() noexcept override;

    bool detectNetworkChange(std::string& name, int32_t& state) override;
    bool ipv4Internet() override { return ipv4.load(); }
    bool ipv6Internet() override { return ipv6.load(); }
    std::set<std::string> systemDnsServers() override;

private:
    struct Reading {
        uint32_t connectivity = 0;
        std::set<std::string> addresses; // IPv4, text form
        std::string networkName;         // "UnknownNetwork" when no link gives internet
    };
    static Reading readNetwork();
    // On the watcher's thread, once changes have settled.
    void reportChange();
    // With stateMutex held.
    void logConnectivity(bool changed, int32_t state) const;
    std::string connectivityLine(bool changed, int32_t state) const;

    const Poster poster;
    const Options options;
    std::mutex stateMutex; // the last state: start and the change checks
    std::set<std::string> lastAddresses;
    uint32_t lastConnectivity = 0;
    std::atomic<bool> ipv4{false};
    std::atomic<bool> ipv6{false};
    std::unique_ptr<NetlinkWatcher> watcher;
};

} // namespace Orvane
