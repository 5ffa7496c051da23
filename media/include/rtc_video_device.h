// Cameras and capturers. With no camera, a capturer shows the no-camera
// picture, a binary PPM (P6) file, at the capture rate.
#pragma once

#include <cstdint>

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCVideoCapturer : public RefCounted {
 public:
  // Resizes the running capture from the next frame on; sizes outside
  // 1..4096 are ignored. The index is not used (the system passes 777).
  virtual void ChangeResolution(int32_t index, uint32_t width, uint32_t height) = 0;
};

class ORVANE_MEDIA_API VideoDevices : public RefCounted {
 public:
  virtual uint32_t DeviceCount() = 0;
  // -1 for a bad index or a null buffer of non-zero length; otherwise 0 with
  // both texts NUL-terminated within their lengths (cut when longer).
  virtual int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                                uint32_t idLength) = 0;
  virtual int32_t CurrentDeviceIndex() = 0;
  // A running capturer: the camera at deviceIndex when it exists, otherwise
  // the no-camera picture. Null when neither can be opened, for sizes outside
  // 1..4096, a frame rate outside 1..60, or before Initialize. A rotation
  // other than 90, 180 or 270 is taken as 0.
  virtual scoped_refptr<RTCVideoCapturer> CreateCapturer(const portable::string& noCameraImagePath,
                                                         int32_t deviceIndex, uint32_t width, uint32_t height,
                                                         uint32_t fps, int32_t rotation) = 0;
};

} // namespace libwebrtc
