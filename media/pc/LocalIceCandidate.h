// A local candidate as OnIceCandidate hands it out.
#pragma once

#include <string>

#include "rtc_ice_candidate.h"

namespace libwebrtc::pc {

// Keeps a candidate's text, m-line index and mid as const members set at construction, so the
// getters need no lock and their answers cannot change while the object lives.
class LocalIceCandidate : public IceCandidate {
 public:
  LocalIceCandidate(std::string text, int32_t mlineIndex, std::string mid)
      : text_(std::move(text)), mlineIndex_(mlineIndex), mid_(std::move(mid)) {}

  portable::string Text() const override { return text_; }
  int32_t MLineIndex() const override { return mlineIndex_; }
  portable::string Mid() const override { return mid_; }

 private:
  const std::string text_;
  const int32_t mlineIndex_;
  const std::string mid_;
};

} // namespace libwebrtc::pc
