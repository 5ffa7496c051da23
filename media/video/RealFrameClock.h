// Real time for capture threads.
#pragma once

#include <condition_variable>
#include <mutex>

#include "orvane_media_testing_video.h"

namespace libwebrtc::video {

class RealFrameClock : public testing::FrameClock {
 public:
  int64_t NowUs() override;
  bool SleepUntil(int64_t deadlineUs, std::stop_token stop) override;

 private:
  std::mutex mutex_;
  // The _any variant is needed because only it has waits that take a stop_token; no code has to
  // notify it.
  std::condition_variable_any stopped_;
};

} // namespace libwebrtc::video
