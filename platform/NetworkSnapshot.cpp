/*
 * Takes a picture of the kernel's links, addresses and routes over rtnetlink and answers questions
 * about connectivity from it. NetworkSnapshot::read() asks for the three dumps in turn; dump()
 * receives each answer and passes it message by message to parse(), which fills links_, addresses_
 * and routes_. The queries read these without further system calls and build on one another:
 * linkRunning() feeds usable(), which feeds hasUsableAddress(), and internetRoute() joins them
 * with the default routes for connectivity() and defaultRouteLink().
 */
#include "platform/NetworkSnapshot.h"

#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Orvane {

namespace {

// Closes the socket on every way out of an attempt in read(), the early returns included.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "interrupted" means that the whole answer came but the kernel flagged a change midway, so it may
// mix two states and is worth another try; "failed" ends the read at once.
enum class DumpResult { done, interrupted, failed };

// One dump request and its whole answer, parsed into the snapshot.
DumpResult dump(int fd, uint16_t type, uint32_t seq, NetworkSnapshot& into)
{
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    // AF_UNSPEC brings IPv4 and IPv6 in the same dump.
    request.body.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return DumpResult::failed;

    std::vector<uint32_t> buffer(16384); // 64 KiB, aligned for the headers
    bool interrupted = false;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size() * sizeof(uint32_t), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return DumpResult::failed; // also the receive time-out
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
            if (msg->nlmsg_seq != seq)
                continue;
            // Remembered until NLMSG_DONE: the flag may come on an earlier part of the dump, and
            // returning at once would leave the rest of the answer unread on a socket that the
            // next dump uses.
            if (msg->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (msg->nlmsg_type == NLMSG_DONE)
                return interrupted ? DumpResult::interrupted : DumpResult::done;
            if (msg->nlmsg_type == NLMSG_ERROR)
                return DumpResult::failed;
            // The size is that of this one message, already checked against the bytes received by
            // NLMSG_OK, so parse() handles just this message.
            into.parse(reinterpret_cast<const uint8_t*>(msg), msg->nlmsg_len);
        }
    }
}

bool isDefaultMainUnicast(const NetworkSnapshot::Route& route)
{
    return route.dstLen == 0 && route.table == RT_TABLE_MAIN && route.type == RTN_UNICAST;
}

} // namespace

std::optional<NetworkSnapshot> NetworkSnapshot::read()
{
    // A dump that a change interrupted is read again; the caller hears of
    // the change itself through its own socket.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (fd.get() < 0)
            return std::nullopt;
        timeval timeout{2, 0}; // the kernel answers at once; never hang on it
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // Starts empty for each attempt: parse() appends addresses and routes, so keeping those of
        // an interrupted attempt would list them twice.
        NetworkSnapshot snapshot;
        bool interrupted = false;
        uint32_t seq = 1;
        for (uint16_t type : {uint16_t(RTM_GETLINK), uint16_t(RTM_GETADDR), uint16_t(RTM_GETROUTE)}) {
            const DumpResult result = dump(fd.get(), type, seq++, snapshot);
            if (result == DumpResult::failed)
                return std::nullopt;
            interrupted = interrupted || result == DumpResult::interrupted;
        }
        if (!interrupted)
            return snapshot;
    }
    return std::nullopt;
}

