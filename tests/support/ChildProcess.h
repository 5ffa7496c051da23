// A program started by a test in its own process group, with stdin from
// /dev/null and stdout/stderr in files. Every wait has a time limit, and the
// destructor ends the whole group (SIGTERM, then SIGKILL) and reaps it, so a
// failing test leaves neither zombies nor stray servers on its ports. If the
// test process itself dies, the kernel kills the direct child
// (PR_SET_PDEATHSIG; keep the thread that starts it alive while it runs).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "FreePort.h"
#include "TempDir.h"

namespace orvane::testsupport {

struct ExitStatus {
    bool exited = false; // ended by exit(); otherwise by `signal`
    int code = -1;
    int signal = 0;

    bool success() const { return exited && code == 0; }
    std::string describe() const; // "exit 0", "signal 9 (Killed)"
};

// Looks a program up on PATH and, for daemons, in /usr/sbin and /sbin.
std::optional<std::filesystem::path> findProgram(std::string_view name);

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args; // args[0]: the program, looked up by findProgram unless it holds a '/'
        std::vector<std::pair<std::string, std::string>> env; // set or replaced in the inherited environment
        std::vector<std::string> unsetEnv;
        std::filesystem::path workDir; // default: the log directory
        std::filesystem::path logDir; // default: a TempDir owned by the process object
        std::string name; // stem of the log files; default: the program's file name
        bool stdinChannel = false; // stdin is a stream the test writes with writeStdin, else /dev/null
        // The child borrows the test's memory until it execs (vfork) instead
        // of a copy-on-write copy: after a fork every first write to each page
        // of a large test process faults, which stalls its threads for a while
        // (it distorts timing runs).
        bool borrowMemory = false;
    };

    // Starts the program; throws std::system_error when it cannot be started.
    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string commandLine() const;

    // Whether the program still runs (reaps it when it has ended).
    bool running();
    // The exit status, or nothing if it still runs after `timeout`.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
    // SIGTERM to the group, SIGKILL after `grace`; returns how it ended.
    ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));
    void signalGroup(int signal) const;
    const std::optional<ExitStatus>& status() const { return status_; }

    // Waits until a process of the group has bound `port` (TCP: listens).
    // False when the program ended or the time ran out.
    bool waitListening(Protocol protocol, std::uint16_t port, std::chrono::milliseconds timeout);

    const std::filesystem::path& stdoutPath() const { return stdoutPath_; }
    const std::filesystem::path& stderrPath() const { return stderrPath_; }
    std::string stdoutText() const;
    std::string stderrText() const;

    // With Options::stdinChannel: writes all of `text` to the program's stdin
    // (false when it no longer reads), and closes it (the program sees end of input).
    bool writeStdin(std::string_view text);
    void closeStdin();

private:
    void spawn();
    bool waitExited(std::chrono::milliseconds timeout);
    void reap();

    Options options_;
    std::unique_ptr<TempDir> ownDir_;
    std::filesystem::path program_;
    std::filesystem::path stdoutPath_;
    std::filesystem::path stderrPath_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int stdinFd_ = -1;
    std::optional<ExitStatus> status_;
};

} // namespace orvane::testsupport
