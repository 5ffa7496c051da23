// Sends RFC 4733 telephone events on an audio line.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCDtmfSender : public RefCounted {
 public:
  // Digits 0-9, *, #, A-D and a-d; "," pauses for 2 s. False when
  // telephone-event was not negotiated or a character is not a tone.
  virtual bool InsertTones(const portable::string& tones, int32_t durationMs, int32_t gapMs) = 0;
  virtual bool CanInsertDtmf() const = 0;
};

} // namespace libwebrtc