// Adds the content of one or more netlink messages to the snapshot and may be called repeatedly. A
// link seen again replaces the entry with its index, while addresses and routes are appended.
// Messages of other types, or too short for their fixed part, are skipped.
void NetworkSnapshot::parse(const uint8_t* data, std::size_t size)
{
    if (!data)
        return;
    // The headers are read in place and need their alignment.
    std::vector<uint32_t> aligned;
    if (reinterpret_cast<uintptr_t>(data) % alignof(nlmsghdr) != 0) {
        // Rounded up to whole 32-bit words: 17 bytes take 5 words.
        aligned.resize((size + 3) / 4);
        std::memcpy(aligned.data(), data, size);
        data = reinterpret_cast<const uint8_t*>(aligned.data());
    }
    std::size_t left = size;
    for (auto* msg = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
        switch (msg->nlmsg_type) {
        case RTM_NEWLINK: {
            if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                break;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(msg));
            Link link;
            link.flags = info->ifi_flags;
            int len = static_cast<int>(IFLA_PAYLOAD(msg));
            for (auto* rta = IFLA_RTA(info); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
                if (rta->rta_type == IFLA_IFNAME) {
                    const char* name = static_cast<const char*>(RTA_DATA(rta));
                    // Bounded by the payload, so a name without a terminator is not read past its
                    // attribute.
                    link.name.assign(name, ::strnlen(name, RTA_PAYLOAD(rta)));
                }
            }
            links_[info->ifi_index] = std::move(link);
            break;
        }
        case RTM_NEWADDR: {
            if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                break;
            const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(msg));
            if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)
                break;
            // An IPv4 address fills only the first 4 bytes, which are the ones unusableIpv4()
            // compares.
            const std::size_t width = info->ifa_family == AF_INET ? 4 : 16;
            Address address;
            address.family = info->ifa_family;
            address.ifindex = static_cast<int>(info->ifa_index);
            address.scope = info->ifa_scope;
            address.flags = info->ifa_flags;
            bool haveLocal = false, haveAddress = false;
            int len = static_cast<int>(IFA_PAYLOAD(msg));
            for (auto* rta = IFA_RTA(info); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
                const std::size_t payload = RTA_PAYLOAD(rta);
                if ((rta->rta_type == IFA_LOCAL || rta->rta_type == IFA_ADDRESS) && payload >= width) {
                    // IFA_LOCAL is our end of a point-to-point link; IFA_ADDRESS the peer's.
                    if (rta->rta_type == IFA_LOCAL || !haveLocal)
                        std::memcpy(address.bytes.data(), RTA_DATA(rta), width);
                    (rta->rta_type == IFA_LOCAL ? haveLocal : haveAddress) = true;
                } else if (rta->rta_type == IFA_FLAGS && payload >= sizeof(uint32_t)) {
                    // The header's flags field has only 8 bits; this attribute carries the full 32
                    // and replaces it.
                    std::memcpy(&address.flags, RTA_DATA(rta), sizeof(uint32_t));
                }
            }
            if (haveLocal || haveAddress)
                addresses_.push_back(address);
            break;
        }
        case RTM_NEWROUTE: {
            if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                break;
            const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(msg));
            Route route;
            route.family = info->rtm_family;
            route.table = info->rtm_table;
            route.type = info->rtm_type;
            route.dstLen = info->rtm_dst_len;
            int len = static_cast<int>(RTM_PAYLOAD(msg));
            for (auto* rta = RTM_RTA(info); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
                const std::size_t payload = RTA_PAYLOAD(rta);
                if (rta->rta_type == RTA_TABLE && payload >= sizeof(uint32_t)) {
                    // The header's table field has 8 bits, so a table number above 255 comes whole
                    // only in this attribute.
                    std::memcpy(&route.table, RTA_DATA(rta), sizeof(uint32_t));
                } else if (rta->rta_type == RTA_OIF && payload >= sizeof(int)) {
                    int oif = 0;
                    std::memcpy(&oif, RTA_DATA(rta), sizeof(int));
                    route.oifs.push_back(oif);
                } else if (rta->rta_type == RTA_PRIORITY && payload >= sizeof(uint32_t)) {
                    std::memcpy(&route.priority, RTA_DATA(rta), sizeof(uint32_t));
                } else if (rta->rta_type == RTA_MULTIPATH) {
                    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(rta));
                    std::size_t hopsLeft = payload;
                    // Each hop states its own length. One shorter than the hop header could keep
                    // the walk from advancing, and one longer than what is left would lead past
                    // the attribute, so either ends the loop.
                    while (hopsLeft >= sizeof(rtnexthop) && hop->rtnh_len >= sizeof(rtnexthop) &&
                           hop->rtnh_len <= hopsLeft) {
                        route.oifs.push_back(hop->rtnh_ifindex);
                        const std::size_t step = RTNH_ALIGN(hop->rtnh_len);
                        // Stops before the subtraction can wrap below zero: with a 16-byte hop and
                        // 16 bytes left, this was the last one.
                        if (step >= hopsLeft)
                            break;
                        hopsLeft -= step;
                        hop = reinterpret_cast<const rtnexthop*>(reinterpret_cast<const uint8_t*>(hop) + step);
                    }
                }
            }
            routes_.push_back(std::move(route));
            break;
        }
        default:
            break;
        }
    }
}

