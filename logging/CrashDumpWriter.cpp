/*
 * Turns a fatal signal into a text dump in the home folder, then passes the signal on.
 * Installation does what a handler must not: it fills the static path prefix and UTC offset, warms
 * up the unwinder and saves the dispositions it replaces. On a crash, crashDumpFilter claims
 * dumpWriter, so one thread writes while others wait, and chain then calls the saved handler or
 * raises the signal with its default action. The dump mixes buffered output with direct writes to
 * the same descriptor, so the buffer is flushed before the direct writes begin.
 */
#include "logging/CrashDumpWriter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#ifndef ORVANE_VERSION_TEXT
#define ORVANE_VERSION_TEXT "unknown"
#endif

namespace Orvane {

namespace {

constexpr std::size_t kSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
constexpr int kMaxFrames = 64;

// Everything the handler reads is prepared at install time in plain static storage: the handler may
// neither allocate nor call localtime.
char dumpPrefix[PATH_MAX];
std::size_t dumpPrefixLength = 0;
long utcOffsetSeconds = 0;
// Slot i belongs to kCrashSignals[i]; signalSlot finds the same index in the handler.
struct sigaction previous[kSignalCount];
bool installed = false;

// Who writes the dump: nobody yet, the kernel id of the writing thread, or done. Only the first fatal
// signal writes; the others wait for it, so a burst of crashes cannot end the process mid-dump.
constexpr long kNoDump = 0;
constexpr long kDumpDone = -1;
std::atomic<long> dumpWriter{kNoDump};
// How long a second crashing thread waits for the dump: 500 steps of 10 ms.
constexpr int kWaitSteps = 500;
constexpr long kWaitStepNs = 10'000'000;

int signalSlot(int signal)
{
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if (kCrashSignals[i] == signal)
            return static_cast<int>(i);
    return -1;
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

bool isOurs(const struct sigaction& action)
{
    // The flag is tested first because sa_handler and sa_sigaction share storage on Linux, and
    // only the flag tells which one is meant.
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == crashDumpFilter;
}

// A small buffered writer built on write(2) alone.
class DumpOut {
public:
    explicit DumpOut(int fd) : fd_(fd) {}
    ~DumpOut() { flush(); }

    DumpOut& text(const char* s)
    {
        while (*s)
            put(*s++);
        return *this;
    }
    DumpOut& dec(long long value)
    {
        // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude 2^63
        // does not fit the signed type.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        if (value < 0)
            put('-');
        char digits[24];
        int n = 0;
        // Digits come lowest first, so 305 is stored as 5, 0, 3 and printed from the end; the
        // do-while makes zero print one digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        while (n)
            put(digits[--n]);
        return *this;
    }
    DumpOut& hex(unsigned long long value)
    {
        put('0');
        put('x');
        // From bits 63-60 down to 3-0 this gives sixteen digits without trimming, so 0x2a prints
        // as 0x000000000000002a.
        for (int shift = 60; shift >= 0; shift -= 4)
            put("0123456789abcdef"[(value >> shift) & 0xF]);
        return *this;
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < used_) {
            ssize_t n = ::write(fd_, buf_ + done, used_ - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Emptied even after a failed write: the rest is lost, but put can rely on free space and
        // cannot overrun the buffer.
        used_ = 0;
    }

private:
    void put(char c)
    {
        if (used_ == sizeof(buf_))
            flush();
        buf_[used_++] = c;
    }

    int fd_;
    char buf_[512];
    std::size_t used_ = 0;
};

void twoDigits(char* out, long value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// prefix + local HHMMSS + ".dmp"
bool dumpFileName(char* out, std::size_t size)
{
    constexpr char kSuffix[] = ".dmp";
    // sizeof(kSuffix) is 5 with its terminating zero, so a name needs the prefix plus 11 bytes.
    if (dumpPrefixLength + 6 + sizeof(kSuffix) > size)
        return false;
    std::memcpy(out, dumpPrefix, dumpPrefixLength);
    long secondOfDay = static_cast<long>((static_cast<long long>(::time(nullptr)) + utcOffsetSeconds) % 86400);
    if (secondOfDay < 0)
        secondOfDay += 86400;
    char* p = out + dumpPrefixLength;
    // Second 49530 of the day gives 13, 45 and 30, so the name ends in 134530.dmp.
    twoDigits(p, secondOfDay / 3600);
    twoDigits(p + 2, secondOfDay / 60 % 60);
    twoDigits(p + 4, secondOfDay % 60);
    std::memcpy(p + 6, kSuffix, sizeof(kSuffix));
    return true;
}

void writeRegisters(DumpOut& out, const void* context)
{
#if defined(__x86_64__)
    if (!context) {
        out.text("registers: none\n");
        return;
    }
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
        {"cr2", REG_CR2},
    };
    const auto* uc = static_cast<const ucontext_t*>(context);
    out.text("registers:\n");
    for (const auto& reg : kRegisters)
        out.text("  ").text(reg.name).text(" ").hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[reg.index])).text("\n");
#else
    (void)context;
    out.text("registers: not recorded on this architecture\n");
#endif
}

void copyMemoryMap(DumpOut& out, int fd)
{
    out.text("memory map:\n");
    out.flush();
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(maps, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
    }
    ::close(maps);
}

void waitForDump(long writer)
{
    // Stops early once dumpWriter no longer holds this writer's id, be it done or taken by a new
    // dump; otherwise gives up after about five seconds.
    for (int step = 0; step < kWaitSteps && dumpWriter.load() == writer; ++step) {
        struct timespec pause{0, kWaitStepNs};
        ::nanosleep(&pause, nullptr);
    }
}

// True when the replaced handler ran and returned: it has dealt with the signal.
bool chain(int signal, siginfo_t* info, void* context)
{
    int slot = signalSlot(signal);
    if (slot >= 0) {
        const struct sigaction& before = previous[slot];
        // A saved handler equal to ours is passed over, since calling it would re-enter
        // crashDumpFilter without end.
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && !isOurs(before)) {
            if (before.sa_flags & SA_SIGINFO)
                before.sa_sigaction(signal, info, context);
            else
                before.sa_handler(signal);
            return true;
        }
    }
    // Default (or ignored, which cannot stop a fatal signal): take the default action once we return.
    struct sigaction fallback{};
    // The signal stays blocked while its own handler runs, so the raise below is held pending and
    // strikes when crashDumpFilter returns.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return false;
}

} // namespace

