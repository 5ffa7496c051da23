/*
 * Mixes one 10 ms frame per tick from the sources, the microphone and the calls' received audio
 * into local playout and one send frame per call. The control methods change sources, routes and
 * calls under the mutex and hand replaced objects back, so that the caller destroys them after the
 * lock is released. The mixing step holds the same mutex while it computes, then sends with it
 * released. End events are only collected there and reach the sink through a separate call to
 * deliver.
 */
#include "audio/MixGraph.h"

#include <algorithm>

#include "audio/AudioFormat.h"
#include "runtime/Log.h"

namespace libwebrtc::audio {
namespace {
// Test captures keep at most this much audio.
constexpr std::size_t kMaxCapturedSamples = 120u * kSampleRate;
} // namespace

std::unique_ptr<Source> MixGraph::setSource(uint32_t id, uint64_t serial, std::unique_ptr<Source> source) {
  std::lock_guard lock(mutex_);
  auto& entry = sources_[id];
  auto old = std::exchange(entry.source, std::move(source));
  entry.serial = serial;
  return old;
}

// The route stays behind, so a new source under the same id goes where the old one went.
std::unique_ptr<Source> MixGraph::removeSource(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = sources_.find(id);
  if (it == sources_.end()) return nullptr;
  auto old = std::move(it->second.source);
  sources_.erase(it);
  return old;
}

void MixGraph::route(uint32_t source, uint32_t call, bool muted) {
  std::lock_guard lock(mutex_);
  if (source == 0) {
    // The microphone: into every connected call, unless muted for it.
    if (call != 0) calls_[call].micMuted = muted;
    return;
  }
  // Call 0 means local playout. The source need not exist yet; the route applies as soon as one
  // with this id is set.
  routes_[source] = {call, muted};
  if (call != 0) calls_.try_emplace(call);
}

// Also ends a conference. Selecting 0 leaves no call selected but keeps the calls' entries.
void MixGraph::selectCall(uint32_t call) {
  std::lock_guard lock(mutex_);
  selected_ = call;
  conference_ = false;
  if (call != 0) calls_.try_emplace(call);
}

void MixGraph::conference() {
  std::lock_guard lock(mutex_);
  conference_ = true;
}

MixGraph::ReleasedCall MixGraph::releaseCall(uint32_t call) {
  std::lock_guard lock(mutex_);
  // The test for 0 keeps routes to local playout, which belong to no call.
  std::erase_if(routes_, [call](const auto& r) { return r.second.call == call && call != 0; });
  if (selected_ == call) selected_ = 0;
  auto it = calls_.find(call);
  if (it == calls_.end()) return {};
  ReleasedCall released{std::move(it->second.recorder), std::move(it->second.audio)};
  calls_.erase(it);
  return released;
}

std::shared_ptr<CallAudio> MixGraph::attachCall(uint32_t call, std::shared_ptr<CallAudio> audio) {
  // 0 is no call, so the audio is handed straight back and not attached.
  if (call == 0) return audio;
  std::lock_guard lock(mutex_);
  return std::exchange(calls_[call].audio, std::move(audio));
}

// With only given, the audio is detached only if it is still that object, so a late detach cannot
// remove a successor attached meanwhile. The call's entry, recorder and mute state stay.
std::shared_ptr<CallAudio> MixGraph::detachCall(uint32_t call, const CallAudio* only) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end() || (only && it->second.audio.get() != only)) return nullptr;
  return std::move(it->second.audio);
}

std::shared_ptr<Mp3Recorder> MixGraph::setRecorder(uint32_t call, std::shared_ptr<Mp3Recorder> recorder) {
  std::lock_guard lock(mutex_);
  // Ending a recording must not create an entry for an unknown call, as calls_[call] would.
  if (!recorder) {
    auto it = calls_.find(call);
    return it == calls_.end() ? nullptr : std::move(it->second.recorder);
  }
  return std::exchange(calls_[call].recorder, std::move(recorder));
}

void MixGraph::releaseAll() {
  // Declared outside the locked block, so the sources, recorders and call audio are destroyed
  // after the mutex is released.
  std::map<uint32_t, SourceEntry> sources;
  std::map<uint32_t, Call> calls;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
    calls.swap(calls_);
    routes_.clear();
    selected_ = 0;
    conference_ = false;
  }
}

std::size_t MixGraph::callCount() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

void MixGraph::captureSend(uint32_t call, bool on) {
  std::lock_guard lock(mutex_);
  // Creates the entry if needed, so a capture can be switched on before the call is otherwise
  // known. Switching it on or off discards what was captured.
  auto& c = calls_[call];
  c.capture = on;
  c.captured.clear();
}

std::vector<int16_t> MixGraph::takeSend(uint32_t call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return {};
  return std::exchange(it->second.captured, {});
}

void MixGraph::captureReceived(uint32_t call, bool on) {
  std::lock_guard lock(mutex_);
  auto& c = calls_[call];
  c.captureReceived = on;
  c.receivedCaptured.clear();
}

std::vector<int16_t> MixGraph::takeReceived(uint32_t call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return {};
  return std::exchange(it->second.receivedCaptured, {});
}

