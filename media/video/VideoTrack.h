// A video track: fed by a capturer (the local track) or by the receiver
// (remote tracks), it hands every frame to its renderers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "FanOut.h"
#include "VideoFrame.h"
#include "rtc_video_track.h"

namespace libwebrtc::video {

class VideoCapturer;

// The part of a track its source calls; it can outlive the track while a
// frame is being delivered.
class TrackSink {
 public:
  // To every renderer, on the calling thread; a black frame of the same size
  // while the track is disabled.
  void deliver(const scoped_refptr<RTCVideoFrame>& frame);

  std::atomic<bool> enabled{true};
  FanOut<RTCVideoTrack::Renderer*> renderers;

 private:
  scoped_refptr<RTCVideoFrame> blackLike(const RTCVideoFrame& frame);

  std::mutex blackMutex_;
  scoped_refptr<VideoFrame> black_;
};

class VideoTrack : public RTCVideoTrack {
 public:
  static scoped_refptr<VideoTrack> createLocal(scoped_refptr<VideoCapturer> source, const std::string& label);
  static scoped_refptr<VideoTrack> createRemote(const std::string& label);

  bool SetEnabled(bool enabled) override;
  bool Enabled() const override;
  portable::string Id() const override;
  void AddRenderer(Renderer* renderer) override;
  void RemoveRenderer(Renderer* renderer) override;

  void deliver(const scoped_refptr<RTCVideoFrame>& frame) { sink_->deliver(frame); }

 private:
  VideoTrack(scoped_refptr<VideoCapturer> source, const std::string& label);
  ~VideoTrack() override;

  const std::string id_;
  const std::shared_ptr<TrackSink> sink_;
  const scoped_refptr<VideoCapturer> source_;
};

} // namespace libwebrtc::video
