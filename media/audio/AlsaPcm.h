// ALSA sound cards: listing their PCM devices and moving the mixer's frames
// in and out without blocking the audio clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _snd_pcm;

namespace libwebrtc::audio {

struct AlsaDeviceName {
  std::string name;     // "<card>: <device>"
  std::string guid;     // stable across restarts: "alsa:<card id>,<device>"
  std::string pcmName;  // what snd_pcm_open takes
};

// The PCM devices of every card, for playback or capture.
std::vector<AlsaDeviceName> listAlsaDevices(bool playback);

class AlsaPcm {
 public:
  // Null when the device cannot be opened at 48 kHz mono.
  static std::unique_ptr<AlsaPcm> open(const std::string& pcmName, bool playback, std::string* error);
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // One mixer frame; a full device buffer drops it.
  void write(const int16_t* frame);
  // One mixer frame; whatever the device has not captured yet is silence.
  void read(int16_t* frame);

 private:
  explicit AlsaPcm(_snd_pcm* pcm) : pcm_(pcm) {}
  _snd_pcm* pcm_;
};

} // namespace libwebrtc::audio
