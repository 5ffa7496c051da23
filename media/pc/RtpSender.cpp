/*
 * Holds a sender's current track and the media line it goes out on behind one mutex, so either can
 * be swapped while another thread reads the track. A key frame request does nothing while no line
 * is attached.
 */
#include "pc/RtpSender.h"

#include "pc/MediaLine.h"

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

void RtpSender::RequestKeyFrame() {
  std::lock_guard lock(mutex_);
  if (line_) line_->requestKeyFrame();
}

void RtpSender::attachLine(MediaLine* line) {
  std::lock_guard lock(mutex_);
  line_ = line;
}

} // namespace libwebrtc::pc
