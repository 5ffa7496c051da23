#include "srtp/SrtpLibrary.h"

#include <mutex>

#include <srtp2/srtp.h>

#include "runtime/Log.h"

namespace libwebrtc::srtp {

namespace {

std::mutex gMutex;
int gUsers = 0;
bool gInitialised = false;

// libsrtp2's own messages are dropped: they can come once per bad packet
// from the network, and the session reports what matters itself.
void dropLibraryLog(srtp_log_level_t, const char*, void*) {}

} // namespace

SrtpLibrary::Ref::Ref() {
  std::lock_guard lock(gMutex);
  if (gUsers == 0) {
    gInitialised = srtp_init() == srtp_err_status_ok;
    if (gInitialised) srtp_install_log_handler(dropLibraryLog, nullptr);
    else runtime::log(kError, "SRTP library failed to initialise");
  }
  ++gUsers;
  ok_ = gInitialised;
}

SrtpLibrary::Ref::~Ref() {
  std::lock_guard lock(gMutex);
  if (--gUsers == 0 && gInitialised) {
    srtp_install_log_handler(nullptr, nullptr);
    srtp_shutdown();
    gInitialised = false;
  }
}

int SrtpLibrary::users() {
  std::lock_guard lock(gMutex);
  return gUsers;
}

} // namespace libwebrtc::srtp
