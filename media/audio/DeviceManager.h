// The process's audio devices: the null devices that always exist, the ALSA
// devices found at start, and devices the tests add. Keeps the selection by
// GUID and tells its listeners when the lists change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace libwebrtc::audio {

struct DeviceInfo {
  enum class Kind { kNull, kAlsa, kTest };
  std::string name;
  std::string guid;
  Kind kind = Kind::kNull;
  std::string pcmName;  // ALSA only
};

inline constexpr const char* kNullPlayoutName = "Null output (no audio device support)";
inline constexpr const char* kNullPlayoutGuid = "null-playout";
inline constexpr const char* kNullRecordingName = "Null input (silence)";
inline constexpr const char* kNullRecordingGuid = "null-recording";

class DeviceManager {
 public:
  using Listener = std::function<void()>;

  static DeviceManager& instance();

  // Builds the lists again: ALSA devices, then the null device. Devices the
  // tests add come after these.
  void rescan();

  int32_t count(bool playout) const;
  std::optional<DeviceInfo> device(bool playout, int index) const;
  bool select(bool playout, int index);
  DeviceInfo selected(bool playout) const;
  // Rises with every change of a selection or list, so the mixer reopens.
  uint64_t version() const;

  void setCallActive(bool active);
  bool callActive() const;

  void add(bool playout, DeviceInfo device);
  bool remove(bool playout, const std::string& guid);
  // Calls every listener (on the caller's thread; listeners only post).
  void notifyChanged();

  // The listener lives as long as the returned handle.
  std::shared_ptr<Listener> subscribe(Listener listener);

 private:
  DeviceManager();
  std::vector<DeviceInfo>& list(bool playout) { return playout ? playout_ : recording_; }
  const std::vector<DeviceInfo>& list(bool playout) const { return playout ? playout_ : recording_; }

  mutable std::mutex mutex_;
  std::vector<DeviceInfo> playout_;
  std::vector<DeviceInfo> recording_;
  std::string selectedPlayout_;
  std::string selectedRecording_;
  bool callActive_ = false;
  uint64_t version_ = 0;
  std::vector<std::weak_ptr<Listener>> listeners_;
};

} // namespace libwebrtc::audio
