// Time of Module_Initialize and Module_UnInitialize through the C exports,
// for a module with no account and with one (registered when
// ORVANE_BENCH_SERVER, ORVANE_BENCH_USER and ORVANE_BENCH_PASSWORD name a
// registrar, else at a loopback kamailio it starts when one is installed):
// the logger, the media engine, the SIP stack
// with its threads and the callback thread, up and down again. Prints min,
// p50, p99 and max of each over the runs (the first start of the process is
// shown apart: it loads what later starts find ready).
// Run: module_start_stop_bench [runs]
#include "orvane.h"

#ifdef ORVANE_BENCH_KAMAILIO
#include "support/Kamailio.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-6s min %7.2f ms  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, ms.front(), at(0.5),
                at(0.99), ms.back());
}

struct Account {
    std::string server, user, password;
    bool registers;
};

bool measure(OrvnModule* m, const std::string& home, int runs, const Account* account);

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string home = (std::filesystem::temp_directory_path() / "orvane-start-stop-bench").string();
    std::filesystem::create_directories(home);

    OrvnModule* m = Module_Create();
    if (!measure(m, home, runs, nullptr))
        return 1;
    // One account: added right after the start and, with a registrar in the
    // environment, registered before the stop (which then unregisters).
    const char* server = std::getenv("ORVANE_BENCH_SERVER");
    const char* user = std::getenv("ORVANE_BENCH_USER");
    const char* password = std::getenv("ORVANE_BENCH_PASSWORD");
#ifdef ORVANE_BENCH_KAMAILIO
    // Without a registrar given, one of our own on loopback.
    std::unique_ptr<orvane::testsupport::Kamailio> registrar;
    std::string ownServer;
    if (!server && orvane::testsupport::Kamailio::binary()) {
        orvane::testsupport::KamailioOptions o;
        o.tcp = false;
        o.users = {{"bench", "bench-secret"}};
        registrar = std::make_unique<orvane::testsupport::Kamailio>(o);
        registrar->start();
        ownServer = "127.0.0.1:" + std::to_string(registrar->port());
        server = ownServer.c_str();
        user = "bench";
        password = "bench-secret";
    }
#endif
    Account account{server ? server : "127.0.0.1:9", user ? user : "bench", password ? password : "",
                    server && user && password};
    if (!measure(m, home, runs, &account))
        return 1;
    std::filesystem::remove_all(home);
    return 0;
}

namespace {

bool measure(OrvnModule* m, const std::string& home, int runs, const Account* account)
{
    std::vector<double> starts, stops, registrations;
    double firstStart = 0;
    for (int i = 0; i <= runs; ++i) {
        IniData* ini = Ini_GetDefault();
        Ini_SetHomeFolder(ini, home.c_str());
        Ini_SetBrandName(ini, "bench");
        Ini_SetLogLevelFile(ini, 2); // a log file, as hosts run it
        Ini_SetLogLevelIde(ini, 5);
        Ini_SetDmpOnUnhandledExc(ini, 0);
        auto t0 = Clock::now();
        if (Module_Initialize(m, ini) != ORVN_OK) {
            std::fprintf(stderr, "start %d failed\n", i);
            return false;
        }
        uint32_t accId = 0;
        if (account) {
            AccData* acc = Acc_GetDefault();
            Acc_SetSipServer(acc, account->server.c_str());
            Acc_SetSipExtension(acc, account->user.c_str());
            Acc_SetSipPassword(acc, account->password.c_str());
            Acc_SetTranspBindAddr(acc, "127.0.0.1");
            Acc_SetExpireTime(acc, account->registers ? 300 : 0);
            if (Account_Add(m, acc, &accId) != ORVN_OK) {
                std::fprintf(stderr, "account %d failed\n", i);
                return false;
            }
        }
        const double start = msSince(t0);
        if (account && account->registers) {
            const auto t1 = Clock::now();
            uint8_t state = ORVN_REG_IN_PROGRESS;
            while (state == ORVN_REG_IN_PROGRESS && msSince(t1) < 5000) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                Account_GetRegState(m, accId, &state);
            }
            if (state != ORVN_REG_SUCCEEDED) {
                std::fprintf(stderr, "registration %d: state %d\n", i, state);
                return false;
            }
            registrations.push_back(msSince(t1));
        }
        t0 = Clock::now();
        if (Module_UnInitialize(m) != ORVN_OK) {
            std::fprintf(stderr, "stop %d failed\n", i);
            return false;
        }
        const double stop = msSince(t0);
        if (i == 0) {
            firstStart = start;
            continue;
        }
        starts.push_back(start);
        stops.push_back(stop);
    }
    if (!account)
        std::printf("module start/stop, no account, %d runs (first start %.2f ms)\n", runs, firstStart);
    else
        std::printf("module start/stop, one account %s, %d runs (start includes Account_Add)\n",
                    account->registers ? "registered at the registrar" : "without registration", runs);
    print("start", starts);
    if (!registrations.empty())
        print("reg", registrations);
    print("stop", stops);
    return true;
}

} // namespace
