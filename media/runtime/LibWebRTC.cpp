/*
 * Forwards the public entry points to the runtime, the log and the factory implementation. A
 * factory can be created only while the runtime is initialized, so Initialize has to come first.
 */
#include "libwebrtc.h"

#include <atomic>

#include "factory/PeerConnectionFactory.h"
#include "orvane_media_testing.h"
#include "runtime/Log.h"
#include "runtime/Runtime.h"

namespace libwebrtc {
namespace {
// Set by the testing hook and consumed by the next creation that gets past the initialized check.
std::atomic<bool> gFailNextFactory{false};
} // namespace

namespace testing {
void FailNextFactoryCreation() { gFailNextFactory.store(true); }
} // namespace testing

void LibWebRTC::SetLogMessageHandler(LogHandler handler, LogSeverityType minSeverity) {
  runtime::setLogHandler(std::move(handler), minSeverity);
}

void LibWebRTC::RemoveLogMessageHandler() { runtime::removeLogHandler(); }

// The context is ignored. Repeated calls are counted, so each needs its own Terminate.
bool LibWebRTC::Initialize(void* /*context*/) { return runtime::Runtime::instance().initialize(); }

void LibWebRTC::Terminate() { runtime::Runtime::instance().terminate(); }

scoped_refptr<RTCPeerConnectionFactory> LibWebRTC::CreateRTCPeerConnectionFactory(
    const RTCFactoryConfiguration& configuration) {
  if (!runtime::Runtime::instance().initialized()) {
    runtime::log(kError, "CreateRTCPeerConnectionFactory before Initialize");
    return nullptr;
  }
  // The exchange clears the flag as it reads it, so one request fails one creation even when
  // several threads create factories.
  if (gFailNextFactory.exchange(false)) return nullptr;
  return factory::PeerConnectionFactory::create(configuration);
}

} // namespace libwebrtc
