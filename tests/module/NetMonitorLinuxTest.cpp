/*
 * Runs the Linux network monitor against real kernel state: each test that needs a network enters
 * its own namespace, changes links, addresses and routes with ip commands, and compares what was
 * posted and found. The monitor hands records to a poster, which queues them under a mutex; a
 * checker thread takes them in order and runs the change check once per record. A test enters the
 * namespace first, starts the monitor, changes the network and then calls settle, which waits for
 * both threads to go quiet and empties the collected results. The DNS test needs neither namespace
 * nor started monitor.
 */
#include "NetMonitorLinux.h"
#include "platform/NetworkSnapshot.h"

#include "support/NetNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using orvane::testsupport::NetNamespace;
using orvane::testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

// One finding of the change check. In these tests state 1 comes when v0 becomes usable, 2 when its
// addresses change while it stays connected, and 0 with the name "NoNetwork" when the connection
// is lost.
struct Change {
    int32_t state;
    std::string name;
    bool operator==(const Change&) const = default;
};

// Lets gtest print readable values when a comparison of changes fails.
std::ostream& operator<<(std::ostream& os, const Change& c)
{
    return os << '{' << c.state << ", " << c.name << '}';
}

// The monitor with what the module puts around it: a poster, and a thread
// in the role of the callback thread that runs the change check for every
// record, in order. Made inside the test's namespace, so every thread of it
// lives there.
class Watched {
public:
    // Members are initialised in declaration order: quietTime reads options.settle before options
    // is moved into the monitor, and checker comes last so that its thread finds the mutex, the
    // queue and the flags already built. The monitor is not started here; the test does that.
    explicit Watched(NetMonitorLinux::Options options = {})
        : quietTime(options.settle + 550ms),
          monitor([this](NetMonitorData d) { posted(std::move(d)); }, std::move(options)),
          checker([this] { checkLoop(); })
    {
    }
    ~Watched()
    {
        // The monitor stops first so that no record arrives while the checker winds down. A test
        // may have stopped it already, so a second stop has to be harmless.
        monitor.stop();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        wake.notify_all();
        checker.join();
    }

    // Longer than the monitor waits for changes to settle.
    const std::chrono::milliseconds quietTime;
    NetMonitorLinux monitor;

    // Waits for at least `changes` changes, then until nothing has been
    // posted for a while; answers what was posted and found since the last
    // call.
    struct Outcome {
        std::vector<NetMonitorData> posts;
        std::vector<Change> changes;
    };
    // Passing 0 skips the first wait. Each of the two phases has its own limit of about 10 s and a
    // timeout is not reported, so the caller's checks on the outcome must catch it.
    Outcome settle(std::size_t changes)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, 10s, [&] { return found.size() >= changes; });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const std::size_t seen = postCount;
            // Only a new post breaks the quiet time; the checker's notifications leave postCount
            // as it was and the wait goes on. With a settle option of 1 s the quiet time is 1550
            // ms, long enough for a report still being held back to arrive.
            const bool quiet = !wake.wait_for(lock, quietTime, [&] { return postCount != seen; });
            // An empty queue is not enough: the checker removes a record before it checks it, so a
            // finding may still be on its way while checking is true.
            if ((quiet && queue.empty() && !checking) || std::chrono::steady_clock::now() > deadline)
                break;
        }
        Outcome out{std::move(posts), std::move(found)};
        // A moved-from vector has no guaranteed content, so both are cleared for the next call.
        posts.clear();
        found.clear();
        return out;
    }

private:
    void posted(NetMonitorData d)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back(d);
            queue.push_back(std::move(d));
            ++postCount;
        }
        // The checker and settle wait on the same condition variable for different things, so both
        // must be woken.
        wake.notify_all();
    }
    void checkLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ending || !queue.empty(); });
            // Records still queued when ending is set are checked before the thread leaves,
            // because only an empty queue ends the loop.
            if (queue.empty())
                return;
            // The record only triggers the check; its content is not passed on.
            queue.pop_front();
            checking = true;
            // The check runs without the lock so that the monitor can post meanwhile. The checking
            // flag covers this gap for settle.
            lock.unlock();
            std::string name;
            int32_t state = -1;
            const bool changed = monitor.detectNetworkChange(name, state);
            lock.lock();
            checking = false;
            if (changed)
                found.push_back({state, name});
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<NetMonitorData> posts;
    std::deque<NetMonitorData> queue;
    std::vector<Change> found;
    // Never reset, since settle only looks for a difference between two readings.
    std::size_t postCount = 0;
    bool checking = false;
    bool ending = false;
    std::thread checker;
};

bool sameRecord(const NetMonitorData& a, const NetMonitorData& b)
{
    return a.name == b.name && a.connected == b.connected && a.ipv4Internet == b.ipv4Internet &&
           a.ipv6Internet == b.ipv6Internet;
}

// Lines for one ip batch. Mode none stops the kernel from adding IPv6 link-local addresses, so the
// tests see only the addresses they add. Both ends must be up before v0 has a carrier.
const std::vector<std::string> kVethPair = {
    "link add v0 type veth peer name v1", "link set v0 addrgenmode none", "link set v1 addrgenmode none",
    "link set v1 up", "link set v0 up"};

