// Test audio: sines, MP3 files made with LAME, MP3 decoding with libmpg123
// at the file's own rate, and tone detection by the Goertzel algorithm.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::mediatest {

std::vector<int16_t> sine(double hz, int16_t amplitude, std::size_t samples, int rate = 48000);

// MP3 bytes of mono PCM at `rate`.
std::vector<uint8_t> encodeMp3(const std::vector<int16_t>& pcm, int rate = 48000, int kbps = 64);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A 16-bit mono PCM WAV file of `pcm` at `rate`.
std::vector<uint8_t> encodeWav(const std::vector<int16_t>& pcm, int rate);

struct DecodedMp3 {
  long rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  bool ok = false;
};
DecodedMp3 decodeMp3File(const std::filesystem::path& path);

// The same as the engine decodes for its mixer: 48 kHz, channels mixed to mono.
std::vector<int16_t> decodeMp3For48kMono(const std::filesystem::path& path);

// Every `channels`-th sample starting at `channel`.
std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, int channels, int channel);

// Relative power of `hz` in the samples (0..~1 for a full-scale sine).
double tonePower(const int16_t* samples, std::size_t count, int rate, double hz);
double tonePower(const std::vector<int16_t>& samples, int rate, double hz);

int16_t peak(const int16_t* samples, std::size_t count);

} // namespace orvane::mediatest
