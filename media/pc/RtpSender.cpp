#include "pc/RtpSender.h"

namespace libwebrtc::pc {

RtpSender::RtpSender(bool audio) : dtmf_(audio ? make_ref_counted<pc::DtmfSender>() : nullptr) {}

scoped_refptr<RTCMediaTrack> RtpSender::Track() const {
  std::lock_guard lock(mutex_);
  return track_;
}

portable::string RtpSender::TrackId() const {
  auto track = Track();
  return track ? track->Id() : portable::string();
}

scoped_refptr<RTCDtmfSender> RtpSender::DtmfSender() const { return dtmf_; }

void RtpSender::setTrack(scoped_refptr<RTCMediaTrack> track) {
  std::lock_guard lock(mutex_);
  track_ = std::move(track);
}

} // namespace libwebrtc::pc
