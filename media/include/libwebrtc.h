// Library statics: start and stop, logging, the factory and the log archive.
#pragma once

#include <functional>

#include "portable_string.h"
#include "rtc_factory_configuration.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class RTCPeerConnectionFactory;

class ORVANE_MEDIA_API LibWebRTC {
 public:
  // Runs on any engine thread; every text ends with a line end.
  using LogHandler = std::function<void(LogSeverityType severity, const portable::string& text)>;

  // Replaces the handler; lines below `minSeverity` are not passed on.
  static void SetLogMessageHandler(LogHandler handler, LogSeverityType minSeverity);
  // When this returns, no handler call is in flight and none follows (a call
  // from inside the handler does not wait for itself).
  static void RemoveLogMessageHandler();

  // Counted: every successful Initialize needs one Terminate. The context is unused.
  static bool Initialize(void* context = nullptr);
  // The last Terminate stops and joins every engine thread.
  static void Terminate();

  // Null while the library is not initialised.
  static scoped_refptr<RTCPeerConnectionFactory> CreateRTCPeerConnectionFactory(
      const RTCFactoryConfiguration& configuration);

  // Writes `dst` (replacing it) as a zip holding one deflated entry named
  // `entry` with the bytes and modification time of `src`.
  static bool ZipFile(const portable::string& src, const portable::string& dst, const portable::string& entry);
};

} // namespace libwebrtc
