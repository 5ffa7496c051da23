/*
 * Makes forked children crash and checks from the parent what is left behind: the wait status and
 * the dump files in a temporary folder. A crash case runs in a child because the fatal signal ends
 * the process. The child calls quietChild, then sets a host handler if the case has one, then
 * installs the crash handler and faults; this order decides which handler counts as the replaced
 * one. Memory is not shared after the fork, so results come back through the wait status, files or
 * a pipe. The dispositions test raises no signal and stays in the test process.
 */
#include "logging/CrashDumpWriter.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Orvane;
using OrvaneTest::TempDir;

namespace {

// Has to match the whole file name, so other files in the folder, such as the marker file, are not
// counted as dumps.
const std::regex kDumpName(R"(orvane_v20251205_1315_crash_dump_(\d{6})\.dmp)");

std::vector<std::string> dumpFiles(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, kDumpName))
            names.push_back(name);
    }
    return names;
}

std::string hhmmss(std::time_t t)
{
    // Six digits and the terminator take seven bytes: 09:30:15 becomes "093015".
    char buf[8];
    std::tm local{};
    ::localtime_r(&t, &local);
    std::strftime(buf, sizeof(buf), "%H%M%S", &local);
    return buf;
}

// Child set-up: no core files, and the fatal signals at their defaults, so the handler's predecessor is
// known whatever the test runner (or a sanitizer) installed.
void quietChild()
{
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    for (int sig : kCrashSignals)
        ::signal(sig, SIG_DFL);
}

// The pointer itself is volatile, so the compiler must reload it before the write and cannot
// reason about the page behind it.
void* volatile faultAddress = nullptr;
// A negative value means that no report is sent. The child sets it after the fork, so the parent's
// copy stays at -1 for later tests.
int addressReportFd = -1; // where the child tells the parent which address it faults on

void writeToProtectedPage()
{
    // No access at all is allowed to the page, so the write below raises SIGSEGV at an address
    // that is known beforehand and is not null.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The report has to go out before the fault, because control does not come back from the write
    // below.
    if (addressReportFd >= 0)
        (void)!::write(addressReportFd, &page, sizeof(page));
    faultAddress = page;
    *static_cast<volatile int*>(faultAddress) = 1;
}

void throwFromAThread()
{
    // An exception that leaves a thread's function ends in std::terminate, which aborts by
    // default. This raises SIGABRT on a thread other than the main one, while the main one waits
    // in join.
    std::thread([] { throw std::runtime_error("escaped"); }).join();
}

void illegalInstruction()
{
    __builtin_trap();
}

class CrashDumpWriterTest : public ::testing::Test {
protected:
    TempDir home;
    std::string homeFolder() const { return home.path() + "/"; }
};

TEST_F(CrashDumpWriterTest, FatalSignalWritesANamedDumpAndStillEndsTheProcess)
{
    struct Row {
        const char* name;
        void (*crash)();
        int signal;
    };
    const Row rows[] = {
        {"SIGSEGV", writeToProtectedPage, SIGSEGV},
        {"SIGABRT", throwFromAThread, SIGABRT},
        {"SIGILL", illegalInstruction, SIGILL},
    };
    for (const Row& r : rows) {
        TempDir dir;
        std::string folder = dir.path() + "/";
        // The clock is read on both sides of the child's run, so the time in the dump's name must
        // lie in this closed range of seconds.
        std::time_t before = std::time(nullptr);
        int status = OrvaneTest::runInChild([&] {
            quietChild();
            installCrashHandler(true, folder);
            r.crash();
        });
        std::time_t after = std::time(nullptr);
        // Being killed by the original signal, and not exiting with some code, shows that the
        // handler passes the crash on after writing its dump.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal)
            << r.name << ": " << OrvaneTest::describeStatus(status);

        auto dumps = dumpFiles(dir.path());
        ASSERT_EQ(dumps.size(), 1u) << r.name;
        // The name ends with six digits and ".dmp", ten characters together:
        // "..._crash_dump_093015.dmp" gives "093015".
        std::string stamp = dumps[0].substr(dumps[0].size() - 10, 6);
        bool inWindow = false;
        // Stepping through the seconds as time values keeps the check right across midnight, where
        // "235959" is followed by "000000" and a comparison of the texts would fail.
        for (std::time_t t = before; t <= after; ++t)
            inWindow = inWindow || stamp == hhmmss(t);
        EXPECT_TRUE(inWindow) << stamp << " not between " << hhmmss(before) << " and " << hhmmss(after);

        std::string path = dir / dumps[0];
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string dump = OrvaneTest::readFile(path);
        EXPECT_NE(dump.find("signal: " + std::to_string(r.signal) + " (" + r.name + ")"), std::string::npos) << dump;
        EXPECT_TRUE(std::regex_search(dump, std::regex(R"(pid: \d+ tid: \d+\n)")));
        // Expects the x86-64 instruction pointer with all 16 hexadecimal digits, leading zeros
        // included.
        EXPECT_TRUE(std::regex_search(dump, std::regex(R"(\n  rip 0x[0-9a-f]{16}\n)")));
        EXPECT_TRUE(std::regex_search(dump, std::regex(R"(backtrace:\n[^\n]*\[0x[0-9a-f]+\]\n)"))) << dump;
        // The first entry must have the form of a line in /proc/self/maps: an address range, then
        // four permission characters such as "r-xp".
        EXPECT_TRUE(std::regex_search(dump, std::regex(R"(memory map:\n[0-9a-f]+-[0-9a-f]+ [-r][-w][-x][ps] )")));
    }
}

