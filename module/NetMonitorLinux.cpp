/*
 * Answers two questions: what the network looks like now, and whether that differs from the last
 * look. The watcher's thread runs reportChange, which reads the network afresh and posts a record
 * but leaves the stored state alone; detectNetworkChange reads again, compares with the stored
 * connectivity and addresses, and replaces them. start seeds that state, so it has to run before
 * the comparison means anything. stateMutex guards the stored pair, while the two IPv4 and IPv6
 * flags are atomics and can be read without it.
 */
#include "NetMonitorLinux.h"

#include "logging/Logger.h"
#include "platform/Ipv4AddressTable.h"
#include "platform/NetlinkWatcher.h"
#include "platform/NetworkSnapshot.h"

#include <sstream>

namespace Orvane {

namespace {

constexpr uint32_t kInternet = NetworkSnapshot::kIpv4Internet | NetworkSnapshot::kIpv6Internet;

} // namespace

NetMonitorLinux::NetMonitorLinux(Poster poster) : NetMonitorLinux(std::move(poster), Options{}) {}

NetMonitorLinux::NetMonitorLinux(Poster poster, Options options)
    : poster(std::move(poster)), options(std::move(options))
{
}

NetMonitorLinux::~NetMonitorLinux()
{
    stop();
}

// Touches no member, so it can run on either thread without stateMutex. A failed snapshot is not
// an error: the addresses are still read, connectivity stays 0 and the name falls back.
NetMonitorLinux::Reading NetMonitorLinux::readNetwork()
{
    Reading reading;
    const std::optional<NetworkSnapshot> snapshot = NetworkSnapshot::read();
    reading.addresses = Ipv4AddressTable::read(snapshot ? &*snapshot : nullptr);
    if (snapshot) {
        reading.connectivity = snapshot->connectivity();
        reading.networkName = snapshot->defaultRouteLink();
    }
    if (reading.networkName.empty())
        reading.networkName = "UnknownNetwork";
    return reading;
}

void NetMonitorLinux::start()
{
    stop();
    // The socket listens before the current state is read, so a change in
    // between is reported, not lost.
    auto made = std::make_unique<NetlinkWatcher>(options.settle, options.longest, [this] { reportChange(); });
    // On failure the new watcher dies with this function, but the state below is still seeded, so
    // detectNetworkChange keeps working when called.
    if (made->start())
        watcher = std::move(made);
    else
        ORVN_LOG(LogLevel::Warning, "Can't subscribe 'IpAddressChange'");

    const Reading now = readNetwork();
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ipv4 = (now.connectivity & NetworkSnapshot::kIpv4Internet) != 0;
        ipv6 = (now.connectivity & NetworkSnapshot::kIpv6Internet) != 0;
        lastConnectivity = now.connectivity;
        lastAddresses = now.addresses;
        logConnectivity(false, -1);
        if (!(now.connectivity & kInternet) || lastAddresses.empty()) {
            // Counted as connected before, so that a machine with addresses
            // but no internet is reported lost by the first check.
            lastConnectivity |= NetworkSnapshot::kIpv4Internet;
            report = true;
        }
    }
    // Posted after the lock is released: a poster that went straight into detectNetworkChange
    // would otherwise block on stateMutex.
    if (report)
        poster(NetMonitorData{"", false, false, false});
}

void NetMonitorLinux::stop() noexcept
{
    if (watcher) {
        watcher->stop();
        watcher.reset();
    }
}

void NetMonitorLinux::reportChange()
{
    // Any bit counts as connected here, so a subnet-only reading of 0x10 posts connected with both
    // internet flags false.
    const uint32_t connectivity = readNetwork().connectivity;
    poster(NetMonitorData{"", connectivity != 0, (connectivity & NetworkSnapshot::kIpv4Internet) != 0,
                          (connectivity & NetworkSnapshot::kIpv6Internet) != 0});
}

bool NetMonitorLinux::detectNetworkChange(std::string& name, int32_t& state)
{
    const Reading now = readNetwork();
    std::lock_guard<std::mutex> lock(stateMutex);
    const uint32_t c = now.connectivity;
    ipv4 = (c & NetworkSnapshot::kIpv4Internet) != 0;
    ipv6 = (c & NetworkSnapshot::kIpv6Internet) != 0;
    // Connected means internet in either family plus at least one IPv4 address, so an IPv6-only
    // host counts as not connected. The ipv4 override below does not feed into this.
    const bool nowConnected = (c & kInternet) && !now.addresses.empty();
    const bool wasConnected = (lastConnectivity & kInternet) && !lastAddresses.empty();
    // An IPv4 address is enough for IPv4 transports, whatever the routes.
    if (!(c & NetworkSnapshot::kIpv4Internet) && !now.addresses.empty())
        ipv4 = true;

    bool changed = false;
    if (!wasConnected) {
        if (nowConnected) {
            state = 1;
            name = now.networkName;
            changed = true;
        }
    } else if (!nowConnected) {
        state = 0;
        name = "NoNetwork";
        changed = true;
    } else if (now.addresses != lastAddresses) {
        state = 2;
        name = now.networkName;
        changed = true;
    }
    // Stored even when nothing is reported. This also drops the IPv4 bit that start may have
    // added, so that loss is reported once.
    lastConnectivity = c;
    lastAddresses = now.addresses;
    logConnectivity(changed, state);
    return changed;
}

std::set<std::string> NetMonitorLinux::systemDnsServers()
{
    return ResolverConfig::nameservers(options.resolverConfig);
}

void NetMonitorLinux::logConnectivity(bool changed, int32_t state) const
{
    ORVN_LOG(LogLevel::Detail, connectivityLine(changed, state));
}

// Prints the stored state, so the caller has to update it first. With no addresses, 0x50, no
// change and state -1 the line is V4-Subnet|V4-Inet|=>0/-1.
std::string NetMonitorLinux::connectivityLine(bool changed, int32_t state) const
{
    struct Bit {
        uint32_t bit;
        const char* text;
    };
    static constexpr Bit bits[] = {{0x1, "V4-NoTraf|"},  {0x2, "V6-NoTraf|"}, {0x10, "V4-Subnet|"},
                                   {0x20, "V4-Local|"},  {0x40, "V4-Inet|"},  {0x100, "V6-Subnet|"},
                                   {0x200, "V6-Local|"}, {0x400, "V6-Inet|"}};
    std::ostringstream line;
    for (const std::string& address : lastAddresses)
        line << address << '|';
    if (lastConnectivity == 0)
        line << "Disconn|";
    for (const Bit& b : bits)
        if (lastConnectivity & b.bit)
            line << b.text;
    line << "=>" << (changed ? 1 : 0) << '/' << state;
    return line.str();
}

} // namespace Orvane
