// The cameras of the process. There are none unless the test hooks add
// test-pattern devices.
#pragma once

#include <string>

#include "rtc_video_device.h"

namespace libwebrtc::video {

// Offers the device list through the VideoDevices interface as a single shared object, reached by
// instance() because the constructor is private. The static functions change the same process-wide
// list that the overrides read, so an added device shows up at once for whoever holds the
// instance.
class VideoDeviceList : public VideoDevices {
 public:
  static scoped_refptr<VideoDeviceList> instance();

  uint32_t DeviceCount() override;
  int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId, uint32_t idLength) override;
  int32_t CurrentDeviceIndex() override;
  scoped_refptr<RTCVideoCapturer> CreateCapturer(const portable::string& noCameraImagePath, int32_t deviceIndex,
                                                 uint32_t width, uint32_t height, uint32_t fps,
                                                 int32_t rotation) override;

  static void addDevice(const std::string& name, const std::string& uniqueId);
  static bool removeDevice(const std::string& uniqueId);
  static void removeAll();

 private:
  VideoDeviceList() = default;
};

} // namespace libwebrtc::video
