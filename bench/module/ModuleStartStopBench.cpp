// Time of Module_Initialize and Module_UnInitialize through the C exports,
// for a module with no account: the logger, the media engine, the SIP stack
// with its threads and the callback thread, up and down again. Prints min,
// p50, p99 and max of each over the runs (the first start of the process is
// shown apart: it loads what later starts find ready).
// Run: module_start_stop_bench [runs]
#include "orvane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string home = (std::filesystem::temp_directory_path() / "orvane-start-stop-bench").string();
    std::filesystem::create_directories(home);

    OrvnModule* m = Module_Create();
    std::vector<double> starts, stops;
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
            return 1;
        }
        const double start = msSince(t0);
        t0 = Clock::now();
        if (Module_UnInitialize(m) != ORVN_OK) {
            std::fprintf(stderr, "stop %d failed\n", i);
            return 1;
        }
        const double stop = msSince(t0);
        if (i == 0) {
            firstStart = start;
            continue;
        }
        starts.push_back(start);
        stops.push_back(stop);
    }
    std::printf("module start/stop, no account, %d runs (first start %.2f ms)\n", runs, firstStart);
    print("start", starts);
    print("stop", stops);
    std::filesystem::remove_all(home);
    return 0;
}
