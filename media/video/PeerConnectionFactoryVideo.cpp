// The factory's video operations.
#include "VideoCapturer.h"
#include "VideoDeviceList.h"
#include "VideoTrack.h"
#include "factory/PeerConnectionFactory.h"
#include "runtime/Log.h"

namespace libwebrtc::factory {

scoped_refptr<VideoDevices> PeerConnectionFactory::GetVideoDevices() { return video::VideoDeviceList::instance(); }

scoped_refptr<RTCVideoTrack> PeerConnectionFactory::CreateVideoTrack(scoped_refptr<RTCVideoCapturer> capturer,
                                                                     const portable::string& label) {
  // A null capturer and an RTCVideoCapturer of another class both fail this cast, so either gives
  // a logged warning and a null track.
  auto* source = dynamic_cast<video::VideoCapturer*>(capturer.get());
  if (!source) {
    runtime::log(kWarning, "video track without a capturer");
    return nullptr;
  }
  // The label is converted from the portable string to std::string, which the internal track
  // takes.
  return video::VideoTrack::createLocal(scoped_refptr<video::VideoCapturer>(source), label.std_string());
}

} // namespace libwebrtc::factory
