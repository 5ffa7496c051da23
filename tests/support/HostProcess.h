// A host of the library in its own process (tests/module/CallHost.c), driven
// through its stdin one command line at a time; every line it prints (command
// results and host events) is kept in order, with the time it was seen.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace orvane::testsupport {

struct HostLine {
    std::string text;
    std::chrono::steady_clock::time_point seen;
};

// "rc <command> <result> [value]" of one command.
struct HostReply {
    bool answered = false; // false: no reply within the time limit
    int result = 0;
    unsigned long value = 0;
    std::string line;
};

class HostProcess {
public:
    using Clock = std::chrono::steady_clock;
    using Predicate = std::function<bool(const std::string&)>;

    // Starts `program` with a fresh home folder; `name` tells hosts apart in messages.
    HostProcess(std::filesystem::path program, std::string name,
        std::vector<std::pair<std::string, std::string>> env = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return process_->pid(); }
    const TempDir& home() const { return home_; }

    // Writes one line (a line end is added); false when the host no longer reads.
    bool send(std::string_view line);
    // Sends a command and waits for its "rc <command> ..." line.
    HostReply command(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // `ini <name> <value>` for each pair, then `start`; the registration
    // result is then the line "onAccountRegState <id> 0 ..." (see waitFor).
    HostReply start(const std::vector<std::pair<std::string, std::string>>& settings,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The first line from the cursor on that starts with `prefix` (or
    // matches), waiting up to `timeout`; the cursor moves past it.
    std::optional<std::string> waitFor(std::string_view prefix, std::chrono::milliseconds timeout);
    std::optional<std::string> waitFor(const Predicate& match, std::chrono::milliseconds timeout);
    // The same with the time the line was seen.
    std::optional<HostLine> waitForLine(const Predicate& match, std::chrono::milliseconds timeout);
    // Moves the cursor to the end: later waits see only newer lines.
    void skipToEnd();

    // Every line so far, in order.
    std::vector<std::string> lines();
    // The first word of every line that starts with "on" and names `callId`
    // as its second word: the events of one call, in order.
    std::vector<std::string> callEvents(unsigned long callId);

    // Sends quit and waits for the exit; kills the host after `timeout`.
    ExitStatus stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running() { return process_ && process_->running(); }

    // stdout, stderr and the end of the module's log, for failure messages.
    std::string transcript();

private:
    void readNew();
    std::optional<std::size_t> find(const Predicate& match, std::size_t from);

    std::string name_;
    TempDir home_;
    TempDir logs_;
    std::unique_ptr<ChildProcess> process_;
    std::mutex mutex_;
    std::vector<HostLine> lines_;
    std::string partial_;
    std::size_t readOffset_ = 0;
    std::size_t cursor_ = 0;
    std::optional<ExitStatus> exit_;
};

// Splits a line into its blank-separated words.
std::vector<std::string> hostWords(const std::string& line);

} // namespace orvane::testsupport
