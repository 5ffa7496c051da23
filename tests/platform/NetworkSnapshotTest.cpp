/*
 * Tests NetworkSnapshot in two ways. The parser is fed one hand-built netlink message: whole, cut
 * short and with bytes overwritten. Then real links, addresses and routes are set up with ip
 * commands in a network namespace, one for each table row, and lookUntil() polls until
 * connectivity, default route link and IPv4 addresses match the row or five seconds pass. A row's
 * result is compared as one Seen value, so a mismatch prints all three parts.
 */
#include "platform/Ipv4AddressTable.h"
#include "platform/NetworkSnapshot.h"

#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using orvane::testsupport::NetNamespace;

namespace {

// ---- Parsing ----------------------------------------------------------------

void appendAttribute(std::vector<uint8_t>& out, uint16_t type, const void* data, std::size_t size)
{
    rtattr header{};
    // rta_len counts the 4-byte header and the data but not the padding, while the buffer grows by
    // the padded size: 5 bytes of data would give a length of 9 and take 12 bytes. The next
    // attribute then starts aligned.
    header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    header.rta_type = type;
    const std::size_t at = out.size();
    out.resize(at + RTA_SPACE(size));
    std::memcpy(out.data() + at, &header, sizeof(header));
    std::memcpy(out.data() + at + RTA_LENGTH(0), data, size);
}

// One RTM_NEWADDR message for 192.0.2.7 on link 3, as the kernel writes it.
std::vector<uint8_t> addressMessage()
{
    std::vector<uint8_t> body(NLMSG_ALIGN(sizeof(ifaddrmsg)));
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = 24;
    info.ifa_index = 3;
    std::memcpy(body.data(), &info, sizeof(info));
    const uint8_t address[4] = {192, 0, 2, 7};
    appendAttribute(body, IFA_ADDRESS, address, 4);
    appendAttribute(body, IFA_LOCAL, address, 4);
    const uint32_t flags = IFA_F_PERMANENT;
    appendAttribute(body, IFA_FLAGS, &flags, 4);

    std::vector<uint8_t> message(NLMSG_HDRLEN);
    nlmsghdr header{};
    // 16 bytes of header, 8 of ifaddrmsg and three attributes of 8 each: 48 in total.
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = RTM_NEWADDR;
    std::memcpy(message.data(), &header, sizeof(header));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

TEST(NetworkSnapshotTest, ParsesAnAddressAndSurvivesEveryTruncationAndBadLength)
{
    const std::vector<uint8_t> whole = addressMessage();
    {
        NetworkSnapshot snapshot;
        snapshot.parse(whole.data(), whole.size());
        ASSERT_EQ(snapshot.addresses().size(), 1u);
        EXPECT_EQ(snapshot.addresses()[0].ifindex, 3);
        EXPECT_EQ(snapshot.addresses()[0].bytes[3], 7);
    }
    // Cut anywhere: never read past the end, and nothing half-read is kept.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // A copy of exactly this size lets a memory checker catch a read past the cut. From 4
        // bytes on the header still claims 48, so even a cut at 47 must give no address.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        NetworkSnapshot snapshot;
        snapshot.parse(cut.data(), cut.size());
        EXPECT_TRUE(snapshot.addresses().empty()) << "cut at " << size;
    }
    // Every length field rewritten to every small and large value, at an
    // odd start address: the parser skips what does not fit.
    for (std::size_t at = 0; at + 1 < whole.size(); ++at) {
        for (unsigned value : {0u, 1u, 3u, 4u, 5u, 0xffu}) {
            // One spare byte in front puts the message at an odd address, where reading a header
            // through a cast pointer would be misaligned.
            std::vector<uint8_t> bad(whole.size() + 1);
            std::memcpy(bad.data() + 1, whole.data(), whole.size());
            bad[1 + at] = static_cast<uint8_t>(value);
            NetworkSnapshot snapshot;
            snapshot.parse(bad.data() + 1, whole.size());
            // Which values still parse is left open; one message must just not yield two
            // addresses.
            EXPECT_LE(snapshot.addresses().size(), 1u);
        }
    }
    NetworkSnapshot snapshot;
    // The claimed size must not matter when there is no buffer.
    snapshot.parse(nullptr, 100);
    EXPECT_TRUE(snapshot.addresses().empty());
}

// ---- The real tables, in a namespace of the test's own ----------------------

// v0 <-> v1, both up; no IPv6 link-local addresses, which would come and go
// on their own.
const std::vector<std::string> kVethPair = {
    "link add v0 type veth peer name v1", "link set v0 addrgenmode none", "link set v1 addrgenmode none",
    "link set v1 up", "link set v0 up"};

// One value per family is OR-ed into the connectivity. The rows below expect 0 when no link
// counts, but v4None | v6None when links are up without addresses.
constexpr uint32_t v4None = NetworkSnapshot::kIpv4NoTraffic, v6None = NetworkSnapshot::kIpv6NoTraffic,
                   v4Local = NetworkSnapshot::kIpv4Local, v6Local = NetworkSnapshot::kIpv6Local,
                   v4Inet = NetworkSnapshot::kIpv4Internet, v6Inet = NetworkSnapshot::kIpv6Internet;

struct Seen {
    uint32_t connectivity = 0;
    std::string link;
    std::set<std::string> ipv4;
    bool operator==(const Seen&) const = default;
};

// Lets GoogleTest print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    os << "connectivity 0x" << std::hex << s.connectivity << std::dec << " link '" << s.link << "' ipv4 {";
    for (const auto& a : s.ipv4)
        os << ' ' << a;
    return os << " }";
}

