// The audio devices of the process: listing, selection and change reports.
#pragma once

#include <cstdint>
#include <functional>

#include "rtc_ref_counted.h"
#include "rtc_types.h"

namespace libwebrtc {

class ORVANE_MEDIA_API AudioDevices : public RefCounted {
 public:
  static constexpr int kNameSize = 128;

  virtual int32_t PlayoutDevices() = 0;
  virtual int32_t RecordingDevices() = 0;
  // -1 for a bad index; otherwise 0 with NUL-terminated UTF-8 texts in the
  // zero-filled kNameSize-byte buffers (cut when longer).
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) = 0;
  // -1 for a bad index, 0 otherwise.
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  // A call needs the devices (the microphone is opened) or none does.
  virtual void SetCallActive() = 0;
  virtual void SetNoCall() = 0;
  // Called on an engine thread when the device list changes. An empty
  // function clears it and waits for a call in flight, so none runs afterwards.
  virtual void SetDeviceChangeCallback(std::function<void()> callback) = 0;
};

} // namespace libwebrtc
