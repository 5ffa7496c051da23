// Stand-in for the logger: the names every part of the library writes through.
// writeLog only forwards to the test hook; the real logger replaces this header.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

namespace Orvane {

// Thresholds: a line is built only when its level is at least the threshold.
inline std::atomic<int> sdkLogLevel{2};
inline std::atomic<int> stackLogLevel{2};

using LogHook = void (*)(int level, const std::string& text);

namespace detail {
inline std::atomic<LogHook> logHook{nullptr};
}  // namespace detail

// Test seam: receives every line given to writeLog; nullptr removes it.
inline void setLogHook(LogHook hook) { detail::logHook.store(hook); }

inline void writeLog(int level, const std::string& text) {
  if (LogHook hook = detail::logHook.load()) hook(level, text);
}

inline std::string_view logBaseName(const char* path) {
  std::string_view p(path);
  const auto cut = p.find_last_of("/\\");
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

}  // namespace Orvane

// The level is tested before any text is built.
#define ORVN_LOG(level, streamExpr)                                                          \
  do {                                                                                       \
    if (::Orvane::sdkLogLevel.load(std::memory_order_relaxed) <= (level)) {                  \
      std::ostringstream orvnLogStream_;                                                     \
      orvnLogStream_ << "(" << ::Orvane::logBaseName(__FILE__) << ":" << __LINE__ << "): " \
                     << streamExpr;                                                          \
      ::Orvane::writeLog((level), orvnLogStream_.str());                                     \
    }                                                                                        \
  } while (0)
