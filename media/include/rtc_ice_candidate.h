// A local candidate reported through OnIceCandidate.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API IceCandidate : public RefCounted {
 public:
  // "candidate:<foundation> <component> udp <priority> <address> <port> typ ..."
  virtual portable::string Text() const = 0;
  virtual int32_t MLineIndex() const = 0;
  virtual portable::string Mid() const = 0;
};

} // namespace libwebrtc
