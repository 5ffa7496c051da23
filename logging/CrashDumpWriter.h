#pragma once

#include <csignal>
#include <string>

namespace Orvane {

// Start of every dump file name after the home folder; the local time as HHMMSS and ".dmp" follow.
inline constexpr const char* kCrashDumpStem = "orvane_v20251205_1315_crash_dump_";

// The fatal signals that write a dump: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (an escaping C++
// exception ends in abort).
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Installs crashDumpFilter for the fatal signals when enabled and not installed yet, remembering the
// dispositions it replaces. Dumps go to homeFolder + kCrashDumpStem + HHMMSS + ".dmp".
void installCrashHandler(bool enabled, const std::string& homeFolder);

// Puts back the remembered disposition of every fatal signal that is still ours. After this no dump is
// written, and no handler of ours is left behind to point into unloaded code.
void removeCrashHandler();

bool crashHandlerInstalled();

// The signal handler: writes one dump (only the first fatal signal does; one on another thread meanwhile
// waits, a few seconds at most, until the dump is whole), then hands the signal on to the disposition it
// replaced; a default or ignored one ends the process with the original signal. When a replaced handler
// returns, it has recovered, and the next fatal signal writes a dump again.
void crashDumpFilter(int signal, siginfo_t* info, void* context);

// Writes the dump file with async-signal-safe calls only: signal, code and faulting address, pid and
// thread id, registers, a backtrace and the memory map. No process memory, so no secrets.
void writeCrashDump(int signal, const siginfo_t* info, const void* context);

} // namespace Orvane
