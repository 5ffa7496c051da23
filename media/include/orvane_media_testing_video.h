// Test hooks of the engine's video. Compiled into the library and inert
// unless called; hosts do not get this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "rtc_types.h"
#include "rtc_video_device.h"
#include "rtc_video_frame.h"
#include "rtc_video_track.h"
#include "scoped_refptr.h"

namespace libwebrtc::testing {

// The time source of capture threads, in microseconds.
class ORVANE_MEDIA_API FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual int64_t NowUs() = 0;
  // Returns true at the deadline, false as soon as a stop is requested.
  virtual bool SleepUntil(int64_t deadlineUs, std::stop_token stop) = 0;
};

// A clock that moves only when told.
class ORVANE_MEDIA_API ManualFrameClock : public FrameClock {
 public:
  int64_t NowUs() override;
  bool SleepUntil(int64_t deadlineUs, std::stop_token stop) override;

  void Advance(std::chrono::microseconds step);
  // Waits until `count` threads sleep towards a deadline after the current
  // time, that is until every frame due by now has been delivered. False
  // when that takes longer than `timeout` of real time.
  bool WaitForSleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable_any moved_;
  std::condition_variable_any sleeping_;
  int64_t nowUs_ = 0;
  uint64_t epoch_ = 0;  // counts Advance calls
  int sleepers_ = 0;    // threads asleep since the last Advance
};

// Capturers created afterwards run on this clock; null restores real time.
ORVANE_MEDIA_API void SetFrameClock(std::shared_ptr<FrameClock> clock);

// Test-pattern cameras (moving colour bars with a frame counter).
ORVANE_MEDIA_API void AddVideoDevice(const char* name, const char* uniqueId);
ORVANE_MEDIA_API bool RemoveVideoDevice(const char* uniqueId);
ORVANE_MEDIA_API void RemoveAllVideoDevices();

// The picture of a test-pattern capturer; false for other capturers.
ORVANE_MEDIA_API bool SetTestPatternBars(RTCVideoCapturer* capturer);
ORVANE_MEDIA_API bool SetTestPatternSolid(RTCVideoCapturer* capturer, uint8_t r, uint8_t g, uint8_t b);
// Frames the capturer has made so far.
ORVANE_MEDIA_API uint64_t CapturedFrames(RTCVideoCapturer* capturer);

// A frame from I420 planes (chroma sized (width+1)/2 x (height+1)/2); null
// for a bad size or stride.
ORVANE_MEDIA_API scoped_refptr<RTCVideoFrame> CreateI420Frame(int32_t width, int32_t height, const uint8_t* y,
                                                              int32_t strideY, const uint8_t* u, int32_t strideU,
                                                              const uint8_t* v, int32_t strideV,
                                                              int32_t rotation = 0, int64_t timestampUs = 0);
// A frame of one colour.
ORVANE_MEDIA_API scoped_refptr<RTCVideoFrame> CreateSolidFrame(int32_t width, int32_t height, uint8_t r, uint8_t g,
                                                               uint8_t b);

// A track as a video receiver makes it: no source, frames only by injection.
ORVANE_MEDIA_API scoped_refptr<RTCVideoTrack> CreateRemoteVideoTrack(const char* id);
// Delivers the frame to the track's renderers on the calling thread; false
// for a track of another library.
ORVANE_MEDIA_API bool InjectVideoFrame(RTCVideoTrack* track, scoped_refptr<RTCVideoFrame> frame);

// The video lines of the calls with this participant handle ask their far
// end for a key frame now (RTCP PLI); false when the call has no video line.
ORVANE_MEDIA_API bool SendPictureLossIndication(uint32_t callHandle);

} // namespace libwebrtc::testing
