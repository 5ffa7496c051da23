#include <string>

#include "factory/PeerConnectionFactory.h"
#include "orvane_media_testing.h"
#include "runtime/Log.h"

namespace libwebrtc::testing {

namespace {
factory::PeerConnectionFactory* impl(RTCPeerConnectionFactory* factory) {
  return static_cast<factory::PeerConnectionFactory*>(factory);
}
} // namespace

std::vector<int32_t> MediaKindCalls(RTCPeerConnectionFactory* factory) { return impl(factory)->mediaKinds(); }

RTCFactoryConfiguration FactoryConfiguration(RTCPeerConnectionFactory* factory) {
  return impl(factory)->configuration();
}

bool FlushSignalling(RTCPeerConnectionFactory* factory) { return impl(factory)->signalling()->flush(); }

void LogFromSignalling(RTCPeerConnectionFactory* factory, LogSeverityType severity, const char* text) {
  impl(factory)->signalling()->post([severity, line = std::string(text)] { runtime::log(severity, line); });
}

} // namespace libwebrtc::testing
