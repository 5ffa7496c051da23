/*
 * Checks that log lines reach the debugger output just while a debugger is attached. The first
 * test hands the sink a switchable predicate and the write end of a pipe, and reads back what came
 * through. The second forks a child that starts the logger with its default sink, traced by the
 * parent through ptrace or not, and compares what arrives on the child's stderr.
 */
#include "logging/DebuggerSink.h"
#include "logging/LineFormat.h"
#include "logging/Logger.h"
#include "LogTestSupport.h"

#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/ptrace.h>

using namespace Orvane;
using OrvaneTest::TempDir;

namespace {

std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // Stops at end of file, and on a non-blocking pipe also when nothing more is waiting, since
    // read then returns -1.
    while ((n = ::read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(DebuggerSinkTest, WritesTheFormattedLineOnlyWhileADebuggerIsAttached)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    std::atomic<bool> attached{false};
    auto sink = std::make_shared<DebuggerSink>([&attached] { return attached.load(); }, fds[1]);
    spdlog::logger logger("test", sink);
    logger.set_formatter(makeLineFormatter());

    logger.critical("unseen");
    attached = true;
    logger.critical("seen");
    attached = false;
    logger.critical("unseen again");
    ::close(fds[1]);

    std::string out = drain(fds[0]);
    ::close(fds[0]);
    // The pattern must match the whole output, so a trace of either "unseen" line makes it fail.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{6}\.\d{3} \[\d+\] seen\r\n)"))) << out;
}

// Runs a child that starts a debugger-only logger and writes one line, traced by this process when
// asked; returns what the child wrote to stderr, or nullopt when tracing is not permitted here.
std::optional<std::string> debuggerOutputOfChild(bool traced, const std::string& logPath)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        // The stop gives the parent a point at which it knows the child is traced. Exit code 77
        // reports that tracing was refused.
        if (traced) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(77);
            ::raise(SIGSTOP);
        }
        initLog(logPath, "Acme", kLogLevelOff, 2);
        ORVN_LOG(LogLevel::Info, "for the debugger");
        stopLog();
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!WIFSTOPPED(status))
            break;
        // The child's own SIGSTOP is swallowed by resuming with 0. Other signals are delivered, so
        // the watchdog's SIGALRM still ends a child that hangs.
        int forward = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
    }
    std::string out = drain(fds[0]);
    ::close(fds[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << OrvaneTest::describeStatus(status);
    return out;
}

TEST(DebuggerSinkTest, ReachesStderrOfATracedProcessOnly)
{
    TempDir dir;
    std::string logPath = dir / "Acme.log";

    auto traced = debuggerOutputOfChild(true, logPath);
    // Without this skip, a system that forbids ptrace would look like a sink that writes nothing.
    if (!traced)
        GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_TRUE(std::regex_search(*traced, std::regex(R"(\] \(DebuggerSinkTest\.cpp:\d+\): for the debugger\r\n)")))
        << *traced;
    EXPECT_TRUE(std::regex_search(*traced, std::regex(R"(^\d{6}\.\d{3} \[\d+\]  === Init: .* Ide:2\r\n)")))
        << *traced;

    auto untraced = debuggerOutputOfChild(false, logPath);
    ASSERT_TRUE(untraced);
    EXPECT_EQ(*untraced, "");
    EXPECT_FALSE(std::filesystem::exists(logPath)); // file level 5: no log file
}

} // namespace
