// Video and the log archive are not built yet: no video devices, no tracks,
// and ZipFile fails. These classes get their real definitions with video.
#include "factory/PeerConnectionFactory.h"
#include "runtime/Log.h"

namespace libwebrtc {

class VideoDevices : public RefCounted {};
class RTCVideoCapturer : public RefCounted {};
class RTCVideoTrack : public RefCounted {};

namespace factory {

scoped_refptr<VideoDevices> PeerConnectionFactory::GetVideoDevices() { return nullptr; }

scoped_refptr<RTCVideoTrack> PeerConnectionFactory::CreateVideoTrack(scoped_refptr<RTCVideoCapturer> /*capturer*/,
                                                                     const portable::string& /*label*/) {
  runtime::log(kWarning, "video tracks not supported");
  return nullptr;
}

} // namespace factory

bool LibWebRTC::ZipFile(const portable::string& /*src*/, const portable::string& /*dst*/,
                        const portable::string& /*entry*/) {
  runtime::log(kWarning, "ZipFile not supported");
  return false;
}

} // namespace libwebrtc
