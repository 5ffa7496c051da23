// What the media lines of one factory share: the player's mix graph their
// audio attaches to (by the call's participant handle), and the test capture
// of raw received packets (before SRTP), kept per call handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace libwebrtc::audio {
class MixGraph;
}

namespace libwebrtc::line {

class LineContext {
 public:
  void setGraph(std::shared_ptr<audio::MixGraph> graph);
  std::shared_ptr<audio::MixGraph> graph() const;

  void captureRaw(uint32_t callHandle, bool on);
  bool capturing(uint32_t callHandle) const;
  void addRaw(uint32_t callHandle, std::span<const uint8_t> packet);
  std::vector<std::vector<uint8_t>> takeRaw(uint32_t callHandle);

 private:
  // Enough to look at a few seconds of G.711.
  static constexpr std::size_t kMaxCaptured = 2000;

  mutable std::mutex mutex_;
  std::weak_ptr<audio::MixGraph> graph_;
  std::atomic<bool> anyCapture_{false};
  std::set<uint32_t> capturing_;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> captured_;
};

} // namespace libwebrtc::line
