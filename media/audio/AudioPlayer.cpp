/*
 * Turns player requests into tasks on the signalling queue, which change the MixGraph that the
 * mixer renders from. When a source ends in the mix, the graph's event is posted back to the same
 * queue, so the table of playing ids is touched by one thread only and needs no lock. States reach
 * the observer from these tasks. A serial per started source tells a late end event from one that
 * concerns the current source.
 */
#include "audio/AudioPlayer.h"

#include "audio/FileSource.h"
#include "audio/Mixer.h"
#include "audio/Mp3Decoder.h"
#include "audio/Mp3Recorder.h"
#include "audio/ToneSource.h"
#include "runtime/Log.h"

namespace libwebrtc::audio {

struct AudioPlayer::Core : std::enable_shared_from_this<AudioPlayer::Core> {
  explicit Core(std::shared_ptr<runtime::TaskQueue> queue) : signalling(std::move(queue)) {}

  // Signalling thread only: the playing ids and the serial of their source.
  std::map<uint32_t, uint64_t> playing;
  // Never reused, so two sources under the same id always differ.
  uint64_t nextSerial = 1;

  std::shared_ptr<runtime::TaskQueue> signalling;
  std::shared_ptr<MixGraph> graph;
  runtime::CallbackSlot<Observer*> observer;

  // The task holds the core strongly, so requests still queued when the AudioPlayer is destroyed
  // run on a live core.
  void post(std::function<void(Core&)> task) {
    signalling->post([self = shared_from_this(), task = std::move(task)] { task(*self); });
  }

  void notify(uint32_t id, int32_t state) {
    observer.call([&](Observer* o) { o->OnPlayerState(id, state); });
  }

  // Replaces whatever plays under `id` (which then reports stopped).
  void start(uint32_t id, std::unique_ptr<Source> source) {
    // Comes first so that the observer sees kStopped for the old source before kStarted for the
    // new one.
    stopPlaying(id);
    const uint64_t serial = nextSerial++;
    playing[id] = serial;
    auto replaced = graph->setSource(id, serial, std::move(source));
    notify(id, kStarted);
  }

  // An id that is not playing is ignored, so a second stop sends no second kStopped. The removed
  // source is destroyed here, after the graph's lock is released.
  void stopPlaying(uint32_t id) {
    if (playing.erase(id) == 0) return;
    auto removed = graph->removeSource(id);
    notify(id, kStopped);
  }

  // The end event may be overtaken. Id 7 plays with serial 1 and ends, but a PlayFile queued
  // before the event starts serial 2; the event still carries 1, does not match and leaves the new
  // source alone.
  void ended(const MixGraph::Event& event) {
    auto it = playing.find(event.id);
    if (it == playing.end() || it->second != event.serial) return;  // stopped or replaced meanwhile
    playing.erase(it);
    if (event.status == Source::Status::kFailed) {
      runtime::log(kWarning, "audio player " + std::to_string(event.id) + ": decoding failed");
    }
    notify(event.id, event.status == Source::Status::kFailed ? kFailed : kStopped);
  }

  // Also used when nothing new could be started: whatever played under the id is stopped, so the
  // observer may get kStopped and then kFailed.
  void fail(uint32_t id, const std::string& why) {
    runtime::log(kWarning, "audio player " + std::to_string(id) + ": " + why);
    stopPlaying(id);
    notify(id, kFailed);
  }
};

AudioPlayer::AudioPlayer(std::shared_ptr<runtime::TaskQueue> signalling)
    : core_(std::make_shared<Core>(std::move(signalling))) {
  // The core owns the graph and the graph owns this callback; a strong pointer here would form a
  // cycle and neither would be freed.
  std::weak_ptr<Core> weak = core_;
  core_->graph = std::make_shared<MixGraph>([weak](const MixGraph::Event& event) {
    if (auto core = weak.lock()) core->post([event](Core& c) { c.ended(event); });
  });
  Mixer::instance().addGraph(core_->graph);
}

AudioPlayer::~AudioPlayer() { shutdown(); }

void AudioPlayer::shutdown() {
  Mixer::instance().removeGraph(core_->graph.get());
  core_->graph->releaseAll();
}

MixGraph& AudioPlayer::graph() { return *core_->graph; }

std::shared_ptr<MixGraph> AudioPlayer::sharedGraph() const { return core_->graph; }

std::size_t AudioPlayer::mixCallCount() {
  // Requests are only queued, so the count would miss those that have not run yet.
  core_->signalling->flush();
  return core_->graph->callCount();
}

void AudioPlayer::SetStereoRecording(bool stereo) { stereo_ = stereo; }

void AudioPlayer::RegisterObserver(Observer* observer) { core_->observer.set(observer); }

void AudioPlayer::PlayFile(uint32_t playerId, const portable::string& path, bool loop) {
  // Taken on the caller's thread, so the failure hits this very call and not whichever task
  // happens to run next.
  const bool fail = failNext_.exchange(false);
  core_->post([playerId, path = path.std_string(), loop, fail](Core& c) {
    if (fail) return c.fail(playerId, "cannot play " + path + ": failure requested");
    std::string error;
    auto decoder = Mp3Decoder::openFile(path, &error);
    if (!decoder) return c.fail(playerId, "cannot play " + path + ": " + error);
    c.start(playerId, std::make_unique<FileSource>(std::move(decoder), loop));
  });
}

void AudioPlayer::PlayTone(uint32_t playerId, int32_t tone, int32_t /*reserved*/) {
  core_->post([playerId, tone](Core& c) {
    auto source = ToneSource::create(tone);
    if (!source) return c.fail(playerId, "unknown tone " + std::to_string(tone));
    c.start(playerId, std::move(source));
  });
}

void AudioPlayer::Stop(uint32_t playerId) {
  core_->post([playerId](Core& c) { c.stopPlaying(playerId); });
}

void AudioPlayer::Route(uint32_t source, uint32_t callHandle, bool muted) {
  core_->post([source, callHandle, muted](Core& c) { c.graph->route(source, callHandle, muted); });
}

bool AudioPlayer::RecordCall(uint32_t callHandle, const portable::string& path) {
  std::shared_ptr<Mp3Recorder> recorder;
  if (!path.empty()) {
    std::string error;
    // Created before posting, so that a file that cannot be opened is reported through the return
    // value. The current recording then goes on unchanged.
    recorder = Mp3Recorder::create(path.std_string(), stereo_, &error);
    if (!recorder) {
      runtime::log(kWarning, "cannot record call " + std::to_string(callHandle) + " to " + path.std_string() +
                                 ": " + error);
      return false;
    }
  }
  // An empty path arrives as a null recorder, which ends the call's recording.
  core_->post([callHandle, recorder = std::move(recorder)](Core& c) {
    // The file the call recorded into before is finished here, outside the mix.
    auto previous = c.graph->setRecorder(callHandle, recorder);
  });
  return true;
}

void AudioPlayer::SelectCall(uint32_t callHandle) {
  core_->post([callHandle](Core& c) { c.graph->selectCall(callHandle); });
}

void AudioPlayer::Conference() {
  core_->post([](Core& c) { c.graph->conference(); });
}

void AudioPlayer::ReleaseCall(uint32_t callHandle) {
  // The call's recorder and audio are let go when this task ends, outside the graph's lock.
  core_->post([callHandle](Core& c) { auto released = c.graph->releaseCall(callHandle); });
}

} // namespace libwebrtc::audio
