// The C host on a network that changes under it. Two network namespaces of
// the test's own, joined by a veth pair: kamailio on 192.0.2.1 in one, the
// host in the other with its own view of the resolver configuration. The
// test removes and adds the host's addresses, floods it with changes and
// restarts the registrar, and reads the REGISTERs on kamailio's side.
#include "support/ChildProcess.h"
#include "support/Kamailio.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* WireMark = "WIRE-REGISTER ";
constexpr const char* BindingsMark = "BINDINGS ";
constexpr std::uint16_t RegistrarPort = 5060;

// A thread that lives in a namespace of its own and runs what it is given
// there; programs it starts live there too and stay bound to it.
class NamespaceThread {
public:
    NamespaceThread()
        : thread([this] { loop(); })
    {
        run([this] {
            ns = std::make_unique<NetNamespace>();
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
        });
    }
    ~NamespaceThread()
    {
        run([this] {
            kamailio.reset();
            ns.reset();
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }

    void run(std::function<void()> work)
    {
        std::packaged_task<void()> task(std::move(work));
        auto finished = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push(std::move(task));
        }
        wake.notify_one();
        finished.get();
    }

    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<Kamailio> kamailio;
    pid_t tid = 0;

private:
    void loop()
    {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return done || !tasks.empty(); });
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop();
            }
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::queue<std::packaged_task<void()>> tasks;
    bool done = false;
    std::thread thread; // last: starts once the rest exists
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// "udp 192.0.2.3 ct=<sip:alice@192.0.2.3:5070...>": the REGISTERs kamailio got.
std::vector<std::string> registers(const std::string& log)
{
    std::vector<std::string> out;
    for (auto at = log.find(WireMark); at != std::string::npos; at = log.find(WireMark, at + 1))
        out.push_back(log.substr(at + std::string(WireMark).size(),
                                 log.find('\n', at) - at - std::string(WireMark).size()));
    return out;
}

// A REGISTER of that transport sent from `address`, with `address` in its Contact.
bool registeredFrom(const std::string& log, const std::string& proto, const std::string& address)
{
    for (const std::string& r : registers(log))
        if (r.rfind(proto + " " + address + " ", 0) == 0 && r.find("@" + address + ":") != std::string::npos)
            return true;
    return false;
}

// How many bindings `user` had at kamailio after its last REGISTER.
std::string lastBindings(const std::string& log, const std::string& user)
{
    const std::string mark = BindingsMark + user + " ";
    const auto at = log.rfind(mark);
    if (at == std::string::npos)
        return "none";
    return log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
}

// The last REGISTER of that transport.
std::string lastRegister(const std::string& log, const std::string& proto)
{
    std::string last;
    for (const std::string& r : registers(log))
        if (r.rfind(proto + " ", 0) == 0)
            last = r;
    return last;
}

std::string homeLog(const std::filesystem::path& home)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path());
        std::ostringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    return text;
}

// The module's log lines about connections, registrations and DNS, for
// failure messages.
std::string homeLogLines(const std::filesystem::path& home)
{
    std::istringstream in(homeLog(home));
    std::string out;
    for (std::string line; std::getline(in, line);)
        for (const char* what : {"ConnectionTerminated", "onRequestRetry", "forceRefresh", "next REGISTER", "DNS",
                 "onFailure(", "onSuccess(", "stale binding"})
            if (line.find(what) != std::string::npos) {
                out += line + "\n";
                break;
            }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc); // same file: the host sees it through its bind mount
    out << text;
}

