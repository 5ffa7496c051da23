/*
 * Lets tests drive the video engine through plain functions: they set the capture clock, edit the
 * device list, steer test patterns, build frames and push them into tracks. Each function converts
 * its arguments and forwards to the engine class concerned. Where an interface pointer is passed
 * in, it is first cast to the engine's own class, and a mismatch gives false or 0.
 */
#include "I420Buffer.h"
#include "VideoCapturer.h"
#include "VideoChannel.h"
#include "VideoDeviceList.h"
#include "VideoFrame.h"
#include "VideoTrack.h"
#include "orvane_media_testing_video.h"

namespace libwebrtc::testing {

namespace {
// The dynamic_cast turns null into null, so the callers need just one check for both a missing and
// a foreign capturer.
video::VideoCapturer* impl(RTCVideoCapturer* capturer) { return dynamic_cast<video::VideoCapturer*>(capturer); }
} // namespace

void SetFrameClock(std::shared_ptr<FrameClock> clock) { video::VideoCapturer::setClock(std::move(clock)); }

void AddVideoDevice(const char* name, const char* uniqueId) {
  // A std::string must not be built from a null pointer, so null is replaced first.
  video::VideoDeviceList::addDevice(name ? name : "", uniqueId ? uniqueId : "");
}

bool RemoveVideoDevice(const char* uniqueId) { return video::VideoDeviceList::removeDevice(uniqueId ? uniqueId : ""); }

void RemoveAllVideoDevices() { video::VideoDeviceList::removeAll(); }

bool SetTestPatternBars(RTCVideoCapturer* capturer) {
  auto* c = impl(capturer);
  return c && c->setPatternBars();
}

bool SetTestPatternSolid(RTCVideoCapturer* capturer, uint8_t r, uint8_t g, uint8_t b) {
  auto* c = impl(capturer);
  return c && c->setPatternSolid(r, g, b);
}

uint64_t CapturedFrames(RTCVideoCapturer* capturer) {
  auto* c = impl(capturer);
  // 0 can mean a foreign capturer as well as one that has made no frame yet.
  return c ? c->capturedFrames() : 0;
}

scoped_refptr<RTCVideoFrame> CreateI420Frame(int32_t width, int32_t height, const uint8_t* y, int32_t strideY,
                                             const uint8_t* u, int32_t strideU, const uint8_t* v, int32_t strideV,
                                             int32_t rotation, int64_t timestampUs) {
  auto buffer = video::I420Buffer::copy(width, height, y, strideY, u, strideU, v, strideV);
  // If the copy gave no buffer, create() returns null, so no check is needed here.
  return video::VideoFrame::create(std::move(buffer), rotation, timestampUs);
}

scoped_refptr<RTCVideoFrame> CreateSolidFrame(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
  auto buffer = video::I420Buffer::create(width, height);
  // Checked here, unlike in CreateI420Frame, because fill() is called on the buffer before
  // create() sees it.
  if (!buffer) return nullptr;
  const auto c = video::rgbToYuv(r, g, b);
  buffer->fill(c.y, c.u, c.v);
  return video::VideoFrame::create(std::move(buffer), 0, 0);
}

scoped_refptr<RTCVideoTrack> CreateRemoteVideoTrack(const char* id) {
  return video::VideoTrack::createRemote(id ? id : "remoteVideo");
}

bool InjectVideoFrame(RTCVideoTrack* track, scoped_refptr<RTCVideoFrame> frame) {
  auto* t = dynamic_cast<video::VideoTrack*>(track);
  if (!t) return false;
  // Goes straight to the track, so neither RTP nor the decoder is involved.
  t->deliver(frame);
  return true;
}

bool SendPictureLossIndication(uint32_t callHandle) { return video::VideoChannel::requestFromPeer(callHandle); }

} // namespace libwebrtc::testing
