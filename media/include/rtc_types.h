// Basic types shared by the engine and its users.
#pragma once

#include <cstdint>

#define ORVANE_MEDIA_API __attribute__((visibility("default")))

namespace libwebrtc {

// Severity of an engine log line; the handler filter passes a line whose
// severity is at least the minimum given.
enum LogSeverityType : int32_t {
  kVerbose = 0,
  kInfo = 1,
  kWarning = 2,
  kError = 3,
};

// Media kinds as passed to the factory's media-kind operation.
enum MediaKind : int32_t {
  kMediaKindAudio = 1,
  kMediaKindVideo = 2,
};

} // namespace libwebrtc
