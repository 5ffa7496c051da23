/*
 * Keeps the shared mix graph and the raw packets of each captured call behind one mutex, with an
 * atomic flag that lets capturing() skip the lock while no call is captured.
 */
#include "line/LineContext.h"

#include <utility>

#include "audio/MixGraph.h"

namespace libwebrtc::line {

void LineContext::setGraph(std::shared_ptr<audio::MixGraph> graph) {
  std::lock_guard lock(mutex_);
  graph_ = graph;
}

std::shared_ptr<audio::MixGraph> LineContext::graph() const {
  std::lock_guard lock(mutex_);
  return graph_.lock();
}

void LineContext::captureRaw(uint32_t callHandle, bool on) {
  std::lock_guard lock(mutex_);
  if (on) capturing_.insert(callHandle);
  else capturing_.erase(callHandle);
  // Runs for on and off alike: a new capture starts empty, and packets must be taken before
  // switching off.
  captured_.erase(callHandle);
  anyCapture_ = !capturing_.empty();
}

bool LineContext::capturing(uint32_t callHandle) const {
  if (!anyCapture_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  return capturing_.contains(callHandle);
}

void LineContext::addRaw(uint32_t callHandle, std::span<const uint8_t> packet) {
  std::lock_guard lock(mutex_);
  // Tested again under the lock, since capture may have ended after capturing() returned true.
  if (!capturing_.contains(callHandle)) return;
  auto& packets = captured_[callHandle];
  if (packets.size() < kMaxCaptured) packets.emplace_back(packet.begin(), packet.end());
}

std::vector<std::vector<uint8_t>> LineContext::takeRaw(uint32_t callHandle) {
  std::lock_guard lock(mutex_);
  auto it = captured_.find(callHandle);
  if (it == captured_.end()) return {};
  return std::exchange(it->second, {});
}

} // namespace libwebrtc::line
