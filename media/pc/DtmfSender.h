// Telephone events of an audio sender, passed to the line the sender is on.
#pragma once

#include <mutex>

#include "pc/MediaLine.h"
#include "rtc_dtmf_sender.h"

namespace libwebrtc::pc {

class DtmfSender : public RTCDtmfSender {
 public:
  bool InsertTones(const portable::string& tones, int32_t durationMs, int32_t gapMs) override;
  bool CanInsertDtmf() const override;

  // The line, and whether telephone-event was negotiated on it; null detaches.
  // Returns once no InsertTones is using the previous line.
  void attach(MediaLine* line, bool negotiated);

  static bool validTones(std::string_view tones);

 private:
  mutable std::mutex mutex_;
  MediaLine* line_ = nullptr;
  bool negotiated_ = false;
};

} // namespace libwebrtc::pc
