// Test hooks of the engine. Compiled into the library and inert unless
// called; hosts do not get this header.
#pragma once

#include <cstdint>
#include <vector>

#include "rtc_factory_configuration.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_types.h"

namespace libwebrtc::testing {

// The media-kind calls the factory received, in order.
ORVANE_MEDIA_API std::vector<int32_t> MediaKindCalls(RTCPeerConnectionFactory* factory);
// The configuration the factory was created with.
ORVANE_MEDIA_API RTCFactoryConfiguration FactoryConfiguration(RTCPeerConnectionFactory* factory);
// Waits until the factory's signalling thread has run everything posted to it
// before; false when the factory is terminated.
ORVANE_MEDIA_API bool FlushSignalling(RTCPeerConnectionFactory* factory);
// Makes the signalling thread of the factory write one log line.
ORVANE_MEDIA_API void LogFromSignalling(RTCPeerConnectionFactory* factory, LogSeverityType severity,
                                        const char* text);

} // namespace libwebrtc::testing
