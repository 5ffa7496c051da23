// AudioDevices of one factory: the process's device lists, with the change
// callback delivered on the factory's signalling thread.
#pragma once

#include <functional>
#include <memory>

#include "rtc_audio_devices.h"
#include "runtime/CallbackSlot.h"
#include "runtime/TaskQueue.h"

namespace libwebrtc::audio {

// Forwards device lists, selection and call state to the shared DeviceManager and keeps only the
// change callback for itself. The callback sits in a core that queued tasks can hold on to, so a
// task already posted can still run after this object is destroyed.
class AudioDevicesImpl : public AudioDevices {
 public:
  explicit AudioDevicesImpl(std::shared_ptr<runtime::TaskQueue> signalling);

  int32_t PlayoutDevices() override;
  int32_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  void SetCallActive() override;
  void SetNoCall() override;
  void SetDeviceChangeCallback(std::function<void()> callback) override;

 private:
  int32_t deviceName(bool playout, uint16_t index, char* name, char* guid);

  struct Core {
    std::shared_ptr<runtime::TaskQueue> signalling;
    runtime::CallbackSlot<std::function<void()>> callback;
  };
  std::shared_ptr<Core> core_;
  // DeviceManager keeps only a weak pointer to the listener, so releasing this handle ends the
  // subscription.
  std::shared_ptr<std::function<void()>> subscription_;
};

} // namespace libwebrtc::audio
