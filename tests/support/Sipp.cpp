/*
 * Turns a set of options into a sipp command line, runs it as a child process and collects its
 * exit status and logs. The constructor settles the log folder and the local port, so that the
 * command line, the port probe and the log readers agree on both. start() launches the process,
 * waitListening() tells when a peer may be pointed at it, and wait() or stop() stores the exit
 * status that report() reads. wait() throws when start() has not been called, while the log
 * readers need only the folder and the name.
 */
#include "Sipp.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace orvane::testsupport {

namespace {

// Extra time the watchdog gives sipp past its own -timeout.
constexpr std::chrono::milliseconds kWatchdogMargin { 5000 };

const char* transportFlag(SippTransport t)
{
    switch (t) {
    case SippTransport::Udp:
        return "u1";
    case SippTransport::UdpPerCall:
        return "un";
    case SippTransport::Tcp:
        return "t1";
    case SippTransport::TcpPerCall:
        return "tn";
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // about an enumerator the switch does not handle.
    return "u1";
}

// Decides by spelling alone, without looking at the disk: "uas" is a built-in name, "uas.xml" and
// "./uas" are files. The size test keeps size() - 4 from wrapping round on a short name.
bool isFile(const std::string& scenario)
{
    return scenario.find('/') != std::string::npos
        || (scenario.size() > 4 && scenario.compare(scenario.size() - 4, 4, ".xml") == 0);
}

// The dots come on top of `bytes`: 1501 characters cut to 1500 give 1503.
std::string tail(const std::string& text, std::size_t bytes)
{
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

} // namespace

std::filesystem::path supportScenario(std::string_view file)
{
    return std::filesystem::path(ORVANE_SUPPORT_SCENARIO_DIR) / file;
}

std::optional<std::filesystem::path> Sipp::binary()
{
    return findProgram("sipp");
}

Sipp::Sipp(SippOptions options, const TempDir* dir)
    : options_(std::move(options))
{
    // A folder made here belongs to ownDir_ and goes away with this object. A folder passed in
    // stays the caller's, and its TempDir must live as long as the logs are to be read.
    if (dir) {
        dir_ = dir->path();
    } else {
        ownDir_ = std::make_unique<TempDir>("orvane-sipp");
        dir_ = ownDir_->path();
    }
    // Picked once, before any start(), so that localPort() can be given to a peer early and a
    // second start() uses the same port.
    if (options_.localPort == 0)
        options_.localPort = freePort(
            options_.transport == SippTransport::Udp || options_.transport == SippTransport::UdpPerCall ? Protocol::Udp
                                                                                                         : Protocol::Tcp,
            options_.localHost);
}

// Members are destroyed in reverse order of declaration, so process_ goes before ownDir_ removes
// the folder with its logs.
Sipp::~Sipp() = default;

std::vector<std::string> Sipp::arguments() const
{
    const SippOptions& o = options_;
    std::vector<std::string> a { "sipp" };
    if (o.remotePort != 0)
        a.push_back(hostPort(o.remoteHost, o.remotePort));
    // The absolute path keeps the scenario independent of the working directory the child gets.
    if (isFile(o.scenario))
        a.insert(a.end(), { "-sf", std::filesystem::absolute(o.scenario).string() });
    else
        a.insert(a.end(), { "-sn", o.scenario });
    a.insert(a.end(), { "-i", o.localHost, "-p", std::to_string(o.localPort), "-t", transportFlag(o.transport) });
    a.insert(a.end(), { "-m", std::to_string(o.calls) });
    if (o.rate > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", o.rate);
        a.insert(a.end(), { "-r", rate });
    }
    // sipp takes whole seconds here (it reads "700ms" as 700 s).
    const auto seconds = std::max<long long>(1, (o.timeout.count() + 999) / 1000);
    // 700 ms gives (700 + 999) / 1000 = 1, 2000 ms stays 2, and zero is raised to 1. With
    // -timeout_error, running out of time counts as a failure and shows in the exit code.
    a.insert(a.end(), { "-timeout", std::to_string(seconds), "-timeout_error" });
    // sipp refuses to start when its default socket limit exceeds the descriptor limit.
    if (o.transport == SippTransport::UdpPerCall || o.transport == SippTransport::TcpPerCall)
        a.insert(a.end(), { "-max_socket", "1000" });
    if (!o.service.empty())
        a.insert(a.end(), { "-s", o.service });
    if (!o.authUser.empty())
        a.insert(a.end(), { "-au", o.authUser });
    if (!o.authPassword.empty())
        a.insert(a.end(), { "-ap", o.authPassword });
    for (const auto& [k, v] : o.keys)
        a.insert(a.end(), { "-key", k, v });
    // messages() and errors() build the same two file names again, so a change here must be made
    // there too.
    a.insert(a.end(),
        { "-nostdin", "-trace_msg", "-message_file", (dir_ / (o.name + ".messages.log")).string(), "-trace_err",
            "-error_file", (dir_ / (o.name + ".errors.log")).string() });
    a.insert(a.end(), o.extraArgs.begin(), o.extraArgs.end());
    return a;
}

void Sipp::start()
{
    if (process_ && process_->running())
        throw std::logic_error("sipp " + options_.name + " is already running");
    if (!binary())
        throw std::runtime_error(kMissing);
    // Without this, wait() would return the status of the earlier run at once.
    status_.reset();
    timedOut_ = false;
    ChildProcess::Options po;
    po.args = arguments();
    po.logDir = dir_;
    po.name = options_.name;
    po.borrowMemory = options_.borrowMemory;
    process_.reset(); // the previous run's files are overwritten
    process_ = std::make_unique<ChildProcess>(std::move(po));
}

bool Sipp::waitListening(std::chrono::milliseconds timeout)
{
    if (!process_)
        return false;
    bool udp = options_.transport == SippTransport::Udp || options_.transport == SippTransport::UdpPerCall;
    return process_->waitListening(udp ? Protocol::Udp : Protocol::Tcp, options_.localPort, timeout);
}

int Sipp::wait()
{
    if (!process_)
        throw std::logic_error("sipp " + options_.name + " was not started");
    if (!status_) {
        // The watchdog counts from the unrounded timeout: at 700 ms sipp is told 1 s and the wait
        // lasts 5700 ms. The margin has to cover that rounding and sipp's own shutdown.
        status_ = process_->wait(options_.timeout + kWatchdogMargin);
        if (!status_) {
            timedOut_ = true;
            status_ = process_->terminate();
        }
    }
    return status_->exited && !timedOut_ ? status_->code : -1;
}

int Sipp::run()
{
    start();
    return wait();
}

void Sipp::stop()
{
    // Leaves timedOut_ alone, so that an intended stop is not reported as a kill by the watchdog.
    // A status already stored is kept.
    if (process_ && !status_)
        status_ = process_->terminate();
}

std::string Sipp::messages() const
{
    return readFile(dir_ / (options_.name + ".messages.log"));
}

std::string Sipp::errors() const
{
    return readFile(dir_ / (options_.name + ".errors.log"));
}

std::string Sipp::screen() const
{
    return process_ ? process_->stdoutText() : std::string();
}

std::string Sipp::report() const
{
    std::ostringstream out;
    out << "sipp " << options_.name << ":";
    for (const auto& a : arguments())
        out << ' ' << a;
    std::optional<ExitStatus> status = status_ ? status_ : process_ ? process_->status() : std::nullopt;
    out << "\n  status: " << (status ? status->describe() : std::string("running"))
        << (timedOut_ ? " (killed by the watchdog)" : "") << "\n  logs in " << dir_.string();
    if (process_) {
        out << "\n  stderr: " << tail(process_->stderrText(), 1500);
        out << "\n  screen: " << tail(screen(), 1500);
    }
    out << "\n  errors: " << tail(errors(), 3000) << "\n  messages: " << tail(messages(), 3000);
    return out.str();
}

} // namespace orvane::testsupport
