// The receiving half of a transceiver: the remote track and the observer of
// first-packet and DTMF notifications.
#pragma once

#include "rtc_rtp_receiver.h"
#include "runtime/CallbackSlot.h"

namespace libwebrtc::pc {

class RtpReceiver : public RTCRtpReceiver {
 public:
  explicit RtpReceiver(scoped_refptr<RTCMediaTrack> track) : track_(std::move(track)) {}

  scoped_refptr<RTCMediaTrack> Track() const override { return track_; }
  void SetObserver(RTCRtpReceiverObserver* observer) override { observer_.set(observer); }

  // On the signalling thread.
  void notifyFirstPacket() {
    observer_.call([](RTCRtpReceiverObserver* o) { o->OnFirstPacketReceived(); });
  }
  void notifyDtmf(int event) {
    observer_.call([event](RTCRtpReceiverObserver* o) { o->OnDtmfReceived(event); });
  }

 private:
  const scoped_refptr<RTCMediaTrack> track_;
  runtime::CallbackSlot<RTCRtpReceiverObserver*> observer_;
};

} // namespace libwebrtc::pc
