#include "libwebrtc.h"

#include "factory/PeerConnectionFactory.h"
#include "runtime/Log.h"
#include "runtime/Runtime.h"

namespace libwebrtc {

void LibWebRTC::SetLogMessageHandler(LogHandler handler, LogSeverityType minSeverity) {
  runtime::setLogHandler(std::move(handler), minSeverity);
}

void LibWebRTC::RemoveLogMessageHandler() { runtime::removeLogHandler(); }

bool LibWebRTC::Initialize(void* /*context*/) { return runtime::Runtime::instance().initialize(); }

void LibWebRTC::Terminate() { runtime::Runtime::instance().terminate(); }

scoped_refptr<RTCPeerConnectionFactory> LibWebRTC::CreateRTCPeerConnectionFactory(
    const RTCFactoryConfiguration& configuration) {
  if (!runtime::Runtime::instance().initialized()) {
    runtime::log(kError, "CreateRTCPeerConnectionFactory before Initialize");
    return nullptr;
  }
  return factory::PeerConnectionFactory::create(configuration);
}

} // namespace libwebrtc
