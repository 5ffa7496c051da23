// Calls between two hosts of the library, each in its own process
// (tests/module/CallHost.c), through kamailio on loopback with digest
// accounts; PCMU, no ICE, no SRTP.
//
// 1. Call setup: calls placed one after another (ORVANE_BENCH_CALLS, 50);
//    for each, the time from the caller's Call_Invite to the first RTP packet
//    its statistics count (measured inside the caller's process). The callee
//    answers from its incoming-call callback. p50, p99 and the largest.
// 2. Concurrent calls (ORVANE_BENCH_CONCURRENT, 100) with audio both ways:
//    each side plays a looping tone file into every call. CPU time of each
//    host process over ORVANE_BENCH_SECONDS (10) with every call up, and the
//    resident memory the calls added, per call.
// ORVANE_BENCH_SETTLE_MS (0) waits that long after both hosts registered
// before the first call: a host that calls at once pays for what the engine
// still starts in the background, one started a while ago does not.
// ORVANE_BENCH_LOGLEVEL sets the hosts' log level (3: warnings, the default;
// ORVANE_KEEP_TEST_FILES=1 keeps their logs).
#include "support/AudioHelpers.h"
#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/KamailioHosts.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using orvane::testsupport::HostProcess;
using orvane::testsupport::hostWords;
using orvane::testsupport::Kamailio;
using orvane::testsupport::KamailioHosts;
using orvane::testsupport::KamailioOptions;
using orvane::testsupport::TempDir;

