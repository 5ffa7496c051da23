#pragma once

#include "logging/LogLine.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog::sinks {
class sink;
}

namespace Orvane {

// The level of a site, from most to least verbose: Trace and Detail are detail, then information,
// warnings and errors. Critical lines go through whatever the threshold; as a threshold, 5 is off.
namespace LogLevel {
inline constexpr int Trace = 0;
inline constexpr int Detail = 1;
inline constexpr int Info = 2;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
inline constexpr int Critical = 5;
} // namespace LogLevel
inline constexpr int kLogLevelOff = 5;

// Threshold of the module's and the runtime's lines; a site of level N builds its text only when
// sdkLogLevel <= N.
extern std::atomic<int> sdkLogLevel;
// Threshold of the SIP stack's and the call layer's lines.
extern std::atomic<int> stackLogLevel;

// A settings level as the logger takes it: 0, 1, 3, 4 and 5 stay, anything else becomes 2.
int normaliseLogLevel(int level);
// stackLogLevel for the two raw settings levels: the lower one, where 0, 1, 3 and 4 stay, 5 becomes 6
// (so that stack sites of level 5 are silent too) and anything else becomes 2.
int stackLogLevelFor(int rawFileLevel, int rawDebuggerLevel);

// Starts the logger (replacing an earlier one): a rotating log file at path unless fileLevel is 5, the
// debugger output unless debuggerLevel is 5, "Orvane" in every line replaced by the brand name unless
// the brand contains "rvane". Sets sdkLogLevel to the lower of the two (already normalised) levels.
// Never throws; a log file that cannot be created is reported on stderr and leaves no logger. A
// debugger output that cannot be made is left out (noted in the log file, which still gets every line).
void initLog(const std::string& path, const std::string& brandName, int fileLevel, int debuggerLevel);

// Flushes and releases the logger; its worker thread has written every queued line and is joined once
// the last line in flight is handed over. Lines written afterwards are dropped.
void stopLog();

// Whether a logger exists (between initLog with at least one sink and stopLog).
bool logStarted();

// The one writer. The level has been tested by the caller and is not looked at again; without a logger
// the text is dropped.
void writeLog(int level, const std::string& text);

// Test seam: called by writeLog with every line it is given, also when no logger exists. nullptr
// removes it.
using LogHook = void (*)(int level, const std::string& text);
void setLogHook(LogHook hook);

// Test seam: makes the debugger-output sink in place of the real one; it may throw. nullptr restores
// the real one.
using DebuggerSinkMaker = std::shared_ptr<spdlog::sinks::sink> (*)();
void setDebuggerSinkMaker(DebuggerSinkMaker maker);

// Receiver of the SIP stack's finished lines (and the media engine's); module start sets it to writeLog.
using StackLogCallback = void (*)(int level, const std::string& text);
void setStackLogCallback(StackLogCallback callback);

// A stack or call-layer site of this level writes (level >= stackLogLevel).
inline bool stackLogLevelEnabled(int level)
{
    return level >= stackLogLevel.load(std::memory_order_relaxed);
}

// The end of a stack line: hands the text to the stack log callback, when one is set.
void writeStackLog(int level, const std::string& text);

// One line of the media engine at its severity (0 verbose .. 3 error), without its line end: written
// through the stack log callback at severity + 1, with no source prefix.
void writeEngineLog(int severity, const std::string& text);

} // namespace Orvane

// A module or runtime line. The threshold is tested before anything is evaluated; streamExpr is a chain
// of stream insertions: ORVN_LOG(LogLevel::Warning, "id: " << id << "  delay: " << ms << "ms");
#define ORVN_LOG(level, streamExpr)                                                                \
    do {                                                                                           \
        const int orvnLogLevel_ = (level);                                                         \
        if (::Orvane::sdkLogLevel.load(std::memory_order_relaxed) <= orvnLogLevel_) {              \
            ::Orvane::LogLine orvnLogLine_(__FILE__, __LINE__);                                    \
            orvnLogLine_.stream() << streamExpr;                                                   \
            ::Orvane::logLineFlush(orvnLogLine_, orvnLogLevel_);                                   \
        }                                                                                          \
    } while (0)

// A call-layer line: same prefix, tested against stackLogLevel and written through the stack log
// callback like the SIP stack's own lines.
#define ORVN_STACK_LOG(level, streamExpr)                                                          \
    do {                                                                                           \
        const int orvnLogLevel_ = (level);                                                         \
        if (::Orvane::stackLogLevelEnabled(orvnLogLevel_)) {                                       \
            ::Orvane::LogLine orvnLogLine_(__FILE__, __LINE__);                                    \
            orvnLogLine_.stream() << streamExpr;                                                   \
            ::Orvane::writeStackLog(orvnLogLevel_, orvnLogLine_.text());                           \
        }                                                                                          \
    } while (0)
