/*
 * Frames from both sides go through LAME, which resamples them to the recording rate, and its
 * output is appended to the file. create() hands the open file and the encoder to the object,
 * whose destructor flushes and releases both. The first encoding or write error sets failed_,
 * after which write() does nothing.
 */
#include "audio/Mp3Recorder.h"

#include <lame/lame.h>

#include <cerrno>
#include <cstring>

#include "audio/AudioFormat.h"

namespace libwebrtc::audio {
namespace {
constexpr int kRecordRate = 16000;
// LAME's bound for its output buffer: 1.25 × samples + 7200.
constexpr std::size_t kOutBytes = kFrameSamples * 5 / 4 + 7200;
} // namespace

std::unique_ptr<Mp3Recorder> Mp3Recorder::create(const std::string& path, bool stereo, std::string* error) {
  lame_global_flags* lame = lame_init();
  if (lame == nullptr) {
    *error = "encoder unavailable";
    return nullptr;
  }
  lame_set_in_samplerate(lame, kSampleRate);
  lame_set_out_samplerate(lame, kRecordRate);
  lame_set_num_channels(lame, stereo ? 2 : 1);
  lame_set_mode(lame, stereo ? STEREO : MONO);
  lame_set_brate(lame, stereo ? 48 : 32);
  lame_set_quality(lame, 5);
  // No tag frame: it would have to be written back at the start on close.
  lame_set_bWriteVbrTag(lame, 0);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    *error = "encoder settings refused";
    return nullptr;
  }
  // Opened only once the encoder has accepted its settings, so a refusal neither creates a file
  // nor truncates an existing one.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    lame_close(lame);
    return nullptr;
  }
  return std::unique_ptr<Mp3Recorder>(new Mp3Recorder(file, lame, stereo));
}

Mp3Recorder::Mp3Recorder(std::FILE* file, lame_global_struct* lame, bool stereo)
    : file_(file), lame_(lame), stereo_(stereo), left_(kFrameSamples), right_(kFrameSamples), out_(kOutBytes) {}

Mp3Recorder::~Mp3Recorder() {
  // LAME holds back samples until a frame is full; without the flush the end of the recording
  // would be lost.
  const int n = lame_encode_flush(lame_, out_.data(), static_cast<int>(out_.size()));
  if (n > 0) std::fwrite(out_.data(), 1, static_cast<std::size_t>(n), file_);
  std::fclose(file_);
  lame_close(lame_);
}

void Mp3Recorder::write(const int16_t* local, const int16_t* remote) {
  if (failed_) return;
  int n;
  if (stereo_) {
    n = lame_encode_buffer(lame_, local, remote, kFrameSamples, out_.data(), static_cast<int>(out_.size()));
  } else {
    for (int i = 0; i < kFrameSamples; ++i) left_[i] = saturate(int32_t{local[i]} + remote[i]);
    n = lame_encode_buffer(lame_, left_.data(), left_.data(), kFrameSamples, out_.data(),
                           static_cast<int>(out_.size()));
  }
  // Zero bytes is normal, not a failure: an MP3 frame at 16 kHz spans 576 samples, or 36 ms, so
  // several calls may pass before one comes out.
  if (n < 0 || std::fwrite(out_.data(), 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
    failed_ = true;
  }
}

} // namespace libwebrtc::audio
