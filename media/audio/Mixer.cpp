/*
 * A single clock thread does the audio work: each tick reads a microphone frame, lets the graphs
 * add to one 32-bit local mix, clamps that for playout, stores the peaks and delivers the events.
 * Other threads reach it through separate mutexes for the clock state, the graph list, the feed
 * with its capture, and the levels. The open devices belong to the clock thread, and stop()
 * touches them only after joining it.
 */
#include "audio/Mixer.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "audio/AudioFormat.h"
#include "audio/DeviceManager.h"
#include "runtime/Log.h"
#include "runtime/Runtime.h"

namespace libwebrtc::audio {
namespace {

// The mixer runs from the first Initialize to the last Terminate.
[[maybe_unused]] const bool kRegistered = [] {
  runtime::Runtime::instance().addService(
      [] {
        DeviceManager::instance().rescan();
        Mixer::instance().start();
      },
      [] { Mixer::instance().stop(); });
  return true;
}();

// Two minutes of samples. The size is checked before a whole frame is added, so a capture can pass
// this by less than one frame.
constexpr std::size_t kMaxMixerCaptureSamples = 120u * kSampleRate;

// Widening first matters for -32768, whose magnitude 32768 does not fit int16_t; it is reported as
// 32767.
int16_t peakOf(const int16_t* frame) {
  int32_t peak = 0;
  for (int i = 0; i < kFrameSamples; ++i) peak = std::max(peak, std::abs(int32_t{frame[i]}));
  return static_cast<int16_t>(std::min(peak, int32_t{32767}));
}

} // namespace

Mixer& Mixer::instance() {
  static Mixer mixer;
  return mixer;
}

Mixer::~Mixer() { stop(); }

void Mixer::start() {
  std::lock_guard lock(stateMutex_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "om-audio");
}

// The flag is cleared under the lock but the join happens outside it, since run() must retake
// stateMutex_ to see the flag and leave. The graph list is emptied, so graphs have to be added
// again after a restart.
void Mixer::stop() {
  {
    std::lock_guard lock(stateMutex_);
    if (!running_) return;
    running_ = false;
  }
  wake_.notify_all();
  ticked_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<MixGraph>> graphs;
  {
    std::lock_guard lock(graphsMutex_);
    graphs.swap(graphs_);
  }
  for (auto& graph : graphs) graph->releaseAll();
  playout_.reset();
  recording_.reset();
  deviceVersion_ = ~uint64_t{0};
  std::lock_guard lock(levelsMutex_);
  micPeaks_.fill(0);
  speakerPeaks_.fill(0);
}

void Mixer::addGraph(std::shared_ptr<MixGraph> graph) {
  std::lock_guard lock(graphsMutex_);
  graphs_.push_back(std::move(graph));
}

// A tick under way works on its own copy of the list, so the graph may still be processed and
// deliver events once after this returns.
void Mixer::removeGraph(const MixGraph* graph) {
  std::lock_guard lock(graphsMutex_);
  std::erase_if(graphs_, [&](const auto& g) { return g.get() == graph; });
}

// Each side is overridden separately; a negative override brings back the measured peak.
void Mixer::levels(int32_t& mic, int32_t& speaker) const {
  std::lock_guard lock(levelsMutex_);
  mic = overrideMic_ >= 0 ? overrideMic_ : *std::max_element(micPeaks_.begin(), micPeaks_.end());
  speaker =
      overrideSpeaker_ >= 0 ? overrideSpeaker_ : *std::max_element(speakerPeaks_.begin(), speakerPeaks_.end());
}

void Mixer::overrideLevels(int32_t mic, int32_t speaker) {
  std::lock_guard lock(levelsMutex_);
  overrideMic_ = mic;
  overrideSpeaker_ = speaker;
}

void Mixer::setManualClock(bool manual) {
  {
    std::lock_guard lock(stateMutex_);
    manual_ = manual;
    // Drops grants not yet run, so a switch to manual mode starts with no tick owed.
    granted_ = done_;
  }
  wake_.notify_all();
}

// Grants add up: with 5 granted and done, advance(3) waits for 8. A stop during the wait gives
// false unless the target was already reached.
bool Mixer::advance(uint32_t ticks) {
  std::unique_lock lock(stateMutex_);
  if (!running_ || !manual_) return false;
  granted_ += ticks;
  const uint64_t target = granted_;
  wake_.notify_all();
  ticked_.wait(lock, [&] { return !running_ || !manual_ || done_ >= target; });
  return done_ >= target;
}

void Mixer::run() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(kTickMs);
  auto next = Clock::now();
  std::unique_lock lock(stateMutex_);
  while (running_) {
    if (manual_) {
      if (done_ < granted_) {
        lock.unlock();
        tick();
        lock.lock();
        ++done_;
        ticked_.notify_all();
      } else {
        wake_.wait(lock, [&] { return !running_ || !manual_ || done_ < granted_; });
        // Time spent in manual mode is not owed: the deadline starts from now when real time
        // resumes.
        next = Clock::now();
      }
      continue;
    }
    if (wake_.wait_until(lock, next, [&] { return !running_ || manual_; })) continue;
    lock.unlock();
    tick();
    lock.lock();
    // Stepping the deadline, not the current time, keeps drift out: after a 3 ms tick the wait is
    // 7 ms. Lags of up to ten ticks are made up by ticks run back to back.
    next += kTick;
    // After a stall, start afresh rather than racing to catch up.
    if (Clock::now() - next > 10 * kTick) next = Clock::now();
  }
}

