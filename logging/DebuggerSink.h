#pragma once

#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <mutex>
#include <unistd.h>

namespace Orvane {

// Writes every line to stderr, but only while a debugger is attached: the Linux stand-in for the
// debugger output, which must not print every line into the host's terminal.
class DebuggerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using AttachedProbe = std::function<bool()>;

    // Without a probe the sink asks /proc whether a tracer is attached (at most once per second).
    explicit DebuggerSink(AttachedProbe attached = {}, int fd = STDERR_FILENO);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    AttachedProbe attached_;
    int fd_;
};

} // namespace Orvane
