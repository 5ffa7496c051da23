/*
 * Writes formatted log lines to a file descriptor whenever a probe, asked anew for each message,
 * says a debugger is attached.
 */
#include "logging/DebuggerSink.h"

#include "platform/DebuggerPresence.h"

#include <cerrno>
#include <memory>

namespace Orvane {

DebuggerSink::DebuggerSink(AttachedProbe attached, int fd) : attached_(std::move(attached)), fd_(fd)
{
    if (!attached_) {
        // Copies of the std::function share this one presence object.
        auto presence = std::make_shared<DebuggerPresence>();
        attached_ = [presence] { return presence->attached(); };
    }
}

void DebuggerSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!attached_())
        return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // After a failed write the rest of the line is dropped.
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace Orvane
