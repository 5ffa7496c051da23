#include "srtp/SrtpLibrary.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include <srtp2/srtp.h>

#include "runtime/Log.h"

namespace libwebrtc::srtp {

namespace {

std::mutex gMutex;
int gUsers = 0;
bool gInitialised = false;
srtp_t gKeeper = nullptr;

// libsrtp2's own messages are dropped: they can come once per bad packet
// from the network, and the session reports what matters itself.
void dropLibraryLog(srtp_log_level_t, const char*, void*) {}

// libsrtp2 built on NSS (as Debian's is) starts NSS with the first cipher
// context and stops it with the last, loading and unloading its token
// library each time: milliseconds on every call after a quiet moment. One
// idle session, never used, keeps a context open while the library is up.
srtp_t makeKeeper() {
  std::array<uint8_t, SRTP_AES_ICM_128_KEY_LEN_WSALT> key{};
  std::random_device random;
  for (auto& byte : key) byte = static_cast<uint8_t>(random());
  srtp_policy_t policy{};
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  policy.ssrc.type = ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 128;
  srtp_t keeper = nullptr;
  if (srtp_create(&keeper, &policy) != srtp_err_status_ok) keeper = nullptr;
  key.fill(0);
  return keeper;
}

} // namespace

SrtpLibrary::Ref::Ref() {
  std::lock_guard lock(gMutex);
  if (gUsers == 0) {
    gInitialised = srtp_init() == srtp_err_status_ok;
    if (gInitialised) {
      srtp_install_log_handler(dropLibraryLog, nullptr);
      gKeeper = makeKeeper();
    } else {
      runtime::log(kError, "SRTP library failed to initialise");
    }
  }
  ++gUsers;
  ok_ = gInitialised;
}

SrtpLibrary::Ref::~Ref() {
  std::lock_guard lock(gMutex);
  if (--gUsers == 0 && gInitialised) {
    if (gKeeper) srtp_dealloc(gKeeper);
    gKeeper = nullptr;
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
