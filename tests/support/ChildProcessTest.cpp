#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/ProcFs.h"
#include "support/TempDir.h"

using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace {

ChildProcess::Options shell(const std::string& script)
{
    ChildProcess::Options o;
    o.args = { "sh", "-c", script };
    return o;
}

bool processGone(pid_t pid)
{
    // Neither running nor left as a zombie.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

} // namespace

TEST(ChildProcess, CapturesOutputExitCodeAndEnvironment)
{
    auto o = shell("echo out; echo err >&2; echo \"$ORVANE_PROBE\"; test -z \"$ORVANE_GONE\"; pwd; exit 3");
    TempDir work;
    o.env = { { "ORVANE_PROBE", "probe value" } };
    o.unsetEnv = { "ORVANE_GONE" };
    o.workDir = work.path();
    ::setenv("ORVANE_GONE", "x", 1);
    ChildProcess p(o);
    ::unsetenv("ORVANE_GONE");

    auto status = p.wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    EXPECT_EQ(p.stdoutText(), "out\nprobe value\n" + std::filesystem::canonical(work.path()).string() + "\n");
    EXPECT_EQ(p.stderrText(), "err\n");
    EXPECT_FALSE(p.running());
}

TEST(ChildProcess, WaitTimesOutAndTerminateEndsTheProgram)
{
    ChildProcess p(shell("exec sleep 30"));
    EXPECT_FALSE(p.wait(50ms));
    EXPECT_TRUE(p.running());
    ExitStatus s = p.terminate();
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(s.signal, SIGTERM);
    EXPECT_TRUE(processGone(p.pid()));
}

TEST(ChildProcess, KillsWhatIgnoresSigterm)
{
    TempDir dir;
    auto o = shell("trap '' TERM; echo ready > ready; while :; do sleep 0.05; done");
    o.workDir = dir.path();
    ChildProcess p(o);
    // The trap has to be in place before the signal comes.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "ready"); ++i)
        ::usleep(2000);
    ExitStatus s = p.terminate(100ms);
    EXPECT_EQ(s.signal, SIGKILL) << s.describe();
    EXPECT_TRUE(processGroupMembers(p.pid()).empty());
}

TEST(ChildProcess, LeavesNoOrphanNorZombieOfTheGroup)
{
    // The program leaves a background child behind when it exits; and the
    // descendant of a second one is orphaned while the test still runs.
    TempDir dir;
    auto o = shell("sleep 30 & echo $! > bg; sh -c 'sleep 30 & echo $! > orphan' ; exit 0");
    o.workDir = dir.path();
    pid_t background = 0, orphan = 0;
    {
        ChildProcess p(o);
        auto status = p.wait(5s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << status->describe();
        background = std::stoi(readFile(dir / "bg"));
        orphan = std::stoi(readFile(dir / "orphan"));
        EXPECT_TRUE(processGroupMembers(p.pid()).empty());
    }
    EXPECT_TRUE(processGone(background));
    EXPECT_TRUE(processGone(orphan));
}

TEST(ChildProcess, DestructorEndsARunningGroup)
{
    TempDir dir;
    auto o = shell("sleep 30 & echo $! > bg; exec sleep 30");
    o.workDir = dir.path();
    pid_t leader = 0;
    {
        ChildProcess p(o);
        leader = p.pid();
        for (int i = 0; i < 500 && readFile(dir / "bg").empty(); ++i)
            ::usleep(2000);
    }
    EXPECT_TRUE(processGone(leader));
    EXPECT_TRUE(processGone(std::stoi(readFile(dir / "bg"))));
}

TEST(ChildProcess, InheritsNoDescriptorsButTheStandardOnes)
{
    int leaked = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    int high = ::dup2(leaked, 77);
    ChildProcess p(shell("ls /proc/self/fd"));
    auto status = p.wait(5s);
    ::close(leaked);
    ::close(high);
    ASSERT_TRUE(status);
    // Only 0, 1, 2 and the descriptor ls opens for the folder it reads.
    std::istringstream fds(p.stdoutText());
    for (int fd; fds >> fd;)
        EXPECT_LE(fd, 3) << p.stdoutText();
}

TEST(ChildProcess, ReportsAProgramThatCannotStart)
{
    ChildProcess::Options missing;
    missing.args = { "orvane-no-such-program" };
    EXPECT_THROW(ChildProcess { missing }, std::system_error);

    ChildProcess::Options badDir = shell("true");
    badDir.workDir = "/nonexistent/orvane";
    EXPECT_THROW(ChildProcess { badDir }, std::system_error);
}

// With a stdin channel the program reads what the test writes and sees the
// end of input when the test closes it; writing to a program that is gone
// fails instead of killing the test with SIGPIPE.
TEST(ChildProcess, StdinChannelFeedsTheProgramAndSurvivesItsEnd)
{
    auto o = shell("read first; echo \"got $first\"; cat; echo end");
    o.stdinChannel = true;
    ChildProcess p(o);
    EXPECT_TRUE(p.writeStdin("one\n"));
    EXPECT_TRUE(p.writeStdin("two\nthree\n"));
    p.closeStdin();
    auto status = p.wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(p.stdoutText(), "got one\ntwo\nthree\nend\n");

    auto gone = shell("exit 0");
    gone.stdinChannel = true;
    ChildProcess q(gone);
    ASSERT_TRUE(q.wait(5s));
    EXPECT_FALSE(q.writeStdin(std::string(1 << 20, 'x')));

    // Without the channel stdin stays /dev/null.
    ChildProcess r(shell("cat; echo done"));
    ASSERT_TRUE(r.wait(5s));
    EXPECT_EQ(r.stdoutText(), "done\n");
    EXPECT_FALSE(r.writeStdin("x"));
}

// A child that borrows the test's memory until exec starts, tells a failed
// start and leaves the test's pages writable, where a forked one leaves every
// page copy-on-write: each first write afterwards faults.
TEST(ChildProcess, BorrowingChildLeavesTheParentsPagesAlone)
{
    constexpr std::size_t pages = 8192;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, pages * page, MADV_NOHUGEPAGE); // one fault per page
    auto* bytes = static_cast<volatile char*>(mapped);
    const auto writeAll = [&](char value) {
        for (std::size_t i = 0; i < pages; ++i)
            bytes[i * page] = value;
    };
    const auto faults = [] {
        rusage u {};
        ::getrusage(RUSAGE_THREAD, &u);
        return u.ru_minflt;
    };
    writeAll(1);

    struct Row {
        bool borrow;
        bool pagesFault;
    };
    for (const Row row : { Row { false, true }, Row { true, false } }) {
        SCOPED_TRACE(row.borrow ? "borrowing" : "forked");
        auto o = shell("echo started; exit 4");
        o.borrowMemory = row.borrow;
        const long before = faults();
        ChildProcess p(o);
        auto status = p.wait(5s);
        writeAll(2);
        const long faulted = faults() - before;
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 4);
        EXPECT_EQ(p.stdoutText(), "started\n");
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer makes every vfork a fork.
        const bool faultsCounted = row.pagesFault;
#else
        const bool faultsCounted = true;
#endif
        if (row.pagesFault) {
            EXPECT_GT(faulted, static_cast<long>(pages / 2)) << "each page faults once";
        } else if (faultsCounted) {
            EXPECT_LT(faulted, static_cast<long>(pages / 4));
        }

        ChildProcess::Options missing;
        missing.args = { "orvane-no-such-program" };
        missing.borrowMemory = row.borrow;
        EXPECT_THROW(ChildProcess { missing }, std::system_error);
    }
    ::munmap(mapped, pages * page);
}
