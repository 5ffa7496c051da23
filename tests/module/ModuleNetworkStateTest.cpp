// The module with its network monitor, started inside a network namespace
// of the test's own: the host hears the network come and go.

#include "CallbackTestSupport.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using callback_test::Host;
using Orvane::OrvaneModule;
using orvane::testsupport::NetNamespace;
using orvane::testsupport::TempDir;

// Runs a real module inside a private network namespace, changes the links there and checks what
// reaches the host and the log. The helpers observe from outside the module: one looks for a
// thread by name under /proc, the others poll for up to five seconds, because the monitor works on
// its own thread. The order matters: the namespace is entered before the module starts, and the
// callback is set before the first link appears.
bool threadNamed(const std::string& name)
{
    bool found = false;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            // A thread that ends between the directory read and this open leaves the stream
            // unreadable and text empty, which matches no real name.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            found = found || text == name;
        }
        closedir(dir);
    }
    return found;
}

// The thread names itself once it runs.
bool threadAppears(const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!threadNamed(name)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The module's log file in `home` names `text`, now or within five seconds.
bool logSays(const std::string& home, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Each pass reopens every file, so lines appended since the last pass are seen. The
        // deadline is tested after the search, so at least one full pass is made.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            std::ifstream in(entry.path());
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(text) != std::string::npos)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ModuleNetworkState, TheHostHearsTheNetworkComeAndGoAndTheMonitorEndsWithTheModule)
{
    NetNamespace ns;
    if (!ns.entered())
        GTEST_SKIP() << ns.error();
    ASSERT_EQ(ns.error(), "");
    // Host is shared state, and the exact call lists below would fail on a call left over from
    // earlier.
    Host::get().reset();
    TempDir home("orvane-netstate");
    OrvaneModule module;
    auto* ini = new IniData;
    ini->homeFolder = home.path();
    ini->logLevelFile = 2;
    ini->logLevelIde = 5;
    ini->dmpOnUnhandledExc = 0;
    // Only loopback: nothing to tell, so the callback set after the start
    // misses nothing.
    ASSERT_EQ(module.initialize(ini), ORVN_OK);
    EXPECT_TRUE(threadAppears("orvn-netmon"));
    ASSERT_EQ(module.callbackSetNetworkState(callback_test::cNetworkState), ORVN_OK);

    ASSERT_EQ(ns.ipBatch({"link add v0 type veth peer name v1", "link set v0 addrgenmode none",
                          "link set v1 addrgenmode none", "link set v1 up", "link set v0 up",
                          "addr add 192.0.2.2/24 dev v0", "route add default via 192.0.2.1"}),
              "");
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onNetworkState(v0,1)"});
    // The SIP side follows the restored network.
    EXPECT_TRUE(logSays(home.path(), "!!! makeNetworksSwitch v4:1 v6:0"));

    // Only the peer goes down: v0 stays administratively up but loses its carrier, and that alone
    // must be reported as no network.
    ASSERT_EQ(ns.ip({"link", "set", "v1", "down"}), "");
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onNetworkState(NoNetwork,0)"});

    ASSERT_EQ(module.unInitialize(), ORVN_OK);
    // Checked once without waiting, so the monitor thread must already have ended when
    // unInitialize returns.
    EXPECT_FALSE(threadNamed("orvn-netmon"));
    Host::get().reset();
}

} // namespace