// One tick: render the sources, take in the calls' received audio, then build each call's send
// frame. local is added to, not cleared, so the caller provides its starting values. The scratch
// buffers are members and keep their capacity between ticks.
void MixGraph::process(const int16_t* mic, int32_t* local, std::vector<Event>& events) {
  std::vector<uint32_t> failedRecordings;
  {
    std::lock_guard lock(mutex_);
    const std::size_t n = kFrameSamples;
    // Sized for all sources before rendering, so the frame pointers stay valid. Slot s starts at
    // sample s * 480.
    rendered_.resize(sources_.size() * n);
    destinations_.clear();
    send_.resize(n);
    sendFrame_.resize(n);
    received_.assign(calls_.size() * n, 0);
    allReceived_.assign(n, 0);
    outgoing_.clear();
    outgoingPcm_.clear();

    // Every source advances once per tick, routed or not. A source that ends
    // still plays its last frame, then goes.
    std::size_t slot = 0;
    for (auto it = sources_.begin(); it != sources_.end(); ++slot) {
      int16_t* frame = rendered_.data() + slot * n;
      const Source::Status status = it->second.source->render(frame);
      auto route = routes_.find(it->first);
      const bool audible = route != routes_.end() && !route->second.muted;
      // One entry per slot, also for a source erased below, so that its last frame is still mixed.
      // Muted and unrouted sources match no destination.
      destinations_.push_back(audible ? route->second.call : kUnrouted);
      if (status == Source::Status::kPlaying) {
        ++it;
        continue;
      }
      // What a failed source left in its frame is not played.
      if (status == Source::Status::kFailed) std::fill(frame, frame + n, int16_t{0});
      // The serial lets the receiver tell this source from a later one under the same id.
      events.push_back({it->first, it->second.serial, status});
      it = sources_.erase(it);
    }

    const auto addRouted = [&](int64_t destination, int32_t* mix) {
      for (std::size_t s = 0; s < destinations_.size(); ++s) {
        if (destinations_[s] != destination) continue;
        const int16_t* frame = rendered_.data() + s * n;
        for (std::size_t i = 0; i < n; ++i) mix[i] += frame[i];
      }
    };
    addRouted(0, local);

    // Every call's received audio first: in a conference each call hears
    // the others.
    std::size_t index = 0;
    for (auto& [handle, call] : calls_) {
      // Both loops walk calls_ in the same order under one lock, so the same index finds the same
      // call's frame. A call without audio keeps the zeros set above.
      int16_t* remote = received_.data() + index++ * n;
      if (call.audio) call.audio->receive(std::span<int16_t>(remote, n));
      if (conference_) {
        for (std::size_t i = 0; i < n; ++i) allReceived_[i] += remote[i];
      }
    }

    // Calls: their send mix, the recorder, and the local playout of
    // connected calls.
    index = 0;
    for (auto& [handle, call] : calls_) {
      const int16_t* remote = received_.data() + index++ * n;
      std::fill(send_.begin(), send_.end(), 0);
      addRouted(handle, send_.data());
      if (connected(handle) && !call.micMuted) {
        for (std::size_t i = 0; i < n; ++i) send_[i] += mic[i];
      }
      if (conference_) {
        // Everyone's audio minus the call's own, so that nobody hears an echo. With samples 100,
        // 200 and 300 from three calls the sum is 600, and the first call gets 500.
        for (std::size_t i = 0; i < n; ++i) send_[i] += allReceived_[i] - remote[i];
      }
      // Sums stay in 32 bits and are clipped once at the end: 30000 + 10000 becomes 32767 instead
      // of wrapping.
      for (std::size_t i = 0; i < n; ++i) sendFrame_[i] = saturate(send_[i]);
      if (connected(handle)) {
        for (std::size_t i = 0; i < n; ++i) local[i] += remote[i];
      }
      if (call.recorder) {
        call.recorder->write(sendFrame_.data(), remote);
        if (call.recorder->failed()) {
          failedRecordings.push_back(handle);
          // Moving the recorder out stops the recording and puts off its destruction until the
          // lock is released.
          doomedRecorders_.push_back(std::move(call.recorder));
        }
      }
      // The limit is 5,760,000 samples, exactly 12000 frames, so checking before the insert never
      // overshoots it.
      if (call.capture && call.captured.size() < kMaxCapturedSamples) {
        call.captured.insert(call.captured.end(), sendFrame_.begin(), sendFrame_.end());
      }
      if (call.captureReceived && call.receivedCaptured.size() < kMaxCapturedSamples) {
        call.receivedCaptured.insert(call.receivedCaptured.end(), remote, remote + n);
      }
      if (call.audio) {
        // A strong reference, so a call detached before the sending below is still alive for it.
        outgoing_.push_back(call.audio);
        outgoingPcm_.insert(outgoingPcm_.end(), sendFrame_.begin(), sendFrame_.end());
      }
    }
  }
  // The streams send from here, so no mixer lock is held while they do.
  for (std::size_t c = 0; c < outgoing_.size(); ++c) {
    // Frame c in outgoingPcm_ belongs to outgoing_[c], as both were filled together.
    outgoing_[c]->send(std::span<const int16_t>(outgoingPcm_.data() + c * kFrameSamples, kFrameSamples));
  }
  // Drops the references now, so a detached call is not kept alive until the next tick.
  outgoing_.clear();
  for (uint32_t handle : failedRecordings) {
    runtime::log(kError, "recording of call " + std::to_string(handle) + " failed to write; stopped");
  }
  doomedRecorders_.clear();
}

// Takes no lock, so the sink may call back into the graph.
void MixGraph::deliver(const std::vector<Event>& events) const {
  for (const auto& event : events) sink_(event);
}

} // namespace libwebrtc::audio
