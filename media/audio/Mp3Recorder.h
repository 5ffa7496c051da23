// Writes a call's audio to an MP3 file with LAME at 16 kHz: mono (both sides
// mixed) or stereo with the local side left and the remote side right.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct lame_global_struct;

namespace libwebrtc::audio {

class Mp3Recorder {
 public:
  // Null when the file cannot be created or the encoder cannot start.
  static std::unique_ptr<Mp3Recorder> create(const std::string& path, bool stereo, std::string* error);
  ~Mp3Recorder();  // flushes the encoder and closes the file
  Mp3Recorder(const Mp3Recorder&) = delete;
  Mp3Recorder& operator=(const Mp3Recorder&) = delete;

  // One mixer frame of each side.
  void write(const int16_t* local, const int16_t* remote);
  bool failed() const { return failed_; }

 private:
  Mp3Recorder(std::FILE* file, lame_global_struct* lame, bool stereo);

  std::FILE* file_;
  lame_global_struct* lame_;
  bool stereo_;
  bool failed_ = false;
  std::vector<int16_t> left_;
  std::vector<int16_t> right_;
  std::vector<unsigned char> out_;
};

} // namespace libwebrtc::audio
