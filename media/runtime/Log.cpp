/*
 * Filters log lines by an atomic severity threshold and hands the rest to one replaceable handler.
 * The handler runs on the logging thread through a CallbackSlot, so replacing or removing it waits
 * for calls in progress on other threads.
 */
#include "runtime/Log.h"

#include <atomic>

#include "runtime/CallbackSlot.h"

namespace libwebrtc::runtime {
namespace {

CallbackSlot<LibWebRTC::LogHandler>& handlerSlot() {
  static CallbackSlot<LibWebRTC::LogHandler> slot;
  return slot;
}

std::atomic<int> gMinSeverity{kInfo};

} // namespace

bool logEnabled(LogSeverityType severity) { return severity >= gMinSeverity.load(std::memory_order_relaxed); }

void log(LogSeverityType severity, const std::string& text) {
  // Empty text would otherwise reach the handler as a bare line end.
  if (text.empty() || !logEnabled(severity)) return;
  const portable::string line(text + "\n");
  handlerSlot().call([&](const LibWebRTC::LogHandler& handler) { handler(severity, line); });
}

void setLogHandler(LibWebRTC::LogHandler handler, LogSeverityType minSeverity) {
  // The threshold changes before the handler does, so the old handler can briefly be filtered by
  // the new severity.
  gMinSeverity.store(minSeverity, std::memory_order_relaxed);
  handlerSlot().set(std::move(handler));
}

void removeLogHandler() { handlerSlot().set(LibWebRTC::LogHandler{}); }

} // namespace libwebrtc::runtime
