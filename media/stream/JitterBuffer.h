// Decoded audio waiting for playout at the codec rate, ordered by unwrapped
// RTP timestamp. The target delay follows the measured jitter; a missing
// stretch is concealed by repeating the last audio with a fade, and a buffer
// that runs dry stretches the delay instead of skipping ahead.
// Not thread-safe: the receive stream holds it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::stream {

class ORVANE_MEDIA_API JitterBuffer {
 public:
  struct Config {
    int clockRate = 8000;
    int minDelayMs = 20;
    int maxDelayMs = 200;
    std::size_t maxPackets = 64;
  };
  enum class Insert { kStored, kLate, kDuplicate };
  struct Pulled {
    bool playing = false;        // false: silence while (re)buffering
    std::size_t concealed = 0;   // samples made up
    std::size_t real = 0;        // samples taken from packets
    int64_t waitedUsTimesSamples = 0;  // sum over real samples of their time in the buffer
  };

  JitterBuffer() : JitterBuffer(Config{}) {}
  explicit JitterBuffer(const Config& config);

  Insert insert(int64_t timestamp, std::span<const int16_t> samples, int64_t arrivalUs);
  // Writes out.size() samples at the codec rate.
  Pulled pull(std::span<int16_t> out, int64_t nowUs);
  // The interarrival jitter in timestamp units, to size the target delay.
  void setJitter(double jitter);
  void reset();

  int64_t targetDelay() const { return target_; }  // in timestamp units
  int64_t buffered() const;                         // ahead of the playout point
  bool playing() const { return playing_; }

 private:
  struct Packet {
    std::vector<int16_t> samples;
    int64_t arrivalUs = 0;
  };
  void conceal(std::span<int16_t> out);
  void dropPassed();
  int64_t lastEnd() const;

  const Config config_;
  std::map<int64_t, Packet> packets_;
  std::vector<std::vector<int16_t>> spare_;  // sample vectors kept for reuse
  bool playing_ = false;
  int64_t playTs_ = 0;
  int64_t target_;
  int64_t maxPacket_ = 0;
  int underruns_ = 0;
  int overfull_ = 0;
  int lateRun_ = 0;
  // The last real audio, repeated with a falling gain while concealing.
  std::vector<int16_t> history_;
  std::size_t historyPos_ = 0;
  std::size_t concealedRun_ = 0;
};

} // namespace libwebrtc::stream
