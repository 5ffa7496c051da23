/*
 * Keeps one list of devices per direction, the chosen GUIDs and a version number, all under one
 * mutex. Readers get copies, so a later rescan cannot pull a device from under them. Changes to
 * lists, selections or the call state raise the version, which a reader can compare with the last
 * value it saw. Listeners are told separately: a change to a list calls nobody until notifyChanged
 * is called.
 */
#include "audio/DeviceManager.h"

#include <algorithm>

#include "audio/AlsaPcm.h"

namespace libwebrtc::audio {

DeviceManager& DeviceManager::instance() {
  static DeviceManager manager;
  return manager;
}

DeviceManager::DeviceManager() { rescan(); }


void DeviceManager::rescan() {
  // Indexed by direction: 1 is playback, 0 is recording. Filled without the lock, so other callers
  // do not wait while ALSA is queried.
  std::vector<DeviceInfo> lists[2];
  for (int playout = 0; playout < 2; ++playout) {
    for (auto& alsa : listAlsaDevices(playout == 1)) {
      lists[playout].push_back({alsa.name, alsa.guid, DeviceInfo::Kind::kAlsa, alsa.pcmName});
    }
  }
  // Added last, so a real device is the default when there is one, and the list is never empty.
  lists[1].push_back({kNullPlayoutName, kNullPlayoutGuid, DeviceInfo::Kind::kNull, {}});
  lists[0].push_back({kNullRecordingName, kNullRecordingGuid, DeviceInfo::Kind::kNull, {}});
  std::lock_guard lock(mutex_);
  playout_ = std::move(lists[1]);
  recording_ = std::move(lists[0]);
  ++version_;
}

int32_t DeviceManager::count(bool playout) const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(list(playout).size());
}

std::optional<DeviceInfo> DeviceManager::device(bool playout, int index) const {
  std::lock_guard lock(mutex_);
  const auto& devices = list(playout);
  if (index < 0 || index >= static_cast<int>(devices.size())) return std::nullopt;
  return devices[static_cast<std::size_t>(index)];
}

// Stores the GUID, not the index, so the choice survives a rescan that reorders the list.
bool DeviceManager::select(bool playout, int index) {
  std::lock_guard lock(mutex_);
  const auto& devices = list(playout);
  if (index < 0 || index >= static_cast<int>(devices.size())) return false;
  (playout ? selectedPlayout_ : selectedRecording_) = devices[static_cast<std::size_t>(index)].guid;
  ++version_;
  return true;
}

// front() needs a list that is not empty, which the null device ensures. A missing device's GUID
// stays stored, so the choice takes effect again once the device is back.
DeviceInfo DeviceManager::selected(bool playout) const {
  std::lock_guard lock(mutex_);
  const auto& devices = list(playout);
  const std::string& guid = playout ? selectedPlayout_ : selectedRecording_;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.guid == guid; });
  // Nothing chosen, or the chosen device went away: the first in the list.
  return it != devices.end() ? *it : devices.front();
}

uint64_t DeviceManager::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void DeviceManager::setCallActive(bool active) {
  std::lock_guard lock(mutex_);
  // Repeating the same state leaves the version alone.
  if (callActive_ != active) ++version_;
  callActive_ = active;
}

bool DeviceManager::callActive() const {
  std::lock_guard lock(mutex_);
  return callActive_;
}

void DeviceManager::add(bool playout, DeviceInfo device) {
  std::lock_guard lock(mutex_);
  list(playout).push_back(std::move(device));
  ++version_;
}

bool DeviceManager::remove(bool playout, const std::string& guid) {
  std::lock_guard lock(mutex_);
  auto& devices = list(playout);
  auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.guid == guid; });
  // The null device cannot be removed, as selected relies on it.
  if (it == devices.end() || it->kind == DeviceInfo::Kind::kNull) return false;
  devices.erase(it);
  ++version_;
  return true;
}

void DeviceManager::notifyChanged() {
  // Strong copies are taken under the lock and called after it is released, so a listener may call
  // this class again without a deadlock and cannot be destroyed during its call.
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : listeners_) {
      if (auto listener = weak.lock()) listeners.push_back(std::move(listener));
    }
  }
  for (auto& listener : listeners) (*listener)();
}

// Only a weak pointer is stored: a caller that drops the returned handle is unsubscribed at once,
// and the dead entry is swept out by the next notifyChanged.
std::shared_ptr<DeviceManager::Listener> DeviceManager::subscribe(Listener listener) {
  auto shared = std::make_shared<Listener>(std::move(listener));
  std::lock_guard lock(mutex_);
  listeners_.push_back(shared);
  return shared;
}

} // namespace libwebrtc::audio
