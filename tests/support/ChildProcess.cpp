/*
 * Runs a program in a process group of its own, with its output in files, and clears the whole
 * group when the program ends or the object goes away. spawn() starts it and learns over a pipe
 * whether exec succeeded. After that, noticing an exit and collecting it are separate steps:
 * waitExited() only observes, and reap() kills what is left of the group, collects the leader and
 * fills status_. Until then the uncollected leader keeps its process and group id from being
 * reused, which is what makes signalling by number possible; once status_ is set, signalGroup()
 * sends nothing.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcFs.h"

extern char** environ;

namespace orvane::testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long SIGKILLed processes get to disappear before we report them.
constexpr milliseconds kKillLimit { 10000 };

// Orphans of our children (daemon helpers whose parent died) come back to us
// instead of init, so reap() can collect them and none is left as a zombie.
void becomeSubreaperOnce()
{
    // The setting belongs to the whole process, so one call serves every ChildProcess.
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

// Returns -1 when the headers or the running kernel lack the call; waitExited() then falls back to
// polling with waitid.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Closes every descriptor from 3 up except `keep`; async-signal-safe.
// A plain system call: fine in the child before exec.
int descriptorLimit()
{
    rlimit limit {};
    // The cap also covers a failed getrlimit and an unlimited setting, which would make the
    // closing loop endless in practice.
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
}

void closeDescriptorsExcept(int keep, int maxFd)
{
#ifdef SYS_close_range
    // Two ranges leave a gap at keep: for 7 they are 3 to 6 and 8 upwards. For 3 the first range
    // would be 3 to 2, which the kernel rejects, and the loop below does the work.
    if (::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0
        && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0)
        return;
#endif
    for (int fd = 3; fd < maxFd; ++fd)
        if (fd != keep)
            ::close(fd);
}

// What a child that could not exec tells its parent through the pipe.
struct SpawnFailure {
    // Index into kSteps. The numbers passed to failInChild() must follow the order of that array,
    // or the parent names the wrong step.
    int step;
    int error;
};
const char* const kSteps[] = { "setpgid", "prctl", "open /dev/null", "open stdout file", "open stderr file", "dup2",
    "chdir", "execve" };

// errno is stored before write can change it. The child leaves through _exit, because exit would
// run the test's exit handlers and flush its stdio buffers from the child.
[[noreturn]] void failInChild(int pipeFd, int step)
{
    SpawnFailure f { step, errno };
    [[maybe_unused]] ssize_t n = ::write(pipeFd, &f, sizeof f);
    ::_exit(127);
}

// Inherited entries that are overridden are left out before the new ones are appended, so a key
// set in env does not appear twice. A key in both unsetEnv and env ends up set, as env is added
// last.
std::vector<std::string> buildEnvironment(const ChildProcess::Options& o)
{
    std::vector<std::string> env;
    auto overridden = [&](std::string_view entry) {
        std::string_view key = entry.substr(0, entry.find('='));
        for (const auto& u : o.unsetEnv)
            if (key == u)
                return true;
        for (const auto& [k, v] : o.env)
            if (key == k)
                return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e))
            env.emplace_back(*e);
    for (const auto& [k, v] : o.env)
        env.push_back(k + "=" + v);
    return env;
}

// The pointers refer into the strings, so the vector passed in must stay alive and unchanged until
// exec. The final null is the end mark execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

ExitStatus fromWaitStatus(int st)
{
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.exited = true;
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
    }
    return s;
}

} // namespace

std::string ExitStatus::describe() const
{
    if (exited)
        return "exit " + std::to_string(code);
    if (signal)
        return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    return "unknown";
}

std::optional<std::filesystem::path> findProgram(std::string_view name)
{
    auto executable = [](const std::filesystem::path& p) {
        std::error_code ec;
        // Directories usually carry the execute bit too, hence the test for a regular file. The
        // error_code form turns a missing path into false instead of an exception.
        return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is a path of its own and is not looked up in PATH.
    if (name.find('/') != std::string_view::npos) {
        if (executable(name))
            return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // The sbin folders are often absent from an ordinary user's PATH. They come last, so they do
    // not hide a program found earlier.
    std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":/usr/local/sbin:/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Empty entries, as in "/bin::/usr/bin", are skipped, although a shell would read them as
        // the current directory.
        if (!dir.empty() && executable(std::filesystem::path(dir) / name))
            return std::filesystem::path(dir) / name;
        start = end + 1;
    }
    return std::nullopt;
}

ChildProcess::ChildProcess(Options options)
    : options_(std::move(options))
{
    if (options_.args.empty())
        throw std::invalid_argument("ChildProcess needs a program");
    auto program = findProgram(options_.args[0]);
    if (!program)
        throw std::system_error(ENOENT, std::generic_category(), "program not found: " + options_.args[0]);
    program_ = *program;
    if (options_.name.empty())
        options_.name = program_.filename().string();
    if (options_.logDir.empty()) {
        ownDir_ = std::make_unique<TempDir>("orvane-" + options_.name);
        options_.logDir = ownDir_->path();
    }
    // Must follow the choice of logDir, which may only just have been created above.
    if (options_.workDir.empty())
        options_.workDir = options_.logDir;
    stdoutPath_ = options_.logDir / (options_.name + ".stdout");
    stderrPath_ = options_.logDir / (options_.name + ".stderr");
    spawn();
}

ChildProcess::~ChildProcess()
{
    // A program that reads its stdin sees the end of input before SIGTERM arrives. Exceptions stop
    // below, since one leaving a destructor would end the test process.
    closeStdin();
    try {
        terminate();
    } catch (const std::exception& e) {
        std::cerr << "ChildProcess " << options_.name << ": " << e.what() << '\n';
    }
}

void ChildProcess::spawn()
{
    // Everything the child touches is prepared here: after fork() in a
    // threaded process only async-signal-safe calls are allowed.
    std::vector<std::string> args = options_.args;
    std::vector<std::string> env = buildEnvironment(options_);
    // argv and envp point into args and env, which therefore have to live until exec.
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const std::string programPath = program_.string();
    const std::string outPath = stdoutPath_.string();
    const std::string errPath = stderrPath_.string();
    const std::string workDir = options_.workDir.string();

    // A socket rather than a pipe: writing to a program that is gone must
    // not raise SIGPIPE in the test (send with MSG_NOSIGNAL).
    int input[2] = { -1, -1 };
    if (options_.stdinChannel && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    int report[2];
    // Close-on-exec makes this pipe the success signal: a working exec closes the child's end and
    // the parent reads end of file, while a failed step writes a SpawnFailure first.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        // Saved because the close calls may overwrite errno.
        int e = errno;
        if (input[0] >= 0) {
            ::close(input[0]);
            ::close(input[1]);
        }
        throw std::system_error(e, std::generic_category(), "pipe2");
    }
    becomeSubreaperOnce();
    // Taken before the fork so the child can tell whether its parent is still the same process.
    const pid_t parent = ::getpid();
    // A borrowing child runs on our memory: no handler of ours may run in it
    // before it has set them all to the default.
    sigset_t all;
    sigset_t saved;
    ::sigfillset(&all);
    if (options_.borrowMemory)
        ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    // With vfork the parent's calling thread stands still until the child execs or exits, so the
    // mask is restored only after the shared memory is free again. The child skips that restore
    // and clears its mask itself.
    const pid_t pid = options_.borrowMemory ? ::vfork() : ::fork();
    if (pid != 0 && options_.borrowMemory)
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (input[0] >= 0) {
            ::close(input[0]);
            ::close(input[1]);
        }
        throw std::system_error(e, std::generic_category(), "fork");
    }
    if (pid == 0) {
        ::close(report[0]);
        // Makes the child leader of a group whose id equals its pid, which is what every later
        // kill(-pid_) relies on.
        if (::setpgid(0, 0) != 0)
            failInChild(report[1], 0);
        // Linux ties this signal to the thread that forked, so the spawning thread has to outlive
        // the child.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            failInChild(report[1], 1);
        if (::getppid() != parent) // the test died before prctl took effect
            ::_exit(127);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // SIGKILL and SIGSTOP cannot be changed; those calls fail and the result is ignored.
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr); // ignored signals would stay ignored across exec
        // A signal mask survives exec, so it is emptied here, after the handlers are gone and none
        // of the test's own can run.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Without a channel the program reads end of file at once instead of the test's own stdin.
        int in = input[0] >= 0 ? input[0] : ::open("/dev/null", O_RDONLY);
        if (in < 0)
            failInChild(report[1], 2);
        // Opened before chdir, so a relative log path is resolved against the test's working
        // directory.
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            failInChild(report[1], 3);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0)
            failInChild(report[1], 4);
        // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive exec while the originals
        // are closed below.
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            failInChild(report[1], 5);
        if (::chdir(workDir.c_str()) != 0)
            failInChild(report[1], 6);
        // The report pipe has to stay open to carry a failed execve.
        closeDescriptorsExcept(report[1], descriptorLimit());
        ::execve(programPath.c_str(), argv.data(), envp.data());
        failInChild(report[1], 7);
    }

    ::close(report[1]);
    if (input[0] >= 0) {
        ::close(input[0]);
        ::shutdown(input[1], SHUT_RD);
        stdinFd_ = input[1];
    }
    ::setpgid(pid, pid); // both sides set it, so no signal to the group can come too early
    SpawnFailure failure {};
    ssize_t n;
    do {
        // Blocks until the child has called exec or given up. This works only because the parent
        // closed its own write end above; otherwise end of file would never come.
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int st;
        // Collects the failed child so that no zombie stays behind. pid_ is still unset at this
        // point.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // Needed here because a constructor that throws does not run the destructor.
        closeStdin();
        throw std::system_error(failure.error, std::generic_category(),
            "cannot start " + programPath + " (" + kSteps[failure.step] + ")");
    }
    pid_ = pid;
    // The child has not been collected yet, so the pid cannot have passed to another process.
    pidFd_ = openPidFd(pid);
}

std::string ChildProcess::commandLine() const
{
    std::string line;
    for (const auto& a : options_.args)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

// Reports an exit but leaves the process uncollected, so callers follow up with reap().
bool ChildProcess::waitExited(milliseconds timeout)
{
    if (status_)
        return true;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // A negative timeout would make poll wait forever.
        if (left.count() < 0)
            left = milliseconds(0);
        if (pidFd_ >= 0) {
            pollfd p { pidFd_, POLLIN, 0 };
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // A pidfd becomes readable when its process exits.
            if (r > 0)
                return true;
            if (r == 0)
                return false;
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll pidfd");
            continue;
        }
        siginfo_t info {};
        // WNOWAIT leaves the zombie in place so the group id cannot be reused before reap().
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (left.count() == 0)
            return false;
        std::this_thread::sleep_for(std::min(left, milliseconds(2)));
    }
}

// Call only after waitExited() returned true; on a running leader this would kill the program
// rather than collect its own exit.
void ChildProcess::reap()
{
    if (status_)
        return;
    // The leader is a zombie, so its group id is still ours: clear what is left of the group.
    ::kill(-pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    // From here on the leader no longer reserves the id, and setting status_ stops signalGroup()
    // from using it.
    status_ = fromWaitStatus(st);
    if (pidFd_ >= 0) {
        ::close(pidFd_);
        pidFd_ = -1;
    }
    const auto deadline = Clock::now() + kKillLimit;
    for (;;) {
        // Collects group members that were handed to the test as their subreaper. Any still under
        // another parent show up only in the group listing below.
        while (::waitpid(-pid_, &st, WNOHANG) > 0) {
        }
        if (processGroupMembers(pid_).empty())
            return;
        if (Clock::now() > deadline) {
            std::cerr << "ChildProcess " << options_.name << ": members of group " << pid_ << " outlived SIGKILL\n";
            return;
        }
        ::kill(-pid_, SIGKILL);
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// Not a pure query: on finding an exit it reaps, which also kills helpers still alive in the
// group.
bool ChildProcess::running()
{
    if (status_)
        return false;
    if (!waitExited(milliseconds(0)))
        return true;
    reap();
    return false;
}

std::optional<ExitStatus> ChildProcess::wait(milliseconds timeout)
{
    // On timeout the program keeps running, and wait() may be called again.
    if (!waitExited(timeout))
        return std::nullopt;
    reap();
    return status_;
}

ExitStatus ChildProcess::terminate(milliseconds grace)
{
    // With pid_ at 0, kill(-pid_) would signal the test's own process group.
    if (pid_ <= 0)
        return {};
    if (!status_) {
        signalGroup(SIGTERM);
        // The grace period applies to the leader alone; helpers that outlast it are killed in
        // reap().
        if (!waitExited(grace)) {
            signalGroup(SIGKILL);
            if (!waitExited(kKillLimit))
                throw std::runtime_error("process " + std::to_string(pid_) + " survived SIGKILL");
        }
        reap();
    }
    return *status_;
}

void ChildProcess::signalGroup(int signal) const
{
    if (!status_)
        ::kill(-pid_, signal);
}

bool ChildProcess::waitListening(Protocol protocol, std::uint16_t port, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Asks about sockets held by this group, and does so before testing for exit or timeout,
        // so even a zero timeout looks once. A program that dies is reaped by running() and ends
        // the wait early.
        if (groupListensOn(pid_, protocol, port))
            return true;
        if (!running() || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Sends in as many pieces as the socket takes, and may block while the program is not reading.
// Without a channel it returns false, except for an empty text, which counts as written.
bool ChildProcess::writeStdin(std::string_view text)
{
    while (!text.empty() && stdinFd_ >= 0) {
        ssize_t n = ::send(stdinFd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
}

void ChildProcess::closeStdin()
{
    // The reset to -1 makes repeated calls harmless, such as one by the test and another by the
    // destructor.
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

std::string ChildProcess::stdoutText() const
{
    // Read anew on each call, so a running program may show only part of its output; the file can
    // still be read after the exit.
    return readFile(stdoutPath_);
}

std::string ChildProcess::stderrText() const
{
    return readFile(stderrPath_);
}

} // namespace orvane::testsupport
