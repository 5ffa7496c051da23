// The process-wide mixer and its audio clock: every 10 ms it reads a frame
// from the microphone, runs every player's mix graph, and writes the local
// playout frame to the selected device. Tests can drive the clock by hand.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/AlsaPcm.h"
#include "audio/MixGraph.h"

namespace libwebrtc::audio {

class Mixer {
 public:
  static Mixer& instance();
  ~Mixer();

  void start();
  void stop();

  void addGraph(std::shared_ptr<MixGraph> graph);
  void removeGraph(const MixGraph* graph);

  // Peaks over the last 100 ms.
  void levels(int32_t& mic, int32_t& speaker) const;

  // Test control of the clock: in manual mode ticks run only when granted.
  void setManualClock(bool manual);
  // Runs `ticks` ticks on the clock thread and waits for them; false when the
  // mixer is not running or not in manual mode.
  bool advance(uint32_t ticks);

  // Test feeds replacing the recording device, and the playout capture.
  void feedMicPcm(std::vector<int16_t> pcm, bool repeat);
  void feedMicSine(double hz, int16_t amplitude);
  void feedMicSilence();
  void clearMicFeed();
  void capturePlayout(bool on);
  std::vector<int16_t> takePlayout();
  void overrideLevels(int32_t mic, int32_t speaker);
  void logEveryTick(bool on) { logTicks_ = on; }

  // The cost of the ticks so far, for benchmarks.
  uint64_t ticks() const { return tickCount_.load(); }

 private:
  Mixer() = default;
  void run();
  void tick();
  void readMic(int16_t* frame);
  void updateDevices();

  struct MicFeed {
    enum class Mode { kDevice, kPcm, kSine, kSilence } mode = Mode::kDevice;
    std::vector<int16_t> pcm;
    std::size_t position = 0;
    bool repeat = false;
    double step = 0;
    double phase = 0;
    int16_t amplitude = 0;
  };

  std::mutex stateMutex_;  // start/stop, the clock mode and grants
  std::condition_variable wake_;
  std::condition_variable ticked_;
  bool running_ = false;
  bool manual_ = false;
  uint64_t granted_ = 0;
  uint64_t done_ = 0;
  std::thread thread_;

  std::mutex graphsMutex_;
  std::vector<std::shared_ptr<MixGraph>> graphs_;

  std::mutex feedMutex_;
  MicFeed feed_;
  bool capturing_ = false;
  std::vector<int16_t> captured_;

  mutable std::mutex levelsMutex_;
  std::array<int16_t, 10> micPeaks_{};
  std::array<int16_t, 10> speakerPeaks_{};
  std::size_t peakIndex_ = 0;
  int32_t overrideMic_ = -1;
  int32_t overrideSpeaker_ = -1;

  // Clock thread only.
  uint64_t deviceVersion_ = ~uint64_t{0};
  std::unique_ptr<AlsaPcm> playout_;
  std::unique_ptr<AlsaPcm> recording_;
  std::atomic<bool> logTicks_{false};
  std::atomic<uint64_t> tickCount_{0};
};

} // namespace libwebrtc::audio