TEST(NetworkSwitchHost, RegistersAgainFromEachNewAddressOverUdpAndTcp)
{
    if (!Kamailio::binary())
        GTEST_SKIP() << Kamailio::kMissing;
    if (!findProgram("unshare"))
        GTEST_SKIP() << "unshare (util-linux) not found";
    NetNamespace hostNs;
    if (!hostNs.entered())
        GTEST_SKIP() << hostNs.error();
    NamespaceThread registrarNs;
    ASSERT_TRUE(registrarNs.ns && registrarNs.ns->entered()) << registrarNs.ns->error();

    ASSERT_EQ(hostNs.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}), "");
    ASSERT_EQ(hostNs.ip({"link", "set", "v1", "netns", std::to_string(registrarNs.tid)}), "");
    registrarNs.run([&] {
        ASSERT_EQ(registrarNs.ns->ipBatch({"link set v1 addrgenmode none", "addr add 192.0.2.1/24 dev v1",
                                           "link set v1 up"}),
                  "");
    });
    ASSERT_EQ(hostNs.ipBatch({"link set v0 addrgenmode none", "addr add 192.0.2.2/24 dev v0", "link set v0 up",
                              "route add default via 192.0.2.1"}),
              "");

    const std::string password = "switch-" + std::to_string(::getpid());
    registrarNs.run([&] {
        KamailioOptions o;
        o.host = "192.0.2.1";
        o.port = RegistrarPort;
        o.users = {{"alice", password}, {"bob", password}};
        std::string config = Kamailio::makeConfig(o, "@DB_DIR@");
        const std::string at = "if (is_method(\"REGISTER\")) {\n";
        const auto pos = config.find(at);
        ASSERT_NE(pos, std::string::npos);
        config.insert(pos + at.size(), std::string("\t\txlog(\"L_ERR\", \"") + WireMark + "$pr $si ct=$ct\\n\");\n");
        // What the location table holds for the AOR once the REGISTER is saved.
        const std::string saved = "\t\tif (!save(\"location\")) {\n\t\t\tsl_reply_error();\n\t\t}\n";
        const auto savedAt = config.find(saved);
        ASSERT_NE(savedAt, std::string::npos);
        config.insert(savedAt + saved.size(),
                      std::string("\t\tif (reg_fetch_contacts(\"location\", \"$fu\", \"own\")) {\n") +
                          "\t\t\txlog(\"L_ERR\", \"" + BindingsMark + "$fU $(ulc(own=>count))\\n\");\n" +
                          "\t\t} else {\n\t\t\txlog(\"L_ERR\", \"" + BindingsMark + "$fU 0\\n\");\n\t\t}\n");
        o.config = config;
        registrarNs.kamailio = std::make_unique<Kamailio>(o);
        registrarNs.kamailio->start();
    });
    Kamailio& kamailio = *registrarNs.kamailio;

    TempDir files("orvane-switch");
    const std::filesystem::path folder(files.path());
    const std::filesystem::path resolv = folder / "resolv.conf";
    const std::filesystem::path stopFile = folder / "stop";
    const std::filesystem::path home = folder / "home";
    std::filesystem::create_directory(home);
    writeFile(resolv, "nameserver 192.0.2.53\n");

    ChildProcess::Options options;
    // Its own mount namespace, where the test's file is the resolver
    // configuration.
    options.args = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\"", resolv.string(), ORVANE_C_HOST_PROGRAM};
    options.env = {{"ORVANE_HOST_REGISTRAR", "192.0.2.1"},
                   {"ORVANE_HOST_PORT", std::to_string(RegistrarPort)},
                   {"ORVANE_HOST_TLS_PORT", "0"},
                   {"ORVANE_HOST_CA", ""},
                   {"ORVANE_HOST_PASSWORD", password},
                   {"ORVANE_HOST_LOCAL_PORTS", "5070 5072 0 0"},
                   {"ORVANE_HOST_HOME", home.string() + "/"},
                   {"ORVANE_HOST_SCENARIO", "switch"},
                   {"ORVANE_HOST_STOP_FILE", stopFile.string()},
                   {"ORVANE_HOST_LOG_LEVEL", "1"}};
    ChildProcess host(options);
    const auto says = [&](const std::string& what, std::chrono::milliseconds limit) {
        return eventually([&] { return host.stdoutText().find(what) != std::string::npos || !host.running(); },
                          limit) &&
               host.stdoutText().find(what) != std::string::npos;
    };
    const auto registeredBoth = [&](const std::string& address) {
        return eventually(
            [&] {
                const std::string log = kamailio.log();
                return registeredFrom(log, "udp", address) && registeredFrom(log, "tcp", address);
            },
            20s);
    };
    // Each account has exactly one binding left: the one of its last address.
    const auto oneBindingEach = [&] {
        return eventually(
            [&] {
                const std::string log = kamailio.log();
                return lastBindings(log, "alice") == "1" && lastBindings(log, "bob") == "1";
            },
            10s);
    };
    const auto context = [&] {
        return "host:\n" + host.stdoutText() + host.stderrText() + "\nhost log:\n" + homeLogLines(home) +
               "\nregistrar:\n" + kamailio.log();
    };

    ASSERT_TRUE(says("registered\n", 30s)) << context();
    EXPECT_TRUE(registeredBoth("192.0.2.2")) << context();

    // The address goes: the host hears the network is lost.
    ASSERT_EQ(hostNs.ip({"addr", "del", "192.0.2.2/24", "dev", "v0"}), "");
    ASSERT_TRUE(says("network: NoNetwork 0", 10s)) << context();

    // A new address and new DNS servers: both accounts register from it.
    writeFile(resolv, "nameserver 192.0.2.54\n");
    ASSERT_EQ(hostNs.ipBatch({"addr add 192.0.2.3/24 dev v0", "route add default via 192.0.2.1"}), "");
    ASSERT_TRUE(says("network: v0 1", 10s)) << context();
    EXPECT_TRUE(registeredBoth("192.0.2.3")) << context();
    EXPECT_TRUE(oneBindingEach()) << context();
    // The reload's completion is what starts the source lookups.
    EXPECT_NE(homeLog(home).find("!!! makeNetworksSwitch v4:1 v6:0"), std::string::npos);
    EXPECT_NE(homeLog(home).find("determineSourceInterface after reloadDns"), std::string::npos);

    // Two hundred changes in one go, ending on a third address.
    std::vector<std::string> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back("addr add 192.0.2.100/24 dev v0");
        flood.push_back("addr del 192.0.2.100/24 dev v0");
    }
    flood.push_back("addr del 192.0.2.3/24 dev v0");
    flood.push_back("addr add 192.0.2.4/24 dev v0");
    flood.push_back("route add default via 192.0.2.1");
    const std::size_t before = registers(kamailio.log()).size();
    ASSERT_EQ(hostNs.ipBatch(flood), "");
    EXPECT_TRUE(registeredBoth("192.0.2.4")) << context();
    std::this_thread::sleep_for(3s); // nothing more may follow
    const std::string afterFlood = kamailio.log();
    EXPECT_EQ(lastRegister(afterFlood, "udp").rfind("udp 192.0.2.4 ", 0), 0u) << context();
    EXPECT_EQ(lastRegister(afterFlood, "tcp").rfind("tcp 192.0.2.4 ", 0), 0u) << context();
    // Each REGISTER is asked for its credentials once; a flood that was not
    // settled would show a run of them.
    EXPECT_LE(registers(afterFlood).size() - before, 16u) << context();
    EXPECT_EQ(lastBindings(afterFlood, "alice"), "1") << context();
    EXPECT_EQ(lastBindings(afterFlood, "bob"), "1") << context();

    // An empty resolver configuration: the switch still goes through.
    writeFile(resolv, "");
    ASSERT_EQ(hostNs.ipBatch({"addr del 192.0.2.4/24 dev v0", "addr add 192.0.2.5/24 dev v0",
                              "route add default via 192.0.2.1"}),
              "");
    EXPECT_TRUE(registeredBoth("192.0.2.5")) << context();
    EXPECT_TRUE(oneBindingEach()) << context();

    // A resolver configuration not even root may read, laid over the host's
    // own view of it: the switch still goes through (the resolver keeps its
    // servers, which the stack's own tests show).
    const auto inHostMounts = [&](std::vector<std::string> command) {
        ChildProcess::Options o;
        o.args = {"nsenter", "-t", std::to_string(host.pid()), "-m"};
        o.args.insert(o.args.end(), command.begin(), command.end());
        ChildProcess p(o);
        const auto st = p.wait(10s);
        return st && st->success();
    };
    ASSERT_TRUE(inHostMounts({"mount", "--bind", "/proc/sys/net/ipv4/route/flush", "/etc/resolv.conf"}));
    ASSERT_EQ(hostNs.ipBatch({"addr del 192.0.2.5/24 dev v0", "addr add 192.0.2.6/24 dev v0",
                              "route add default via 192.0.2.1"}),
              "");
    EXPECT_TRUE(registeredBoth("192.0.2.6")) << context();
    EXPECT_TRUE(oneBindingEach()) << context();
    EXPECT_TRUE(inHostMounts({"umount", "/etc/resolv.conf"}));

    // The registrar goes away and comes back a few seconds later: the TCP
    // account's broken connection is refreshed at once, then paced from one
    // second up, so it registers again within seconds of the return.
    const std::size_t tcpSuccesses = count(host.stdoutText(), "account 2 state 0 ");
    registrarNs.run([&] { registrarNs.kamailio->stop(); });
    std::this_thread::sleep_for(3s);
    registrarNs.run([&] { registrarNs.kamailio->start(); });
    const auto back = std::chrono::steady_clock::now();
    // A refresh that raced the stop may succeed first and fail after: wait
    // for the account's last word to be a success from the new start.
    const auto lastTcpWordIsSuccess = [&] {
        const std::string out = host.stdoutText();
        const auto at = out.rfind("account 2 state ");
        return at != std::string::npos && out.compare(at, 18, "account 2 state 0 ") == 0;
    };
    EXPECT_TRUE(eventually(
        [&] {
            return count(host.stdoutText(), "account 2 state 0 ") > tcpSuccesses && lastTcpWordIsSuccess() &&
                   registeredFrom(kamailio.log(), "tcp", "192.0.2.6");
        },
        60s))
        << context();
    // Paced at 1, 2, 4, 8 and 16 s while it was away: back within that pace
    // (a sanitizer build on a loaded machine may need the 16 s step), long
    // before the two-minute retry time.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 60s) << context();
    EXPECT_TRUE(registeredFrom(kamailio.log(), "tcp", "192.0.2.6")) << context();

    writeFile(stopFile, "");
    const auto status = host.wait(30s);
    ASSERT_TRUE(status) << "the host hangs:\n" << context();
    EXPECT_TRUE(status->success()) << status->describe() << "\n" << context();
    EXPECT_NE(host.stdoutText().find("PASSED"), std::string::npos) << context();
}

} // namespace
