// A local audio source: the microphone bus of the engine's mixer.
#pragma once

#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCAudioSource : public RefCounted {
 protected:
  ~RTCAudioSource() override = default;
};

} // namespace libwebrtc
