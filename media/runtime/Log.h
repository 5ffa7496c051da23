// The engine's log lines, passed to the handler the user installed.
#pragma once

#include <string>

#include "libwebrtc.h"

namespace libwebrtc::runtime {

// Sends one line (a line end is added) to the handler when its severity
// passes the filter. Never pass key material or credentials.
void log(LogSeverityType severity, const std::string& text);
bool logEnabled(LogSeverityType severity);

void setLogHandler(LibWebRTC::LogHandler handler, LogSeverityType minSeverity);
void removeLogHandler();

} // namespace libwebrtc::runtime
