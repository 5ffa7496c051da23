/*
 * Answers device queries and selections by passing them to the process-wide DeviceManager, so a
 * selection made through one object holds for the whole process. Only the change callback belongs
 * to the object: a DeviceManager notification is posted to the signalling queue and calls the slot
 * there.
 */
#include "audio/AudioDevicesImpl.h"

#include <cstring>

#include "audio/DeviceManager.h"
#include "runtime/Log.h"

namespace libwebrtc::audio {
namespace {

// Zero-fills the buffer and copies at most size - 1 bytes, never cutting a
// UTF-8 sequence in half.
void copyName(char* out, const std::string& text) {
  std::memset(out, 0, AudioDevices::kNameSize);
  std::size_t n = std::min<std::size_t>(text.size(), AudioDevices::kNameSize - 1);
  // text[n] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so n moves back to the lead byte and the whole character is dropped.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
}

} // namespace

AudioDevicesImpl::AudioDevicesImpl(std::shared_ptr<runtime::TaskQueue> signalling)
    : core_(std::make_shared<Core>()) {
  core_->signalling = std::move(signalling);
  // The listener holds the core weakly, so a notification that arrives after this object is gone
  // finds nothing and returns.
  std::weak_ptr<Core> weak = core_;
  subscription_ = DeviceManager::instance().subscribe([weak] {
    auto core = weak.lock();
    if (!core) return;
    // Runs on the thread that calls notifyChanged, so it only posts. The task holds the core
    // strongly, which keeps the slot alive until the callback has run.
    core->signalling->post([core] { core->callback.call([](const std::function<void()>& f) { f(); }); });
  });
}

int32_t AudioDevicesImpl::PlayoutDevices() { return DeviceManager::instance().count(true); }

int32_t AudioDevicesImpl::RecordingDevices() { return DeviceManager::instance().count(false); }

int32_t AudioDevicesImpl::deviceName(bool playout, uint16_t index, char* name, char* guid) {
  if (name == nullptr || guid == nullptr) return -1;
  const auto device = DeviceManager::instance().device(playout, index);
  // An index past the end, for instance after the list shrank, leaves both buffers untouched.
  if (!device) return -1;
  copyName(name, device->name);
  copyName(guid, device->guid);
  return 0;
}

int32_t AudioDevicesImpl::PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) {
  return deviceName(true, index, name, guid);
}

int32_t AudioDevicesImpl::RecordingDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) {
  return deviceName(false, index, name, guid);
}

int32_t AudioDevicesImpl::SetPlayoutDevice(uint16_t index) {
  if (!DeviceManager::instance().select(true, index)) return -1;
  runtime::log(kInfo, "playout device " + std::to_string(index) + " selected");
  return 0;
}

int32_t AudioDevicesImpl::SetRecordingDevice(uint16_t index) {
  if (!DeviceManager::instance().select(false, index)) return -1;
  runtime::log(kInfo, "recording device " + std::to_string(index) + " selected");
  return 0;
}

void AudioDevicesImpl::SetCallActive() { DeviceManager::instance().setCallActive(true); }

void AudioDevicesImpl::SetNoCall() { DeviceManager::instance().setCallActive(false); }

void AudioDevicesImpl::SetDeviceChangeCallback(std::function<void()> callback) {
  core_->callback.set(std::move(callback));
}

} // namespace libwebrtc::audio