// An index that the link dump did not contain counts as not running, and so does loopback.
bool NetworkSnapshot::linkRunning(int ifindex) const
{
    const auto it = links_.find(ifindex);
    if (it == links_.end())
        return false;
    const unsigned flags = it->second.flags;
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

bool NetworkSnapshot::usable(const Address& address) const
{
    if (!linkRunning(address.ifindex))
        return false;
    if (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED))
        return false;
    // An IPv6 address must have global scope, so a link-local fe80:: address alone does not make
    // the family usable. For IPv4 the scope is not considered.
    return address.family == AF_INET || address.scope == RT_SCOPE_UNIVERSE;
}

// One unusable entry is enough, even if another link holds the same address in a usable state. An
// address that the snapshot does not hold gives false.
bool NetworkSnapshot::unusableIpv4(const std::array<uint8_t, 4>& bytes) const
{
    for (const Address& a : addresses_)
        if (a.family == AF_INET && std::memcmp(a.bytes.data(), bytes.data(), 4) == 0 && !usable(a))
            return true;
    return false;
}

// An ifindex of 0 accepts an address on any link; the kernel numbers real links from 1.
bool NetworkSnapshot::hasUsableAddress(int family, int ifindex) const
{
    for (const Address& a : addresses_)
        if (a.family == family && (ifindex == 0 || a.ifindex == ifindex) && usable(a))
            return true;
    return false;
}

// Picks the default route with the lowest priority value among those that can carry traffic now.
// With metric 100 over a link that is down and metric 600 over a running link with an address, the
// second wins. The result points into routes_, so it must not outlive the snapshot, and *ifindex
// is left untouched when null is returned.
const NetworkSnapshot::Route* NetworkSnapshot::internetRoute(int family, int* ifindex) const
{
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (route.family != family || !isDefaultMainUnicast(route))
            continue;
        // On equal priority the route listed first stays.
        if (best && best->priority <= route.priority)
            continue;
        // A multipath route needs only one working hop; the first such hop is reported. The route
        // and *ifindex are set together, so they belong to each other even when a better route
        // replaces an earlier one.
        for (int oif : route.oifs) {
            if (linkRunning(oif) && hasUsableAddress(family, oif)) {
                best = &route;
                if (ifindex)
                    *ifindex = oif;
                break;
            }
        }
    }
    return best;
}

// Gives 0 when no link but loopback is running, otherwise one bit for each family. A running link
// with an IPv4 address and default route but only a link-local IPv6 address gives kIpv4Internet |
// kIpv6NoTraffic.
uint32_t NetworkSnapshot::connectivity() const
{
    bool anyRunning = false;
    for (const auto& [index, link] : links_)
        anyRunning = anyRunning || linkRunning(index);
    if (!anyRunning)
        return 0;
    uint32_t bits = 0;
    const struct {
        int family;
        uint32_t internet, local, none;
    } families[] = {{AF_INET, kIpv4Internet, kIpv4Local, kIpv4NoTraffic},
                    {AF_INET6, kIpv6Internet, kIpv6Local, kIpv6NoTraffic}};
    // The local bit also covers a family whose default route leaves through a link without a
    // usable address, since internetRoute() turns such a route down.
    for (const auto& f : families) {
        if (!hasUsableAddress(f.family, 0))
            bits |= f.none;
        else if (internetRoute(f.family, nullptr))
            bits |= f.internet;
        else
            bits |= f.local;
    }
    return bits;
}

// IPv4 goes first, so IPv6 decides only when IPv4 has no working default route or its link has no
// recorded name. Empty when neither family yields a name.
std::string NetworkSnapshot::defaultRouteLink() const
{
    for (int family : {AF_INET, AF_INET6}) {
        int ifindex = 0;
        if (internetRoute(family, &ifindex)) {
            const auto it = links_.find(ifindex);
            if (it != links_.end() && !it->second.name.empty())
                return it->second.name;
        }
    }
    return {};
}

} // namespace Orvane
