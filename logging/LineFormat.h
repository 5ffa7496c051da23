#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace Orvane {

// The format of every line in the log file and the debugger output: local time as HHMMSS, "." and the
// milliseconds, " [", the writing thread's Linux id, "] ", the text and CRLF.
std::unique_ptr<spdlog::formatter> makeLineFormatter();

} // namespace Orvane
