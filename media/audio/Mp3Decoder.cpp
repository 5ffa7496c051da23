/*
 * The compressed data stays in memory and libmpg123 pulls it through the read and seek callbacks,
 * which share position_. Opening decodes up to one frame as proof that the data is playable and
 * keeps those samples in pending_, so read() hands them out before asking the library for more.
 * Failure and end of data are flags that stop further decoding.
 */
#include "audio/Mp3Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "audio/AudioFormat.h"

namespace libwebrtc::audio {
namespace {

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

} // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::openFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open file";
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  char chunk[64 * 1024];
  // The last, short chunk fails the read but still has a count, so it is kept: 150 KiB arrives as
  // 64, 64 and 22 KiB, and the next count of 0 ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (bytes->size() + static_cast<std::size_t>(in.gcount()) > kMaxFileBytes) {
      *error = "file too large";
      return nullptr;
    }
    bytes->insert(bytes->end(), chunk, chunk + in.gcount());
  }
  if (in.bad()) {
    *error = "cannot read file";
    return nullptr;
  }
  return open(std::move(bytes), error);
}

// `error` is written without a check, so it must not be null. Audio shorter than a frame is
// accepted.
std::unique_ptr<Mp3Decoder> Mp3Decoder::open(Bytes bytes, std::string* error) {
  if (!bytes || bytes->empty()) {
    *error = "empty file";
    return nullptr;
  }
  std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder(std::move(bytes)));
  if (!decoder->start(error)) return nullptr;
  // Something must decode, or the file is not one we can play.
  std::vector<int16_t> first(kFrameSamples);
  const std::size_t got = decoder->read(first.data(), first.size());
  if (decoder->failed_ || got == 0) {
    *error = decoder->failed_ ? "not decodable as MP3" : "no audio in file";
    return nullptr;
  }
  first.resize(got);
  // A short file may have set ended_ already while these samples still wait, so ended() alone does
  // not mean that everything was read.
  decoder->pending_ = std::move(first);
  decoder->pendingPos_ = 0;
  return decoder;
}

Mp3Decoder::Mp3Decoder(Bytes bytes) : bytes_(std::move(bytes)) {}

Mp3Decoder::~Mp3Decoder() {
  if (handle_ != nullptr) {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }
}

// On failure the handle is left for the destructor to free.
bool Mp3Decoder::start(std::string* error) {
  initLibrary();
  int rc = MPG123_OK;
  handle_ = mpg123_new(nullptr, &rc);
  if (handle_ == nullptr) {
    *error = "decoder unavailable";
    return false;
  }
  const long flags = MPG123_MONO_MIX | MPG123_QUIET | MPG123_GAPLESS;
  // Clearing the accepted formats and then allowing just one makes the library convert to it
  // whatever the file holds. The reader callbacks must be in place before the handle is opened.
  if (mpg123_param(handle_, MPG123_FLAGS, flags, 0) != MPG123_OK ||
      mpg123_param(handle_, MPG123_FORCE_RATE, kSampleRate, 0) != MPG123_OK ||
      mpg123_format_none(handle_) != MPG123_OK ||
      mpg123_format(handle_, kSampleRate, MPG123_MONO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_replace_reader_handle(handle_, &Mp3Decoder::readCallback, &Mp3Decoder::seekCallback, nullptr) !=
          MPG123_OK) {
    *error = std::string("decoder setup failed: ") + mpg123_strerror(handle_);
    return false;
  }
  position_ = 0;
  // The library keeps this pointer for its callbacks, so the object must stay at its address while
  // the handle is open.
  if (mpg123_open_handle(handle_, this) != MPG123_OK) {
    *error = std::string("not an MP3 stream: ") + mpg123_strerror(handle_);
    return false;
  }
  return true;
}

long Mp3Decoder::readCallback(void* self, void* buffer, std::size_t size) {
  auto* d = static_cast<Mp3Decoder*>(self);
  // Seeking keeps position_ within the data, so the subtraction cannot wrap. At the end this
  // yields 0, which the library takes as end of file.
  const std::size_t n = std::min(size, d->bytes_->size() - d->position_);
  std::memcpy(buffer, d->bytes_->data() + d->position_, n);
  d->position_ += n;
  return static_cast<long>(n);
}

long Mp3Decoder::seekCallback(void* self, long offset, int whence) {
  auto* d = static_cast<Mp3Decoder*>(self);
  long base = 0;
  if (whence == SEEK_CUR) base = static_cast<long>(d->position_);
  else if (whence == SEEK_END) base = static_cast<long>(d->bytes_->size());
  else if (whence != SEEK_SET) return -1;
  const long target = base + offset;
  // The end itself is a valid target, and a refused seek leaves the position alone. In 1000 bytes,
  // -128 from the end gives 872.
  if (target < 0 || target > static_cast<long>(d->bytes_->size())) return -1;
  d->position_ = static_cast<std::size_t>(target);
  return target;
}

std::size_t Mp3Decoder::read(int16_t* out, std::size_t count) {
  std::size_t written = 0;
  if (pendingPos_ < pending_.size()) {
    const std::size_t n = std::min(count, pending_.size() - pendingPos_);
    std::memcpy(out, pending_.data() + pendingPos_, n * sizeof(int16_t));
    pendingPos_ += n;
    written += n;
  }
  // A decoder that keeps answering without output must not spin forever.
  int idle = 0;
  while (written < count && !failed_ && !ended_) {
    std::size_t done = 0;
    const int rc = mpg123_read(handle_, reinterpret_cast<unsigned char*>(out + written),
                               (count - written) * sizeof(int16_t), &done);
    written += done / sizeof(int16_t);
    if (rc == MPG123_DONE) {
      ended_ = true;
    } else if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      // The library announces the output format before the samples; this confirms that it is the
      // one asked for, and the loop goes on.
      if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate != kSampleRate ||
          channels != MPG123_MONO || encoding != MPG123_ENC_SIGNED_16) {
        failed_ = true;
      }
    } else if (rc != MPG123_OK) {
      failed_ = true;
    }
    idle = done == 0 ? idle + 1 : 0;
    if (idle > 64) failed_ = true;
  }
  return written;
}

// Pending samples are dropped because decoding starts over and would produce them a second time.
// failed_ is not cleared, so a decoder that has failed stays that way.
bool Mp3Decoder::rewind() {
  pending_.clear();
  pendingPos_ = 0;
  ended_ = false;
  mpg123_close(handle_);
  position_ = 0;
  if (mpg123_open_handle(handle_, this) != MPG123_OK) {
    failed_ = true;
    return false;
  }
  return true;
}

} // namespace libwebrtc::audio