void writeCrashDump(int signal, const siginfo_t* info, const void* context)
{
    // Installation keeps the prefix to at most PATH_MAX - 1 characters, so with the 11 more bytes
    // of dumpFileName it fits here.
    char path[PATH_MAX + 16];
    if (!dumpFileName(path, sizeof(path)))
        return;
    // The name holds only the time of day, so a dump from the same second of another day is
    // overwritten.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600); // an overwritten file keeps its old mode otherwise
    {
        // The inner scope ends before close, so the destructor still has an open descriptor for
        // the last lines.
        DumpOut out(fd);
        out.text("orvane crash dump\nversion: " ORVANE_VERSION_TEXT " from 20251205_1315\n");
        out.text("signal: ").dec(signal).text(" (").text(signalName(signal)).text(")");
        if (info)
            out.text(" code: ").dec(info->si_code).text(" address: ").hex(reinterpret_cast<uintptr_t>(info->si_addr));
        out.text("\npid: ").dec(::getpid()).text(" tid: ").dec(::syscall(SYS_gettid)).text("\n");
        writeRegisters(out, context);
        out.text("backtrace:\n");
        out.flush();
        void* frames[kMaxFrames];
        int count = ::backtrace(frames, kMaxFrames);
        ::backtrace_symbols_fd(frames, count, fd);
        copyMemoryMap(out, fd);
        out.text("end of dump\n");
    }
    ::close(fd);
}

void crashDumpFilter(int signal, siginfo_t* info, void* context)
{
    // Restored before chain, so that a replaced handler sees the errno of the interrupted code.
    int savedErrno = errno;
    const long self = ::syscall(SYS_gettid);
    // A failed exchange loads the current holder into writer, which the branches below compare:
    // another thread's id means wait, while this thread's own id or kDumpDone means go straight
    // on.
    long writer = kNoDump;
    if (dumpWriter.compare_exchange_strong(writer, self)) {
        writeCrashDump(signal, info, context);
        dumpWriter.store(kDumpDone);
    } else if (writer != self && writer != kDumpDone) {
        waitForDump(writer);
    }
    // A fault inside the writing itself (writer == self) goes on at once.
    errno = savedErrno;
    if (chain(signal, info, context)) {
        // The replaced handler recovered (as managed runtimes do): a later real crash still gets its dump.
        long done = kDumpDone;
        // An exchange and not a plain store: if another thread has claimed dumpWriter meanwhile,
        // its id stays.
        dumpWriter.compare_exchange_strong(done, kNoDump);
    }
}

void installCrashHandler(bool enabled, const std::string& homeFolder)
{
    if (!enabled || installed)
        return;
    std::size_t stemLength = std::strlen(kCrashDumpStem);
    // A prefix that would not fit leaves installed false and the signals untouched. The folder is
    // joined as it is, so it must already end in '/'.
    if (homeFolder.size() + stemLength >= sizeof(dumpPrefix))
        return;
    std::memcpy(dumpPrefix, homeFolder.data(), homeFolder.size());
    std::memcpy(dumpPrefix + homeFolder.size(), kCrashDumpStem, stemLength);
    dumpPrefixLength = homeFolder.size() + stemLength;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    utcOffsetSeconds = local.tm_gmtoff;

    // The first backtrace loads the unwinder, which allocates; do it here, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);

    dumpWriter.store(kNoDump);
    struct sigaction ours{};
    ours.sa_sigaction = crashDumpFilter;
    // SA_ONSTACK uses the thread's alternate signal stack where one is set, which lets the handler
    // run after a stack overflow.
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    // From the first call on, a signal can arrive, so prefix, offset and dumpWriter are set before
    // this loop.
    for (std::size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &ours, &previous[i]);
    installed = true;
}

void removeCrashHandler()
{
    if (!installed)
        return;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current{};
        if (::sigaction(kCrashSignals[i], nullptr, &current) == 0 && isOurs(current))
            ::sigaction(kCrashSignals[i], &previous[i], nullptr);
    }
    installed = false;
}

bool crashHandlerInstalled()
{
    return installed;
}

} // namespace Orvane
