#pragma once
// Header-only logger front: thresholds, the line builder and the test hook.
// Lines reach only the hook for now; the file logger takes over this header.

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

namespace Orvane {

// Threshold of module and runtime lines; a line is built only at or above it.
inline std::atomic<int> sdkLogLevel{2};
// Threshold of SIP-stack and call-layer lines.
inline std::atomic<int> stackLogLevel{2};

using LogHook = void (*)(int level, const std::string& text);

namespace logdetail {
inline std::atomic<LogHook> hook{nullptr};
} // namespace logdetail

// Test seam: sees every line given to writeLog; nullptr removes it.
inline void setLogHook(LogHook hook) { logdetail::hook.store(hook); }

// The one writer. Without a logger the line is dropped after the hook.
inline void writeLog(int level, const std::string& text)
{
    if (LogHook hook = logdetail::hook.load())
        hook(level, text);
}

// The part of a source path after its last '/' or '\'.
inline std::string_view logBaseName(const char* path)
{
    std::string_view p(path ? path : "");
    const auto cut = p.find_last_of("/\\");
    return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

} // namespace Orvane

// Tests the threshold before any text is built.
#define ORVN_LOG(level, streamExpr)                                                                       \
    do {                                                                                                  \
        if (::Orvane::sdkLogLevel.load(std::memory_order_relaxed) <= (level)) {                           \
            std::ostringstream orvnLogLine_;                                                              \
            orvnLogLine_ << "(" << ::Orvane::logBaseName(__FILE__) << ":" << __LINE__ << "): " << streamExpr; \
            ::Orvane::writeLog((level), orvnLogLine_.str());                                              \
        }                                                                                                 \
    } while (0)