// Takes the first list by value, so kVethPair stays unchanged for the next caller.
std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The kernel marks a link running a moment after the commands.
void waitForConnectivity(uint32_t bit)
{
    // Gives up silently after 5 s; a failed read counts as "not yet" and is tried again.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto snapshot = NetworkSnapshot::read();
        if (snapshot && (snapshot->connectivity() & bit))
            return;
        std::this_thread::sleep_for(20ms);
    }
}

// A macro because the skip and the assertion must return from the test itself and ns must live in
// the test's scope. Declare a Watched after it, so that its threads are joined before the
// namespace object is destroyed.
#define ENTER_NAMESPACE(ns)                                                                                           \
    NetNamespace ns;                                                                                                  \
    if (!ns.entered())                                                                                                \
        GTEST_SKIP() << ns.error();                                                                                   \
    ASSERT_EQ(ns.error(), "")

TEST(NetMonitorLinuxTest, FollowsLinksAddressesAndRoutes)
{
    ENTER_NAMESPACE(ns);
    auto watched = std::make_unique<Watched>();
    watched->monitor.start();

    // Nothing but loopback: "not connected" is posted and the check finds
    // no change.
    auto out = watched->settle(0);
    ASSERT_EQ(out.posts.size(), 1u);
    EXPECT_TRUE(sameRecord(out.posts[0], {"", false, false, false}));
    EXPECT_TRUE(out.changes.empty());
    EXPECT_FALSE(watched->monitor.ipv4Internet());
    EXPECT_FALSE(watched->monitor.ipv6Internet());

    ASSERT_EQ(ns.ipBatch(with(kVethPair, {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1"})), "");
    out = watched->settle(1);
    EXPECT_EQ(out.changes, (std::vector<Change>{{1, "v0"}}));
    EXPECT_TRUE(watched->monitor.ipv4Internet());
    EXPECT_FALSE(watched->monitor.ipv6Internet());

    ASSERT_EQ(ns.ip({"addr", "add", "192.0.2.3/24", "dev", "v0"}), "");
    EXPECT_EQ(watched->settle(1).changes, (std::vector<Change>{{2, "v0"}}));

    ASSERT_EQ(ns.ip({"link", "set", "v1", "down"}), ""); // v0 loses its carrier
    EXPECT_EQ(watched->settle(1).changes, (std::vector<Change>{{0, "NoNetwork"}}));

    // Only the far end went down, so v0 kept its address and default route; raising v1 is enough
    // to be connected again.
    ASSERT_EQ(ns.ip({"link", "set", "v1", "up"}), "");
    EXPECT_EQ(watched->settle(1).changes, (std::vector<Change>{{1, "v0"}}));

    // Ten address changes in one go: one record, one change.
    std::vector<std::string> ten;
    for (int i = 10; i < 20; ++i)
        ten.push_back("addr add 192.0.2." + std::to_string(i) + "/24 dev v0");
    ASSERT_EQ(ns.ipBatch(ten), "");
    out = watched->settle(1);
    EXPECT_EQ(out.posts.size(), 1u);
    EXPECT_EQ(out.changes, (std::vector<Change>{{2, "v0"}}));

    // After stop nothing more is posted.
    watched->monitor.stop();
    // This address was added in the batch above, so the deletion is a real change that a running
    // monitor would notice.
    ASSERT_EQ(ns.ip({"addr", "del", "192.0.2.10/24", "dev", "v0"}), "");
    out = watched->settle(0);
    EXPECT_TRUE(out.posts.empty());
}

// Unlike the start with loopback alone, an address is present here, and the same "not connected"
// record leads to a change.
TEST(NetMonitorLinuxTest, AnAddressWithoutInternetAtStartIsReportedLost)
{
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.ipBatch(with(kVethPair, {"addr add 192.0.2.2/24 dev v0"})), "");
    waitForConnectivity(NetworkSnapshot::kIpv4Local);
    Watched watched;
    watched.monitor.start();
    auto out = watched.settle(1);
    ASSERT_GE(out.posts.size(), 1u);
    EXPECT_TRUE(sameRecord(out.posts[0], {"", false, false, false}));
    EXPECT_EQ(out.changes, (std::vector<Change>{{0, "NoNetwork"}}));
    // An IPv4 address is enough for IPv4 transports.
    EXPECT_TRUE(watched.monitor.ipv4Internet());
}

TEST(NetMonitorLinuxTest, ConnectivityAnswersFollowTheDefaultRoutes)
{
    // The record's flags follow the default routes, while the IPv4 answer needs just an address:
    // the first row reports false and answers true. The nodad option makes an IPv6 address usable
    // at once, without the wait for duplicate detection.
    const struct {
        const char* name;
        std::vector<std::string> setup;
        bool reportV4, reportV6; // the change record's flags
        bool answerV4, answerV6; // after the check
        std::vector<Change> changes;
    } rows[] = {
        {"IPv4 without a default route", {"addr add 192.0.2.2/24 dev v0"}, false, false, true, false, {}},
        {"IPv4 with a default route",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1"},
         true, false, true, false, {{1, "v0"}}},
        {"IPv6 without a default route", {"addr add 2001:db8::2/64 dev v0 nodad"}, false, false, false, false, {}},
        // Without an IPv4 address the machine counts as not connected.
        {"IPv6 with a default route",
         {"addr add 2001:db8::2/64 dev v0 nodad", "route add default via 2001:db8::1"},
         false, true, false, true, {}},
        {"IPv4 address, IPv6 default route",
         {"addr add 192.0.2.2/24 dev v0", "addr add 2001:db8::2/64 dev v0 nodad",
          "route add default via 2001:db8::1"},
         false, true, true, true, {{1, "v0"}}},
        {"both default routes",
         {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1", "addr add 2001:db8::2/64 dev v0 nodad",
          "route add default via 2001:db8::1"},
         true, true, true, true, {{1, "v0"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ENTER_NAMESPACE(ns);
        Watched watched;
        watched.monitor.start();
        // Takes away the starting record, so that the outcome below holds only what the setup
        // caused.
        watched.settle(0);
        ASSERT_EQ(ns.ipBatch(with(kVethPair, row.setup)), "");
        const auto out = watched.settle(row.changes.size());
        ASSERT_FALSE(out.posts.empty());
        // The setup may be reported in several steps; only the last record describes its end
        // state.
        const NetMonitorData& last = out.posts.back();
        EXPECT_TRUE(last.connected);
        EXPECT_EQ(last.ipv4Internet, row.reportV4);
        EXPECT_EQ(last.ipv6Internet, row.reportV6);
        EXPECT_EQ(watched.monitor.ipv4Internet(), row.answerV4);
        EXPECT_EQ(watched.monitor.ipv6Internet(), row.answerV6);
        EXPECT_EQ(out.changes, row.changes);
    }
}

TEST(NetMonitorLinuxTest, AFloodOfChangesEndsInOneReportOfTheEndState)
{
    std::vector<std::string> churn, flapUp, flapDown;
    for (int i = 0; i < 100; ++i) {
        // Addresses .10 to .59, each used twice (i = 0 and i = 50 both give .10). Every add is
        // followed by its delete, so the second round does not collide with the first.
        const std::string address = "192.0.2." + std::to_string(10 + i % 50) + "/24 dev v0";
        churn.push_back("addr add " + address);
        churn.push_back("addr del " + address);
        flapUp.push_back("link set v1 down");
        flapUp.push_back("link set v1 up");
    }
    churn.push_back("addr add 192.0.2.200/24 dev v0"); // one address more at the end
    flapDown = flapUp;
    flapDown.push_back("link set v1 down");
    const struct {
        const char* name;
        std::vector<std::string> flood;
        std::vector<Change> changes;
    } rows[] = {
        {"address churn", churn, {{2, "v0"}}},
        {"link flapping, up at the end", flapUp, {}},
        {"link flapping, down at the end", flapDown, {{0, "NoNetwork"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ENTER_NAMESPACE(ns);
        ASSERT_EQ(ns.ipBatch(with(kVethPair, {"addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1"})),
                  "");
        // Coalescing is what is tested here, not the exact quiet time (the
        // ten changes of the first test use the real one) nor the cap on a
        // report's delay in an endless flood: a loaded machine must not
        // split the flood.
        NetMonitorLinux::Options options;
        options.settle = 1s;
        options.longest = 10s;
        // The link must be running before the monitor starts, or the start itself would post a
        // record and the flood would not be the only cause of posts.
        waitForConnectivity(NetworkSnapshot::kIpv4Internet);
        Watched watched(options);
        watched.monitor.start(); // connected: nothing to post
        ASSERT_TRUE(watched.settle(0).posts.empty());
        ASSERT_EQ(ns.ipBatch(row.flood), "");
        const auto out = watched.settle(row.changes.size());
        // Flapping that ends where it began still gives one record, but no change.
        EXPECT_EQ(out.posts.size(), 1u);
        EXPECT_EQ(out.changes, row.changes);
    }
}

TEST(NetMonitorLinuxTest, DnsServerTextComesFromTheResolverConfiguration)
{
    TempDir dir("netmon-dns");
    const struct {
        const char* name;
        std::optional<std::string> content; // none: no file
        const char* text;
    } rows[] = {
        {"servers", "nameserver 192.0.2.53\nnameserver 2001:db8::53\nnameserver 12.2.2.2\nnameserver 2.2.2.2\n",
         "/12.2.2.2, /192.0.2.53, /2.2.2.2, /2001:db8::53"},
        {"empty", "", ""},
        {"missing", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        NetMonitorLinux::Options options;
        // For the row without content only the path is formed, so the monitor is pointed at a file
        // that does not exist.
        options.resolverConfig = row.content ? dir.write(row.name, *row.content) : dir.path() + "/" + row.name;
        NetMonitorLinux monitor([](NetMonitorData) {}, options);
        EXPECT_EQ(NetMonitor::formatDnsServers(monitor.systemDnsServers()), row.text) << row.name;
    }
}

} // namespace
