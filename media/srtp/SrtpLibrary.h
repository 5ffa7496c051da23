// libsrtp2's process-wide state, shared by every engine in the process:
// initialised by the first holder, shut down when the last one goes.
#pragma once

#include "rtc_types.h"

namespace libwebrtc::srtp {

class ORVANE_MEDIA_API SrtpLibrary {
 public:
  // Holds the library up for its lifetime. Safe from any thread.
  class ORVANE_MEDIA_API Ref {
   public:
    Ref();
    ~Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // False when the library failed to initialise; nothing may use it then.
    bool ok() const { return ok_; }

   private:
    bool ok_ = false;
  };

  // Number of live holders (for tests).
  static int users();
};

} // namespace libwebrtc::srtp
