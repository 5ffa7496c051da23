// Cost of a log site below the threshold (no text may be built) and throughput of lines written to
// the log file, from one and from several threads. Run: logging_bench [lines per run]
#include "logging/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void belowThreshold()
{
    constexpr long kCalls = 500'000'000;
    Orvane::sdkLogLevel = 3;
    auto start = Clock::now();
    for (long i = 0; i < kCalls; ++i)
        ORVN_LOG(Orvane::LogLevel::Info, "call " << i << " dropped before any text is built");
    double s = secondsSince(start);
    std::printf("below threshold:       %6.2f ns per call (%ld calls)\n", s * 1e9 / kCalls, kCalls);
}

// Lines per second from the first line to the end of stop, which drains the queue into the file.
void throughput(const std::string& path, int threads, long lines)
{
    std::filesystem::remove(path);
    Orvane::initLog(path, "Bench", 2, Orvane::kLogLevelOff);
    long perThread = lines / threads;
    auto start = Clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, perThread] {
            for (long i = 0; i < perThread; ++i)
                ORVN_LOG(Orvane::LogLevel::Info, "writer " << t << " line " << i << " callId: 201 state: connected");
        });
    for (auto& w : writers)
        w.join();
    double callers = secondsSince(start);
    Orvane::stopLog();
    double total = secondsSince(start);
    long written = perThread * threads;
    std::printf("written lines, %d thread%s: %9.0f lines/s to the file (caller side %5.0f ns per line)\n", threads,
                threads == 1 ? " " : "s", written / total, callers * 1e9 / perThread);
}

// What a site costs its caller while the queue has room: building the text and handing it over.
void burst(const std::string& path)
{
    constexpr int kBurst = 4096; // half the queue
    constexpr int kRounds = 50;
    std::filesystem::remove(path);
    Orvane::initLog(path, "Bench", 2, Orvane::kLogLevelOff);
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < kBurst; ++i)
            ORVN_LOG(Orvane::LogLevel::Info, "burst line " << i << " callId: 201 state: connected");
        best = std::min(best, secondsSince(start));
        // Let the worker empty the queue before the next round.
        Orvane::stopLog();
        Orvane::initLog(path, "Bench", 2, Orvane::kLogLevelOff);
    }
    Orvane::stopLog();
    std::printf("above threshold:       %6.0f ns per call while the queue has room (best of %d bursts of %d)\n",
                best * 1e9 / kBurst, kRounds, kBurst);
}

} // namespace

int main(int argc, char** argv)
{
    long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::string dir = (std::filesystem::temp_directory_path() / "orvane-logging-bench").string();
    std::filesystem::create_directories(dir);

    belowThreshold();
    burst(dir + "/Bench.log");
    throughput(dir + "/Bench.log", 1, lines);
    throughput(dir + "/Bench.log", 4, lines);

    std::filesystem::remove_all(dir);
    return 0;
}