TEST_F(CrashDumpWriterTest, DumpRecordsTheFaultingAddressAndOverwritesADumpOfTheSameName)
{
    // Stale files under every name the crash can get, readable by others: the dump replaces its file
    // and makes it private.
    std::time_t now = std::time(nullptr);
    // The names cover 30 seconds from now on, which is longer than the child's 20-second watchdog,
    // so the crash meets a stale file whenever it happens in that time.
    for (int s = 0; s < 30; ++s) {
        std::string stale = home / ("orvane_v20251205_1315_crash_dump_" + hhmmss(now + s) + ".dmp");
        { std::ofstream(stale) << std::string(100000, 's'); }
        ::chmod(stale.c_str(), 0644);
    }
    std::string folder = homeFolder();
    // The pipe is made before the fork so that both processes hold it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int status = OrvaneTest::runInChild([&] {
        quietChild();
        installCrashHandler(true, folder);
        addressReportFd = pipeFds[1];
        writeToProtectedPage();
    });
    ::close(pipeFds[1]);
    // The child has ended by now and its report waits in the pipe. With the parent's own write end
    // closed, a child that died before reporting gives end of file here and not an endless wait.
    void* page = nullptr;
    ASSERT_EQ(::read(pipeFds[0], &page, sizeof(page)), static_cast<ssize_t>(sizeof(page)));
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << OrvaneTest::describeStatus(status);

    int fresh = 0;
    for (auto& name : dumpFiles(home.path())) {
        std::string dump = OrvaneTest::readFile(home / name);
        // Finding the heading at position 0 means that the dump starts with it; the stale files
        // that were not replaced hold a run of 's' and are skipped.
        if (dump.rfind("orvane crash dump\n", 0) != 0)
            continue;
        ++fresh;
        // If the old file were overwritten in place without being cut, its tail of 's' characters
        // would follow the dump.
        EXPECT_EQ(dump.find("sss"), std::string::npos);
        char address[32];
        std::snprintf(address, sizeof(address), "address: 0x%016lx", reinterpret_cast<unsigned long>(page));
        EXPECT_NE(dump.find(address), std::string::npos) << address << "\n" << dump.substr(0, 300);
        struct stat st{};
        ::stat((home / name).c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(fresh, 1);
}

// Opened before the fault, so the two handlers below need just write and _exit, which are allowed
// inside a signal handler. Their different exit codes tell the parent which of them ran.
int markerFd = -1;
void markSigInfo(int, siginfo_t*, void*)
{
    (void)!::write(markerFd, "siginfo", 7);
    ::_exit(42);
}
void markPlain(int)
{
    (void)!::write(markerFd, "plain", 5);
    ::_exit(43);
}

TEST_F(CrashDumpWriterTest, HandsTheSignalOnToTheHandlerItReplaced)
{
    struct Row {
        const char* marker;
        bool siginfo;
        int exitCode;
    };
    // One row for each form of handler: three arguments with SA_SIGINFO, and one argument without
    // it. Calling a handler in the wrong form would hand it meaningless arguments.
    for (const Row& r : {Row{"siginfo", true, 42}, Row{"plain", false, 43}}) {
        TempDir dir;
        std::string folder = dir.path() + "/";
        std::string marker = dir / "marker";
        int status = OrvaneTest::runInChild([&] {
            quietChild();
            markerFd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Zeroing the structure leaves the flags at 0, which is what selects the one-argument
            // form in the else branch.
            struct sigaction host{};
            if (r.siginfo) {
                host.sa_sigaction = markSigInfo;
                host.sa_flags = SA_SIGINFO;
            } else {
                host.sa_handler = markPlain;
            }
            ::sigaction(SIGSEGV, &host, nullptr);
            installCrashHandler(true, folder);
            writeToProtectedPage();
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == r.exitCode)
            << r.marker << ": " << OrvaneTest::describeStatus(status);
        EXPECT_EQ(OrvaneTest::readFile(marker), r.marker);
        // The host handlers leave through _exit, so a dump can be found here only if it was
        // written before the signal was handed on.
        EXPECT_EQ(dumpFiles(dir.path()).size(), 1u) << r.marker;
    }
}

TEST_F(CrashDumpWriterTest, ThreadsCrashingTogetherLeaveOneWholeDump)
{
    // The outcome depends on timing, so both thread counts are tried ten times, with a new child
    // and a new folder for each run.
    for (int threads : {2, 8}) {
        for (int run = 0; run < 10; ++run) {
            TempDir dir;
            std::string folder = dir.path() + "/";
            int status = OrvaneTest::runInChild([&] {
                quietChild();
                installCrashHandler(true, folder);
                void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                std::atomic<int> waiting{threads};
                std::vector<std::thread> crashing;
                for (int t = 0; t < threads; ++t) {
                    crashing.emplace_back([&] {
                        waiting.fetch_sub(1);
                        // The threads spin and do not sleep, so that once the last one has counted
                        // itself down they write to the page at nearly the same moment.
                        while (waiting.load() > 0) {
                        }
                        *static_cast<volatile int*>(page) = 1;
                    });
                }
                for (auto& thread : crashing)
                    thread.join();
            });
            std::string where = std::to_string(threads) + " threads, run " + std::to_string(run);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
                << where << ": " << OrvaneTest::describeStatus(status);
            auto dumps = dumpFiles(dir.path());
            // Dumps from different seconds would have different names and be counted here. Two
            // from the same second would share one file, which the checks of its first and last
            // lines are there to notice.
            ASSERT_EQ(dumps.size(), 1u) << where;
            std::string dump = OrvaneTest::readFile(dir / dumps[0]);
            EXPECT_EQ(dump.rfind("orvane crash dump\n", 0), 0u) << where;
            // The min keeps the subtraction from wrapping around when the dump is shorter than 200
            // bytes.
            std::string tail = dump.substr(dump.size() - std::min<std::size_t>(dump.size(), 200));
            EXPECT_TRUE(dump.ends_with("\nend of dump\n")) << where << ", dump ends:\n" << tail;
        }
    }
}

// Written in a signal handler and read by the code it interrupted, which is what volatile
// sig_atomic_t is meant for.
volatile sig_atomic_t recoveries = 0;
void* recoverablePage = nullptr;
// A host handler that deals with a fault the way managed runtimes do: it makes the page writable and
// returns, so the faulting write runs again and succeeds.
void recoverByUnprotecting(int, siginfo_t*, void*)
{
    recoveries = recoveries + 1;
    ::mprotect(recoverablePage, 4096, PROT_READ | PROT_WRITE);
}

TEST_F(CrashDumpWriterTest, FaultThatTheReplacedHandlerRecoversLeavesDumpsOnForALaterCrash)
{
    std::string folder = homeFolder();
    int status = OrvaneTest::runInChild([&] {
        quietChild();
        struct sigaction host{};
        host.sa_sigaction = recoverByUnprotecting;
        host.sa_flags = SA_SIGINFO;
        ::sigaction(SIGSEGV, &host, nullptr);
        installCrashHandler(true, folder);
        recoverablePage = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(recoverablePage) = 1;
        // The exit code carries the count to the parent: 10 if the host handler did not run, 12 if
        // it ran twice.
        if (recoveries != 1)
            ::_exit(10 + recoveries);
        illegalInstruction(); // the real crash
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) << OrvaneTest::describeStatus(status);
    bool illegalDumped = false;
    // The recovered fault may have left a dump too, so it is enough that one of the files names
    // the later signal.
    for (auto& name : dumpFiles(home.path())) {
        std::string dump = OrvaneTest::readFile(home / name);
        illegalDumped = illegalDumped || dump.find("signal: 4 (SIGILL)") != std::string::npos;
    }
    EXPECT_TRUE(illegalDumped);
}

TEST_F(CrashDumpWriterTest, AfterRemovalNoDumpIsWritten)
{
    std::string folder = homeFolder();
    int status = OrvaneTest::runInChild([&] {
        quietChild();
        installCrashHandler(true, folder);
        // With the handler gone, the default that quietChild set applies again: the child still
        // dies of SIGSEGV but leaves no file.
        removeCrashHandler();
        writeToProtectedPage();
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << OrvaneTest::describeStatus(status);
    EXPECT_TRUE(dumpFiles(home.path()).empty());
}

void hostSigInfo(int, siginfo_t*, void*) {}
void hostPlain(int) {}

// What a test compares of a signal's disposition: the handler's address and the flags. The signal
// mask is not part of it.
struct Disposition {
    void* handler;
    int flags;
    bool operator==(const Disposition&) const = default;
};

// The C library adds its restorer flag; it is not part of what the caller set.
constexpr int kRestorerFlag = 0x04000000;

Disposition current(int sig)
{
    struct sigaction now{};
    ::sigaction(sig, nullptr, &now);
    // The two handler fields may share storage, and the SA_SIGINFO flag tells which of them is in
    // use.
    void* handler = (now.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(now.sa_sigaction)
                                                : reinterpret_cast<void*>(now.sa_handler);
    return {handler, now.sa_flags & ~kRestorerFlag};
}

TEST_F(CrashDumpWriterTest, RemovalRestoresTheEarlierDispositions)
{
    // The test changes the dispositions of its own process, so those of the test runner are kept
    // here and put back at the end. The checks are EXPECT and not ASSERT, as an early return would
    // skip that last loop.
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i)
        ::sigaction(kCrashSignals[i], nullptr, &saved[i]);

    struct sigaction a{};
    a.sa_sigaction = hostSigInfo;
    a.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(SIGSEGV, &a, nullptr);
    struct sigaction b{};
    b.sa_handler = hostPlain;
    b.sa_flags = SA_RESTART;
    ::sigaction(SIGBUS, &b, nullptr);
    ::signal(SIGILL, SIG_IGN);
    ::signal(SIGFPE, SIG_DFL);
    std::vector<Disposition> before;
    for (int sig : kCrashSignals)
        before.push_back(current(sig));

    installCrashHandler(false, homeFolder());
    EXPECT_FALSE(crashHandlerInstalled());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(current(kCrashSignals[i]), before[i]);

    // The second round shows that a removal leaves nothing behind that would spoil a later
    // install.
    for (int round = 0; round < 2; ++round) {
        installCrashHandler(true, homeFolder());
        // If this call saved the current dispositions again, it would record crashDumpFilter as
        // its own predecessor, and the removal could no longer bring back the earlier handlers.
        installCrashHandler(true, homeFolder()); // already installed: nothing changes
        for (int sig : kCrashSignals)
            EXPECT_EQ(current(sig), (Disposition{reinterpret_cast<void*>(crashDumpFilter), SA_SIGINFO | SA_ONSTACK}));
        removeCrashHandler();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(current(kCrashSignals[i]), before[i]) << "signal " << kCrashSignals[i];
    }

    // A disposition that someone set after ours is theirs, and stays.
    installCrashHandler(true, homeFolder());
    ::sigaction(SIGFPE, &b, nullptr);
    Disposition theirs = current(SIGFPE);
    removeCrashHandler();
    EXPECT_EQ(current(SIGFPE), theirs);
    // Index 0 belongs to the first entry of kCrashSignals, so this check relies on SIGSEGV leading
    // that list.
    EXPECT_EQ(current(SIGSEGV), before[0]);

    for (int i = 0; i < 5; ++i)
        ::sigaction(kCrashSignals[i], &saved[i], nullptr);
}

} // namespace
