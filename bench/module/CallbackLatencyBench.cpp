// Latency from an event being posted to the callback thread to the host's C
// callback running, through the module's own setter, gate and dispatcher.
// Prints p50 and p99 for events posted one at a time (the callback thread is
// asleep each time) and for eight unpinned threads posting at a steady rate, each
// with the log file off and on (every event writes its line). The posting
// thread and the callback thread are pinned to the first two allowed cores
// (ORVN_BENCH_CPUS=a,b to choose, "none" to leave them).
// Run: callback_latency_bench [events per run]
#include "EventRecords.h"
#include "OrvaneModule.h"
#include "logging/Logger.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Orvane::CallbackMsgId;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Indexed by the event's call id: when it was posted, how long it took.
std::vector<std::atomic<int64_t>> postedNs;
std::vector<int64_t> latencyNs; // written on the callback thread only
std::atomic<uint32_t> delivered{0};
int callbackCpu = -1;
int pauseUs = 50; // between the events posted one at a time
cpu_set_t allowedCpus; // the posters of the steady run may use any of them

void pinCurrent(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void onDtmf(uint32_t callId, uint16_t)
{
    const int64_t now = nowNs();
    latencyNs[callId] = now - postedNs[callId].load(std::memory_order_acquire);
    delivered.fetch_add(1, std::memory_order_release);
}

void onRinger(bool)
{
    pinCurrent(callbackCpu);
    delivered.fetch_add(1, std::memory_order_release);
}

bool waitDelivered(uint32_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (delivered.load(std::memory_order_acquire) < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void post(Orvane::OrvaneModule& module, uint32_t index)
{
    postedNs[index].store(nowNs(), std::memory_order_release);
    module.callbackGate().post(orvn_rtc::Location("bench", __FILE__), CallbackMsgId::callDtmfReceived,
                               Orvane::CallDtmfReceivedData{index, 1});
}

void report(const char* what, std::vector<int64_t> ns)
{
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double p) { return ns[std::min(ns.size() - 1, static_cast<size_t>(ns.size() * p))] / 1000.0; };
    std::printf("%-44s p50 %8.1f us   p99 %8.1f us   max %9.1f us  (%zu events)\n", what, at(0.50), at(0.99),
                ns.back() / 1000.0, ns.size());
}

void oneAtATime(Orvane::OrvaneModule& module, uint32_t count, const char* what)
{
    delivered = 0;
    for (uint32_t i = 0; i < count; ++i) {
        post(module, i);
        if (!waitDelivered(i + 1)) {
            std::fprintf(stderr, "timed out\n");
            std::exit(1);
        }
        // Let the callback thread fall asleep again, as between real events.
        if (pauseUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    report(what, std::vector<int64_t>(latencyNs.begin(), latencyNs.begin() + count));
}

// Eight threads, each posting one event every `gap`.
void steady(Orvane::OrvaneModule& module, uint32_t count, std::chrono::microseconds gap, const char* what)
{
    constexpr uint32_t kPosters = 8;
    delivered = 0;
    const uint32_t each = count / kPosters;
    std::vector<std::thread> posters;
    for (uint32_t p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            pthread_setaffinity_np(pthread_self(), sizeof(allowedCpus), &allowedCpus);
            auto next = Clock::now();
            for (uint32_t i = 0; i < each; ++i) {
                post(module, p * each + i);
                next += gap;
                std::this_thread::sleep_until(next);
            }
        });
    }
    for (auto& t : posters)
        t.join();
    if (!waitDelivered(each * kPosters)) {
        std::fprintf(stderr, "timed out\n");
        std::exit(1);
    }
    report(what, std::vector<int64_t>(latencyNs.begin(), latencyNs.begin() + each * kPosters));
}

void chooseCpus(int& poster, int& callback)
{
    poster = callback = -1;
    const char* env = std::getenv("ORVN_BENCH_CPUS");
    if (env && std::strcmp(env, "none") == 0)
        return;
    if (env && std::sscanf(env, "%d,%d", &poster, &callback) == 2)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return;
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpus.push_back(i);
    if (cpus.size() >= 2) {
        poster = cpus[0];
        callback = cpus[1];
    }
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 20'000;
    if (const char* pause = std::getenv("ORVN_BENCH_PAUSE_US"))
        pauseUs = std::atoi(pause);
    postedNs = std::vector<std::atomic<int64_t>>(count);
    latencyNs.assign(count, 0);

    int posterCpu = -1;
    sched_getaffinity(0, sizeof(allowedCpus), &allowedCpus);
    chooseCpus(posterCpu, callbackCpu);

    Orvane::OrvaneModule module;
    if (!module.startCallbackThread(false)) {
        std::fprintf(stderr, "cannot start the callback thread\n");
        return 1;
    }
    module.callbackSetRingerState(&onRinger);
    module.callbackSetCallDtmfReceived(&onDtmf);
    module.callbackGate().post(orvn_rtc::Location("bench", __FILE__), CallbackMsgId::ringerState,
                               Orvane::RingerStateData{true});
    waitDelivered(1);
    pinCurrent(posterCpu);

    std::printf("event posted -> host C callback running");
    if (posterCpu >= 0)
        std::printf(" (poster cpu %d, callback thread cpu %d)", posterCpu, callbackCpu);
    std::printf("\n");

    const std::string logPath = (std::filesystem::temp_directory_path() / "orvane-callback-bench.log").string();
    for (bool logOn : {false, true}) {
        if (logOn) {
            std::filesystem::remove(logPath);
            Orvane::initLog(logPath, "Bench", 2, Orvane::kLogLevelOff);
        }
        const std::string tag = logOn ? " (log file on)" : " (no log)";
        oneAtATime(module, count, ("one at a time" + tag).c_str());
        steady(module, count, std::chrono::microseconds(1000), ("8 posters, 8k events/s" + tag).c_str());
        if (logOn) {
            Orvane::stopLog();
            std::filesystem::remove(logPath);
        }
    }
    module.stopCallbackThread();
    return 0;
}
