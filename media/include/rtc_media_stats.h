// Statistics reports: one per RTP stream and direction.
#pragma once

#include "portable_string.h"
#include "portable_vector.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCStatsMember : public RefCounted {
 public:
  virtual portable::string Name() const = 0;
  // False for a value the engine does not know; ValueText() is then empty.
  virtual bool IsDefined() const = 0;
  virtual bool IsString() const = 0;
  // Numbers in JSON number syntax (never NaN or infinity); strings unquoted
  // and never in need of escaping.
  virtual portable::string ValueText() const = 0;
};

class ORVANE_MEDIA_API MediaRTCStats : public RefCounted {
 public:
  // "inbound-rtp", "outbound-rtp", ...
  virtual portable::string Type() const = 0;
  virtual portable::string Id() const = 0;
  virtual portable::vector<scoped_refptr<RTCStatsMember>> Members() const = 0;
};

} // namespace libwebrtc
