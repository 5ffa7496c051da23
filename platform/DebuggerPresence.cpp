/*
 * Finds out whether a ptrace tracer is attached by reading the process's own status text, and
 * keeps the answer in an atomic. tracerAttached() does the reading and hands the bytes to
 * tracerPidSet(), which works on text alone. DebuggerPresence::attached() repeats this once the
 * recheck time has passed and otherwise returns the stored answer, without taking a lock.
 */
#include "platform/DebuggerPresence.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Orvane {

namespace {
constexpr int64_t kRecheckNs = 1'000'000'000;

int64_t nowNs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
} // namespace

bool tracerPidSet(std::string_view statusText)
{
    constexpr std::string_view key = "TracerPid:";
    std::size_t pos = statusText.find(key);
    // A match counts only at the start of a line: in "Name:\tTracerPid:5\nTracerPid:\t0" the first
    // hit follows a tab and is passed over, so the result is false.
    while (pos != std::string_view::npos && pos != 0 && statusText[pos - 1] != '\n')
        pos = statusText.find(key, pos + 1);
    if (pos == std::string_view::npos)
        return false;
    pos += key.size();
    while (pos < statusText.size() && (statusText[pos] == ' ' || statusText[pos] == '\t'))
        ++pos;
    bool nonZero = false;
    while (pos < statusText.size() && statusText[pos] >= '0' && statusText[pos] <= '9') {
        nonZero = nonZero || statusText[pos] != '0';
        ++pos;
    }
    return nonZero;
}

bool tracerAttached()
{
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    std::size_t len = 0;
    while (len < sizeof(buf)) {
        ssize_t n = ::read(fd, buf + len, sizeof(buf) - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return tracerPidSet(std::string_view(buf, len));
}

DebuggerPresence::DebuggerPresence()
    : attached_(tracerAttached()), nextCheckNs_(nowNs(Clock::now()) + kRecheckNs)
{
}

bool DebuggerPresence::attached()
{
    int64_t now = nowNs(Clock::now());
    int64_t due = nextCheckNs_.load(std::memory_order_relaxed);
    // Of several threads that find the check due, the exchange lets one through to read /proc; the
    // others return whatever is stored.
    if (now >= due && nextCheckNs_.compare_exchange_strong(due, now + kRecheckNs, std::memory_order_relaxed))
        attached_.store(tracerAttached(), std::memory_order_relaxed);
    return attached_.load(std::memory_order_relaxed);
}

} // namespace Orvane
