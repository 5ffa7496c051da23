// The mix of one audio player: its sources (files, tones), where each goes
// (a call's send mix or the local playout), the calls with their microphone
// mute, recorder and audio endpoint, and which calls are connected to the
// local devices. Changed from the player's signalling thread and the peer
// connections, run by the audio clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/CallAudio.h"
#include "audio/Mp3Recorder.h"
#include "audio/Source.h"

namespace libwebrtc::audio {

class MixGraph {
 public:
  struct Event {
    uint32_t id;
    uint64_t serial;
    Source::Status status;
  };
  using EventSink = std::function<void(const Event&)>;

  explicit MixGraph(EventSink sink) : sink_(std::move(sink)) {}

  // Each returns what it replaced or removed, to be destroyed outside the lock.
  std::unique_ptr<Source> setSource(uint32_t id, uint64_t serial, std::unique_ptr<Source> source);
  std::unique_ptr<Source> removeSource(uint32_t id);
  void route(uint32_t source, uint32_t call, bool muted);
  void selectCall(uint32_t call);
  void conference();
  struct ReleasedCall {
    std::shared_ptr<Mp3Recorder> recorder;
    std::shared_ptr<CallAudio> audio;
  };
  ReleasedCall releaseCall(uint32_t call);
  // Connects the call's received audio and send mix to its media streams.
  std::shared_ptr<CallAudio> attachCall(uint32_t call, std::shared_ptr<CallAudio> audio);
  // With `only`, detaches nothing unless that endpoint is the attached one.
  std::shared_ptr<CallAudio> detachCall(uint32_t call, const CallAudio* only = nullptr);
  std::shared_ptr<Mp3Recorder> setRecorder(uint32_t call, std::shared_ptr<Mp3Recorder> recorder);
  void releaseAll();
  std::size_t callCount();

  // What the call would send, kept while capture is on (for tests).
  void captureSend(uint32_t call, bool on);
  std::vector<int16_t> takeSend(uint32_t call);
  // What the call received, kept while capture is on (for tests).
  void captureReceived(uint32_t call, bool on);
  std::vector<int16_t> takeReceived(uint32_t call);

  // One tick on the audio clock: adds the local playout part to `local` and
  // appends the sources that ended or failed to `events`.
  void process(const int16_t* mic, int32_t* local, std::vector<Event>& events);
  // Passes the events on; called with no lock held.
  void deliver(const std::vector<Event>& events) const;

 private:
  struct SourceEntry {
    std::unique_ptr<Source> source;
    uint64_t serial = 0;
  };
  struct Call {
    bool micMuted = false;
    std::shared_ptr<Mp3Recorder> recorder;
    bool capture = false;
    std::vector<int16_t> captured;
    std::shared_ptr<CallAudio> audio;
    bool captureReceived = false;
    std::vector<int16_t> receivedCaptured;
  };

  bool connected(uint32_t call) const { return conference_ || call == selected_; }

  const EventSink sink_;
  std::mutex mutex_;
  std::map<uint32_t, SourceEntry> sources_;
  struct Route {
    uint32_t call;  // 0: the local playout
    bool muted;
  };
  std::map<uint32_t, Route> routes_;  // by player id
  std::map<uint32_t, Call> calls_;
  uint32_t selected_ = 0;
  bool conference_ = false;
  // Scratch for one tick, kept to avoid allocating on the clock.
  static constexpr int64_t kUnrouted = -1;
  std::vector<int16_t> rendered_;
  std::vector<int64_t> destinations_;  // per rendered slot: call, 0 local, or kUnrouted
  std::vector<std::shared_ptr<Mp3Recorder>> doomedRecorders_;
  std::vector<int32_t> send_;
  std::vector<int16_t> sendFrame_;
  std::vector<int16_t> received_;    // per call, in map order
  std::vector<int32_t> allReceived_;
  // The send mixes of calls with an endpoint, handed over after the lock.
  std::vector<std::shared_ptr<CallAudio>> outgoing_;
  std::vector<int16_t> outgoingPcm_;
};

} // namespace libwebrtc::audio
