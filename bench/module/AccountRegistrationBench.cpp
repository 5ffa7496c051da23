// 1,000 accounts added through the account operations (one shared UDP
// transport) register with digest authentication against kamailio on
// loopback. The host thread adds them under the module mutex while the SIP
// processing thread runs, as in the module. Prints the time from the first
// add until every account reports success, the time the adds themselves
// took, and the resident memory each registered account adds. Aim: all
// registered within 5 seconds.
#include "AccountOperations.h"
#include "ModuleRegistry.h"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/stack/SipMessage.hxx"
#include "support/Kamailio.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testsupport::Kamailio;
using orvane::testsupport::KamailioOptions;

// Adds accounts from the main thread while a second thread pumps the user agent, whose callbacks
// record registration states in the registry and count the outcomes. One mutex guards the registry
// on both sides, and main polls the atomic counters without it. The agent keeps references to the
// mutex and the registry, so both must outlive it. The stack thread starts before processing and
// stops after it, with shutdown requested while both still run.
class BenchUserAgent : public recon::UserAgent {
public:
    BenchUserAgent(std::mutex& mutex, Orvane::ModuleRegistry& registry,
                   std::shared_ptr<recon::UserAgentMasterProfile> profile)
        : UserAgent(nullptr, std::move(profile))
        , mutex(mutex)
        , registry(registry)
    {
    }
    void onRegistrationSuccess(recon::ConversationProfileHandle id, const resip::SipMessage&) override
    {
        report(id, Orvane::RegStateValue::Registered);
    }
    void onRegistrationFailure(recon::ConversationProfileHandle id, const resip::SipMessage& r) override
    {
        // The old value is tested, so only the first failure is printed, however many follow.
        if (failed++ == 0)
            std::fprintf(stderr, "first failure: %s\n", r.brief().c_str());
        report(id, Orvane::RegStateValue::Failed);
    }
    void onRegistrationRemoved(recon::ConversationProfileHandle id, const resip::SipMessage&) override
    {
        // Touches neither counter, so a removal can't help end the wait in main.
        report(id, Orvane::RegStateValue::Removed);
    }
    void onTransportCreated(recon::TransportHandle id, int port) override
    {
        // The mutex isn't recursive, so this callback and report must not be entered from code
        // that already holds it on the same thread, such as the add in main.
        std::lock_guard<std::mutex> lock(mutex);
        registry.setTransportBoundPort(id, static_cast<uint32_t>(port));
    }
    bool unregOnDestroy() override { return false; }
    void accUpdate(recon::ConversationProfileHandle, recon::AccDataPtr) override {}

    std::atomic<int> registered{0};
    std::atomic<int> failed{0};

private:
    void report(recon::ConversationProfileHandle id, uint8_t state)
    {
        std::lock_guard<std::mutex> lock(mutex);
        registry.setRegState(id, state);
        // Counted after the registry is updated, so once main sees the count, the state is already
        // stored.
        if (state == Orvane::RegStateValue::Registered)
            ++registered;
    }
    std::mutex& mutex;
    Orvane::ModuleRegistry& registry;
};

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    // The first two fields are total and resident size in pages, so with 4096-byte pages 2500
    // resident pages give 10000 KiB. An unreadable file gives 0.
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int accounts = argc > 1 ? std::stoi(argv[1]) : 1000;
    // Without the kamailio binary the run counts as skipped, so it exits with 0.
    if (!Kamailio::binary()) {
        std::printf("skipped: %s\n", Kamailio::kMissing);
        return 0;
    }
    KamailioOptions options;
    options.tcp = false;
    options.debugLevel = 1;
    // The same name and password pattern is used for the accounts below; both must change together
    // or digest authentication fails.
    for (int i = 0; i < accounts; ++i)
        options.users.push_back({"user" + std::to_string(i), "pw" + std::to_string(i)});
    Kamailio kamailio(options);
    kamailio.start();
    const std::string server = "127.0.0.1:" + std::to_string(kamailio.port());

    auto master = std::make_shared<recon::UserAgentMasterProfile>();
    master->dnsServers = "lo/127.0.0.1";
    master->certificatePath() = "";

    IniData settings;
    settings.brandName = "OrvaneBench";
    settings.shareUdpTransport = 1;
    std::mutex mutex;
    Orvane::ModuleRegistry registry;
    // Declared outside the block so that it survives the user agent, which is destroyed before the
    // registrar is stopped.
    int status = 0;
    {
        BenchUserAgent ua(mutex, registry, master);
        ua.startStackThread();
        std::atomic<bool> stop{false};
        std::thread processing([&] {
            // The flag is read between calls, so the later join waits for the call in progress to
            // return.
            while (!stop)
                ua.process(5);
        });
        Orvane::AccountOperations operations(registry, ua, settings);

        // Taken once the agent and its threads exist, so their startup memory stays out of the
        // difference.
        const long before = residentKiB();
        const auto start = Clock::now();
        int refused = 0;
        for (int i = 0; i < accounts; ++i) {
            auto account = std::make_unique<AccData>();
            account->sipServer.set(server);
            account->sipExtension.set("user" + std::to_string(i));
            account->sipPassword.set("pw" + std::to_string(i));
            account->transpBindAddr.set("127.0.0.1");
            account->expireTime.set(3600);
            uint32_t id = 0;
            // Locked only once the account is filled in and released at the end of each pass,
            // which lets callbacks in between adds.
            std::lock_guard<std::mutex> lock(mutex);
            if (operations.add(std::move(account), id) != 0)
                ++refused;
        }
        const double addMs = msSince(start);
        // Counted from the first add, so slow adds use up part of the 60 seconds.
        const auto limit = start + std::chrono::seconds(60);
        // Refused accounts never report and are left out: with 1000 accounts and 3 refused, 997
        // reports end the wait. Failures count too, so a rejected account doesn't hold it until
        // the limit.
        while (ua.registered + ua.failed < accounts - refused && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double registerMs = msSince(start);
        const long after = residentKiB();

        std::printf("accounts: %d through the account operations, shared UDP, against kamailio\n", accounts);
        // Milliseconds times 1000 are microseconds, so 50 ms for 1000 accounts print as 50.0 us
        // each.
        std::printf("adds: %.1f ms (%.1f us each), refused: %d\n", addMs, addMs * 1000 / accounts, refused);
        std::printf("registered: %d, failed: %d, all reported %.1f ms after the first add\n", ua.registered.load(),
                    ua.failed.load(), registerMs);
        std::printf("resident set: %ld KiB before, %ld KiB after: %.1f KiB per registered account\n", before, after,
                    static_cast<double>(after - before) / accounts);
        // Compared with the number requested, so a single refusal, failure or timeout makes the
        // exit code 1.
        status = ua.registered == accounts ? 0 : 1;

        // The processing thread has to keep running here, because it drives the shutdown that the
        // loop below waits for, up to 5 seconds.
        ua.shutdown();
        const auto shutdownLimit = Clock::now() + std::chrono::seconds(5);
        while (!ua.isShutDown() && Clock::now() < shutdownLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        // Joined before the agent is destroyed, since the thread uses it by reference and
        // destroying a joinable thread would terminate the program.
        processing.join();
        ua.stopStackThread();
    }
    kamailio.stop();
    return status;
}
