// Decodes an MP3 held in memory to the mixer's format (48 kHz mono) with
// libmpg123, which resamples and mixes the channels down itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace libwebrtc::audio {

class Mp3Decoder {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  // Null, with the reason in `error`, unless the data decodes to audio.
  static std::unique_ptr<Mp3Decoder> open(Bytes bytes, std::string* error);
  // Reads the whole file at `path` (at most kMaxFileBytes) and opens it.
  static std::unique_ptr<Mp3Decoder> openFile(const std::string& path, std::string* error);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  // Up to `count` samples; fewer only at the end of the data or on an error.
  std::size_t read(int16_t* out, std::size_t count);
  // Back to the first sample.
  bool rewind();
  bool failed() const { return failed_; }
  bool ended() const { return ended_; }

 private:
  explicit Mp3Decoder(Bytes bytes);
  bool start(std::string* error);
  static long readCallback(void* self, void* buffer, std::size_t size);
  static long seekCallback(void* self, long offset, int whence);

  Bytes bytes_;
  std::size_t position_ = 0;
  mpg123_handle_struct* handle_ = nullptr;
  std::vector<int16_t> pending_;  // decoded but not yet read
  std::size_t pendingPos_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

} // namespace libwebrtc::audio
