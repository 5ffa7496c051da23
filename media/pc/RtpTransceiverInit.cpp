// Transceiver settings and encodings as the caller builds them.
#include <atomic>

#include "rtc_rtp_transceiver.h"

namespace libwebrtc {
namespace {

// The limit is atomic because the object is shared by reference and may be changed on one thread
// while another reads it.
class RtpEncodingParameters : public RTCRtpEncodingParameters {
 public:
  void SetMaxBitrateBps(int64_t bitsPerSecond) override { maxBitrate_.store(bitsPerSecond); }
  int64_t MaxBitrateBps() const override { return maxBitrate_.load(); }

 private:
  // Zero until a limit is set. Values are stored unchecked, negative ones included.
  std::atomic<int64_t> maxBitrate_{0};
};

// The fields are const, so the getters need no lock. The encodings are shared references, however:
// SetMaxBitrateBps on one of them still shows through an init that was created earlier.
class RtpTransceiverInit : public RTCRtpTransceiverInit {
 public:
  RtpTransceiverInit(int32_t direction, const portable::vector<portable::string>& streamIds,
                     const portable::vector<scoped_refptr<RTCRtpEncodingParameters>>& encodings)
      : direction_(direction), streamIds_(streamIds), encodings_(encodings) {}

  int32_t Direction() const override { return direction_; }
  portable::vector<portable::string> StreamIds() const override { return streamIds_; }
  portable::vector<scoped_refptr<RTCRtpEncodingParameters>> Encodings() const override { return encodings_; }

 private:
  const int32_t direction_;
  const portable::vector<portable::string> streamIds_;
  const portable::vector<scoped_refptr<RTCRtpEncodingParameters>> encodings_;
};

} // namespace

// The concrete classes are local to this source, so callers elsewhere obtain them through the two
// Create functions.
scoped_refptr<RTCRtpEncodingParameters> RTCRtpEncodingParameters::Create() {
  return make_ref_counted<RtpEncodingParameters>();
}

scoped_refptr<RTCRtpTransceiverInit> RTCRtpTransceiverInit::Create(
    int32_t direction, const portable::vector<portable::string>& streamIds,
    const portable::vector<scoped_refptr<RTCRtpEncodingParameters>>& encodings) {
  return make_ref_counted<RtpTransceiverInit>(direction, streamIds, encodings);
}

} // namespace libwebrtc
