/*
 * Moves the calling thread into a new network namespace, runs the ip tool there and moves it back
 * at the end. The old namespace is opened before it is left, since the destructor needs that
 * descriptor to return. unshare and setns act on the calling thread alone, so the object must be
 * destroyed on the thread that made it.
 */
#include "NetNamespace.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace orvane::testsupport {

NetNamespace::NetNamespace()
{
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        error_ = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        error_ = std::string("cannot create a network namespace (needs CAP_NET_ADMIN): ") + std::strerror(errno);
        return;
    }
    // Set before lo is brought up, so the destructor moves the thread back even if that step
    // fails; entered() is then true and error() is not empty.
    entered_ = true;
    const std::string failed = ip({"link", "set", "lo", "up"});
    if (!failed.empty())
        error_ = failed;
}

NetNamespace::~NetNamespace()
{
    if (entered_)
        ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        ::close(home_);
}

std::string NetNamespace::ip(const std::vector<std::string>& args) const
{
    ChildProcess::Options options;
    options.args = {"ip"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    ChildProcess process(options);
    const auto status = process.wait(std::chrono::seconds(10));
    if (status && status->success())
        return {};
    return process.commandLine() + ": " + (status ? status->describe() : std::string("still running")) + ": " +
           process.stderrText();
}

std::string NetNamespace::ipBatch(const std::vector<std::string>& lines) const
{
    TempDir dir("netns-batch");
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return ip({"-batch", dir.write("batch", text)});
}

} // namespace orvane::testsupport
