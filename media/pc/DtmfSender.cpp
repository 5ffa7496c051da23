/*
 * Checks tones and passes them to the attached line, refusing while no line is attached or
 * telephone-event is not negotiated.
 */
#include "pc/DtmfSender.h"

#include <cstring>

namespace libwebrtc::pc {

bool DtmfSender::validTones(std::string_view tones) {
  if (tones.empty()) return false;
  for (char c : tones) {
    // strchr also finds the terminating null, so '\0' needs its own test.
    if (c == '\0' || std::strchr("0123456789*#ABCDabcd,", c) == nullptr) return false;
  }
  return true;
}

bool DtmfSender::InsertTones(const portable::string& tones, int32_t durationMs, int32_t gapMs) {
  if (!validTones(tones.view())) return false;
  // Held through insertDtmf, which therefore must not call back into this sender.
  std::lock_guard lock(mutex_);
  if (!line_ || !negotiated_) return false;
  return line_->insertDtmf(tones.std_string(), durationMs, gapMs);
}

bool DtmfSender::CanInsertDtmf() const {
  std::lock_guard lock(mutex_);
  return line_ != nullptr && negotiated_;
}

void DtmfSender::attach(MediaLine* line, bool negotiated) {
  std::lock_guard lock(mutex_);
  line_ = line;
  negotiated_ = negotiated;
}

} // namespace libwebrtc::pc