Seen look()
{
    Seen seen;
    const auto snapshot = NetworkSnapshot::read();
    if (!snapshot)
        return seen;
    seen.connectivity = snapshot->connectivity();
    seen.link = snapshot->defaultRouteLink();
    // Is handed the same snapshot, so the addresses and the connectivity describe one moment.
    seen.ipv4 = Ipv4AddressTable::read(&*snapshot);
    return seen;
}

// Link states settle a moment after the commands (the kernel's link watch).
Seen lookUntil(const Seen& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Seen seen = look();
    // On timeout the last state is returned, not an error, so the caller's comparison shows what
    // differs.
    while (!(seen == expected) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = look();
    }
    return seen;
}

TEST(NetworkSnapshotTest, ConnectivityLinkAndAddressesFollowTheNamespace)
{
    // Neighbouring rows differ in small steps. A default route in table 100 leaves IPv4 at
    // v4Local, an address with preferred_lft 0 counts as none, and with metric 200 on v0 and 100
    // on v2 the link is v2.
    const struct {
        const char* name;
        std::vector<std::string> setup; // after the veth pair
        Seen expected;
        bool noPair = false;
    } rows[] = {
        {"only loopback", {}, {0, "", {}}, true},
        {"links without addresses", {}, {v4None | v6None, "", {}}},
        {"IPv4 address, no route", {"addr add 192.0.2.2/24 dev v0"}, {v4Local | v6None, "", {"192.0.2.2"}}},
        {"IPv4 default route",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1"},
         {v4Inet | v6None, "v0", {"192.0.2.2"}}},
        {"IPv4 default route outside the main table",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1 table 100"},
         {v4Local | v6None, "", {"192.0.2.2"}}},
        {"deprecated IPv4 address",
         {"addr add 192.0.2.2/24 dev v0 preferred_lft 0", "route add default via 192.0.2.1"},
         {v4None | v6None, "", {}}},
        {"IPv6 address, no route", {"addr add 2001:db8::2/64 dev v0 nodad"}, {v4None | v6Local, "", {}}},
        {"IPv6 default route",
         {"addr add 2001:db8::2/64 dev v0 nodad", "route add default via 2001:db8::1"},
         {v4None | v6Inet, "v0", {}}},
        {"IPv6 link-local only, with a default route",
         {"addr add fe80::2/64 dev v0 nodad", "route add default via fe80::1 dev v0"},
         {v4None | v6None, "", {}}},
        {"both families",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1", "addr add 2001:db8::2/64 dev v0 nodad",
          "route add default via 2001:db8::1"},
         {v4Inet | v6Inet, "v0", {"192.0.2.2"}}},
        {"peer down: no carrier, nothing counts",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1", "link set v1 down"},
         {0, "", {}}},
        {"lowest metric names the network",
         {"link add v2 type veth peer name v3", "link set v3 up", "link set v2 up", "addr add 192.0.2.2/24 dev v0",
          "addr add 198.51.100.2/24 dev v2", "route add default via 192.0.2.1 metric 200",
          "route add default via 198.51.100.1 metric 100"},
         {v4Inet | v6None, "v2", {"192.0.2.2", "198.51.100.2"}}},
    };
    for (const auto& row : rows) {
        // Made anew for each row, so that no link or route carries over from the row before.
        NetNamespace ns;
        // Not being able to enter skips the test; an error after entering fails it.
        if (!ns.entered())
            GTEST_SKIP() << ns.error();
        ASSERT_EQ(ns.error(), "");
        // The pair comes first, since the row's own commands refer to v0 and v1.
        std::vector<std::string> lines = row.noPair ? std::vector<std::string>{} : kVethPair;
        lines.insert(lines.end(), row.setup.begin(), row.setup.end());
        if (!lines.empty()) {
            ASSERT_EQ(ns.ipBatch(lines), "") << row.name;
        }
        EXPECT_EQ(lookUntil(row.expected), row.expected) << row.name;
    }
}

} // namespace