void Mixer::updateDevices() {
  auto& devices = DeviceManager::instance();
  const uint64_t version = devices.version();
  if (version == deviceVersion_) return;
  // Stored before opening, so a device that fails to open is not tried again until the version
  // changes.
  deviceVersion_ = version;
  playout_.reset();
  recording_.reset();
  const auto open = [](const DeviceInfo& device, bool playback) -> std::unique_ptr<AlsaPcm> {
    if (device.kind != DeviceInfo::Kind::kAlsa) return nullptr;
    std::string error;
    auto pcm = AlsaPcm::open(device.pcmName, playback, &error);
    if (!pcm) runtime::log(kWarning, "cannot open audio device " + device.name + ": " + error);
    return pcm;
  };
  playout_ = open(devices.selected(true), true);
  // The microphone is opened only while a call needs it.
  if (devices.callActive()) recording_ = open(devices.selected(false), false);
}

void Mixer::readMic(int16_t* frame) {
  {
    std::lock_guard lock(feedMutex_);
    switch (feed_.mode) {
      // Leaves the block and releases feedMutex_ before the device read below, so a waiting read
      // does not hold up the feed setters.
      case MicFeed::Mode::kDevice:
        break;
      case MicFeed::Mode::kSilence:
        std::fill(frame, frame + kFrameSamples, int16_t{0});
        return;
      case MicFeed::Mode::kSine:
        for (int i = 0; i < kFrameSamples; ++i) {
          frame[i] = static_cast<int16_t>(std::lround(feed_.amplitude * std::sin(feed_.phase)));
          feed_.phase = std::fmod(feed_.phase + feed_.step, 2 * std::numbers::pi);
        }
        return;
      case MicFeed::Mode::kPcm:
        for (int i = 0; i < kFrameSamples; ++i) {
          // Samples 7, 9 with repeat give 7, 9, 7, 9; without it, zeros follow the 9. An empty
          // feed gives silence either way.
          if (feed_.position >= feed_.pcm.size() && feed_.repeat && !feed_.pcm.empty()) feed_.position = 0;
          frame[i] = feed_.position < feed_.pcm.size() ? feed_.pcm[feed_.position++] : int16_t{0};
        }
        return;
    }
  }
  if (recording_) {
    recording_->read(frame);
  } else {
    std::fill(frame, frame + kFrameSamples, int16_t{0});
  }
}

void Mixer::tick() {
  updateDevices();
  int16_t mic[kFrameSamples];
  readMic(mic);

  std::vector<std::shared_ptr<MixGraph>> graphs;
  {
    std::lock_guard lock(graphsMutex_);
    graphs = graphs_;
  }
  int32_t local[kFrameSamples] = {};
  std::vector<std::vector<MixGraph::Event>> events(graphs.size());
  for (std::size_t g = 0; g < graphs.size(); ++g) graphs[g]->process(mic, local, events[g]);

  int16_t out[kFrameSamples];
  // Clamping once, after the graphs have added their parts, keeps the sum exact: 30000 + 10000 -
  // 15000 gives 25000, where clamping at each step would give 17767.
  for (int i = 0; i < kFrameSamples; ++i) out[i] = saturate(local[i]);
  if (playout_) playout_->write(out);
  {
    std::lock_guard lock(feedMutex_);
    if (capturing_ && captured_.size() < kMaxMixerCaptureSamples) captured_.insert(captured_.end(), out, out + kFrameSamples);
  }
  {
    std::lock_guard lock(levelsMutex_);
    micPeaks_[peakIndex_] = peakOf(mic);
    speakerPeaks_[peakIndex_] = peakOf(out);
    peakIndex_ = (peakIndex_ + 1) % micPeaks_.size();
  }
  const uint64_t count = ++tickCount_;
  // No lock is held from here on: the events reach the players' threads.
  for (std::size_t g = 0; g < graphs.size(); ++g) {
    if (!events[g].empty()) graphs[g]->deliver(events[g]);
  }
  if (logTicks_) runtime::log(kVerbose, "audio tick " + std::to_string(count));
}

void Mixer::feedMicPcm(std::vector<int16_t> pcm, bool repeat) {
  std::lock_guard lock(feedMutex_);
  feed_ = MicFeed{};
  feed_.mode = MicFeed::Mode::kPcm;
  feed_.pcm = std::move(pcm);
  feed_.repeat = repeat;
}

void Mixer::feedMicSine(double hz, int16_t amplitude) {
  std::lock_guard lock(feedMutex_);
  feed_ = MicFeed{};
  feed_.mode = MicFeed::Mode::kSine;
  // Radians per sample: 1000 Hz at 48 kHz is a 48th of a turn, so one cycle takes 48 samples.
  feed_.step = 2 * std::numbers::pi * hz / kSampleRate;
  feed_.amplitude = amplitude;
}

void Mixer::feedMicSilence() {
  std::lock_guard lock(feedMutex_);
  feed_ = MicFeed{};
  feed_.mode = MicFeed::Mode::kSilence;
}

void Mixer::clearMicFeed() {
  std::lock_guard lock(feedMutex_);
  feed_ = MicFeed{};
}

void Mixer::capturePlayout(bool on) {
  std::lock_guard lock(feedMutex_);
  capturing_ = on;
  captured_.clear();
}

std::vector<int16_t> Mixer::takePlayout() {
  std::lock_guard lock(feedMutex_);
  return std::exchange(captured_, {});
}

} // namespace libwebrtc::audio
