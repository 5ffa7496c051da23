// The sending half of a transceiver: its track (which AddTrack may attach
// later) and, for audio, its DTMF sender.
#pragma once

#include <mutex>

#include "pc/DtmfSender.h"
#include "rtc_rtp_sender.h"

namespace libwebrtc::pc {

class RtpSender : public RTCRtpSender {
 public:
  explicit RtpSender(bool audio);

  scoped_refptr<RTCMediaTrack> Track() const override;
  portable::string TrackId() const override;
  scoped_refptr<RTCDtmfSender> DtmfSender() const override;
  void RequestKeyFrame() override;

  void setTrack(scoped_refptr<RTCMediaTrack> track);
  const scoped_refptr<pc::DtmfSender>& dtmf() const { return dtmf_; }
  // The line the sender's track goes out on; null detaches.
  void attachLine(MediaLine* line);

 private:
  mutable std::mutex mutex_;
  scoped_refptr<RTCMediaTrack> track_;
  MediaLine* line_ = nullptr;
  const scoped_refptr<pc::DtmfSender> dtmf_;
};

} // namespace libwebrtc::pc
