// What a video track delivers its frames to.
#pragma once

namespace libwebrtc {

template <typename FrameRef>
class RTCVideoRenderer {
 public:
  virtual ~RTCVideoRenderer() = default;
  // On an engine thread, one frame at a time per track.
  virtual void OnFrame(FrameRef frame) = 0;
};

} // namespace libwebrtc
