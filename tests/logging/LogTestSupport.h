#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace OrvaneTest {

using orvane::testsupport::readFile;
using orvane::testsupport::TempDir;

// The lines of a log file without their CRLF ends; a line without CRLF (torn) is returned as found.
inline std::vector<std::string> logLines(const std::string& path)
{
    std::string content = readFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Runs body in a forked child that ends with _exit(0) unless body ends it otherwise; a watchdog alarm
// kills a child that hangs. Returns the wait status.
inline int runInChild(const std::function<void()>& body, unsigned watchdogSeconds = 20)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(watchdogSeconds);
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace OrvaneTest
