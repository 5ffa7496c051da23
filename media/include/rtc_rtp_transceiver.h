// Transceivers (one per media line), their settings and encodings.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "portable_vector.h"
#include "rtc_ref_counted.h"
#include "rtc_rtp_receiver.h"
#include "rtc_rtp_sender.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class RTCPeerConnectionFactory;

enum RTCRtpTransceiverDirection : int32_t {
  kSendRecv = 0,
  kSendOnly = 1,
  kRecvOnly = 2,
  kInactive = 3,
};

class ORVANE_MEDIA_API RTCRtpEncodingParameters : public RefCounted {
 public:
  static scoped_refptr<RTCRtpEncodingParameters> Create();

  // The send ceiling of a video encoding; 0 or less means unset.
  virtual void SetMaxBitrateBps(int64_t bitsPerSecond) = 0;
  virtual int64_t MaxBitrateBps() const = 0;
};

class ORVANE_MEDIA_API RTCRtpTransceiverInit : public RefCounted {
 public:
  static scoped_refptr<RTCRtpTransceiverInit> Create(
      int32_t direction, const portable::vector<portable::string>& streamIds,
      const portable::vector<scoped_refptr<RTCRtpEncodingParameters>>& encodings);

  virtual int32_t Direction() const = 0;
  virtual portable::vector<portable::string> StreamIds() const = 0;
  virtual portable::vector<scoped_refptr<RTCRtpEncodingParameters>> Encodings() const = 0;
};

class ORVANE_MEDIA_API RTCRtpTransceiver : public RefCounted {
 public:
  virtual scoped_refptr<RTCRtpSender> Sender() const = 0;
  virtual scoped_refptr<RTCRtpReceiver> Receiver() const = 0;
  // Empty until the transceiver is part of a description.
  virtual portable::string Mid() const = 0;
  // "audio" or "video".
  virtual portable::string MediaType() const = 0;
  // The wanted direction; it takes effect in the next create call. Returns
  // an error text, empty on success.
  virtual portable::string SetDirection(int32_t direction) = 0;
  virtual int32_t Direction() const = 0;
  // Takes the transceiver out of the call for good: the next offer carries
  // its line with port 0 (RFC 3264 8.2), and once that is applied it sends
  // and receives nothing. A transceiver added later may take over the line.
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
  // Restricts and orders the codecs by one letter per codec (A opus, B/C
  // ISAC, D G722, E ILBC, F PCMU, G PCMA, H telephone-event, I CN, J G729,
  // P H264, Q VP8, R VP9, S AV1); empty enables every codec the engine has.
  // Kind 1 is audio, 2 video. Takes effect in the next create call.
  virtual void ApplyCodecLetters(scoped_refptr<RTCPeerConnectionFactory> factory, const portable::string& letters,
                                 int32_t kind) = 0;
};

} // namespace libwebrtc
