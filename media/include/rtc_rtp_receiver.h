// The receiving half of a transceiver and its observer.
#pragma once

#include <cstdint>

#include "rtc_media_track.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCRtpReceiverObserver {
 public:
  // The first valid RTP packet of the receiver (for SRTP: the first that
  // decrypts), once.
  virtual void OnFirstPacketReceived() = 0;
  // One report per received telephone event, with its code 0-15.
  virtual void OnDtmfReceived(int32_t tone) = 0;
  virtual ~RTCRtpReceiverObserver() = default;
};

class ORVANE_MEDIA_API RTCRtpReceiver : public RefCounted {
 public:
  // The remote track; it exists from the receiver's creation.
  virtual scoped_refptr<RTCMediaTrack> Track() const = 0;
  // Null removes the observer; that returns only when no notification to
  // the old observer is in flight, and none follows.
  virtual void SetObserver(RTCRtpReceiverObserver* observer) = 0;
};

} // namespace libwebrtc