int setting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// user + system CPU seconds of a process.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) { // field 3 is the state
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15) {
            stime = std::stoull(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct Bench {
    std::unique_ptr<KamailioHosts> registrar;
    std::unique_ptr<HostProcess> alice;
    std::unique_ptr<HostProcess> bob;
    TempDir files { "orvane-host-call-bench" };

    std::unique_ptr<HostProcess> startHost(const std::string& user, int range)
    {
        const char* level = std::getenv("ORVANE_BENCH_LOGLEVEL");
        return registrar->startHost(ORVANE_CALL_HOST, user,
            { { "audiocodecs", "pcmu,telephone-event" }, { "rtpstartport", std::to_string(range) },
                { "loglevel", level ? level : "3" }, { "expire", "600" } });
    }
};

unsigned long callIdOf(const std::string& line)
{
    auto w = hostWords(line);
    return w.size() >= 2 ? std::stoul(w[1]) : 0;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void callSetup(Bench& b, int calls)
{
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        auto placed = b.alice->command("call bob");
        if (placed.result != 0)
            throw std::runtime_error("call failed: " + placed.line);
        auto media = b.alice->command("waitmedia " + std::to_string(placed.value) + " 10000", 15s);
        if (media.result != 0)
            throw std::runtime_error("no media: " + media.line + "\n" + b.alice->transcript());
        ms.push_back(static_cast<double>(media.value) / 1000.0);
        b.alice->command("hangup " + std::to_string(placed.value));
        if (!b.alice->waitFor("onCallTerminated " + std::to_string(placed.value), 10s)
            || !b.bob->waitFor("onCallTerminated ", 10s))
            throw std::runtime_error("call did not end\n" + b.alice->transcript());
    }
    std::printf("call setup, Call_Invite to first RTP received, %d calls one after another:\n", calls);
    std::printf("  p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(ms, 0.5), percentile(ms, 0.99),
        *std::max_element(ms.begin(), ms.end()));
}

void concurrentCalls(Bench& b, int calls, int seconds)
{
    const std::string tone = (b.files / "tone.mp3").string();
    orvane::mediatest::writeFile(tone, orvane::mediatest::encodeMp3(orvane::mediatest::sine(800, 12000, 48000)));
    b.alice->skipToEnd();
    b.bob->skipToEnd();
    const long aliceBefore = residentKiB(b.alice->pid());
    const long bobBefore = residentKiB(b.bob->pid());

    std::vector<unsigned long> aliceCalls;
    for (int i = 0; i < calls; ++i) {
        auto placed = b.alice->command("call bob");
        if (placed.result != 0)
            throw std::runtime_error("call " + std::to_string(i) + " failed: " + placed.line);
        aliceCalls.push_back(placed.value);
    }
    std::vector<unsigned long> bobCalls;
    for (unsigned long id : aliceCalls) {
        auto connected = b.alice->waitFor("onCallConnected " + std::to_string(id) + " ", 30s);
        auto incoming = b.bob->waitFor("onCallIncoming ", 30s);
        if (!connected || !incoming)
            throw std::runtime_error("call " + std::to_string(id) + " did not connect\n" + b.alice->transcript()
                + b.bob->transcript());
        bobCalls.push_back(callIdOf(*incoming));
    }
    for (unsigned long id : aliceCalls)
        if (b.alice->command("play " + std::to_string(id) + " " + tone + " 1").result != 0)
            throw std::runtime_error("play failed on alice's call " + std::to_string(id));
    for (unsigned long id : bobCalls)
        if (b.bob->command("play " + std::to_string(id) + " " + tone + " 1").result != 0)
            throw std::runtime_error("play failed on bob's call " + std::to_string(id));
    int flowing = 0;
    for (unsigned long id : aliceCalls)
        flowing += b.alice->command("waitmedia " + std::to_string(id) + " 5000").result == 0;
    for (unsigned long id : bobCalls)
        flowing += b.bob->command("waitmedia " + std::to_string(id) + " 5000").result == 0;
    std::this_thread::sleep_for(1s);

    const double aliceCpu = cpuSeconds(b.alice->pid());
    const double bobCpu = cpuSeconds(b.bob->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double aliceUsed = cpuSeconds(b.alice->pid()) - aliceCpu;
    const double bobUsed = cpuSeconds(b.bob->pid()) - bobCpu;
    const long aliceAfter = residentKiB(b.alice->pid());
    const long bobAfter = residentKiB(b.bob->pid());

    std::printf("%d concurrent calls with audio both ways (%d of %d call sides receiving RTP), over %.1f s:\n", calls,
        flowing, 2 * calls, wall);
    for (auto [name, used, before, after] : { std::tuple { "caller", aliceUsed, aliceBefore, aliceAfter },
             std::tuple { "callee", bobUsed, bobBefore, bobAfter } }) {
        std::printf("  %s host: CPU %.1f %% of one core (%.3f %% per call), memory %+ld KiB (%.0f KiB per call)\n",
            name, 100.0 * used / wall, 100.0 * used / wall / calls, after - before,
            static_cast<double>(after - before) / calls);
    }

    for (unsigned long id : aliceCalls)
        b.alice->command("hangup " + std::to_string(id));
    for (unsigned long id : aliceCalls)
        b.alice->waitFor("onCallTerminated " + std::to_string(id) + " ", 20s);
}

} // namespace

int main()
{
    if (!Kamailio::binary()) {
        std::printf("%s\n", Kamailio::kMissing);
        return 0;
    }
    try {
        Bench b;
        b.registrar = std::make_unique<KamailioHosts>(KamailioOptions {}, std::vector<std::string> { "alice", "bob" });
        b.alice = b.startHost("alice", 20000);
        b.bob = b.startHost("bob", 30000);
        b.bob->command("autoanswer 1");
        if (const char* settle = std::getenv("ORVANE_BENCH_SETTLE_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(settle)));
        callSetup(b, setting("ORVANE_BENCH_CALLS", 50));
        concurrentCalls(b, setting("ORVANE_BENCH_CONCURRENT", 100), setting("ORVANE_BENCH_SECONDS", 10));
        for (auto* host : { b.alice.get(), b.bob.get() }) {
            auto status = host->stop();
            if (!status.success())
                std::printf("%s ended with %s\n", host->name().c_str(), status.describe().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
