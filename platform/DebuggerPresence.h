#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace Orvane {

// Whether the TracerPid field of a /proc/<pid>/status text names a tracer.
bool tracerPidSet(std::string_view statusText);

// Reads /proc/self/status now: true while a debugger (any ptrace tracer) is attached.
bool tracerAttached();

// Answers whether a debugger is attached, reading /proc at most once per second: the answer is asked for
// every line written, and a debugger comes and goes rarely.
class DebuggerPresence {
public:
    DebuggerPresence();
    bool attached();

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> attached_;
    std::atomic<int64_t> nextCheckNs_;
};

} // namespace Orvane
