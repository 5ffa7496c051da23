/*
 * Makes test tones, packs them as MP3 or WAV bytes, decodes MP3 files and measures the samples
 * that come back. Generated samples can go through an encoder to a file, then through the decoder
 * to a single-frequency power or peak reading. Samples are 16-bit throughout, and the encoders
 * take mono only. Decoding counts as successful only once the end of the stream is reached.
 */
#include "support/AudioHelpers.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace orvane::mediatest {

std::vector<int16_t> sine(double hz, int16_t amplitude, std::size_t samples, int rate) {
  std::vector<int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  }
  return out;
}

std::vector<uint8_t> encodeMp3(const std::vector<int16_t>& pcm, int rate, int kbps) {
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, 1);
  lame_set_mode(lame, MONO);
  lame_set_brate(lame, kbps);
  // Without this tag the stream carries no encoder delay or padding counts, so gapless decoding
  // cannot trim the added silence.
  lame_set_bWriteVbrTag(lame, 0);
  if (lame_init_params(lame) < 0) throw std::runtime_error("lame_init_params");
  // LAME's worst case for one call is 1.25 bytes per sample plus 7200; the other 8192 bytes leave
  // room for the flush, which writes after the first n bytes.
  std::vector<uint8_t> out(pcm.size() * 5 / 4 + 7200 + 8192);
  int n = lame_encode_buffer(lame, pcm.data(), pcm.data(), static_cast<int>(pcm.size()), out.data(),
                             static_cast<int>(out.size()));
  if (n < 0) throw std::runtime_error("lame_encode_buffer");
  const int m = lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(lame);
  out.resize(static_cast<std::size_t>(n + std::max(m, 0)));
  return out;
}

std::vector<uint8_t> encodeWav(const std::vector<int16_t>& pcm, int rate) {
  std::vector<uint8_t> out;
  out.reserve(44 + pcm.size() * 2);
  const auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const auto tag = [&out](const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(text[i]));
  };
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  tag("RIFF");
  // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36; 1000 samples give 2036.
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate) * 2, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(data, 4);
  for (const int16_t sample : pcm) put(static_cast<uint16_t>(sample), 2);
  return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

DecodedMp3 decode(const std::filesystem::path& path, bool to48kMono) {
  static const int init = mpg123_init();
  (void)init;
  DecodedMp3 result;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | (to48kMono ? MPG123_MONO_MIX : 0), 0);
  if (to48kMono) {
    mpg123_param(mh, MPG123_FORCE_RATE, 48000, 0);
    // Clearing the format list and allowing a single entry makes the library convert whatever rate
    // and channel count the file has.
    mpg123_format_none(mh);
    mpg123_format(mh, 48000, MPG123_MONO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
    int encoding = 0;
    mpg123_getformat(mh, &result.rate, &result.channels, &encoding);
    if (!to48kMono) {
      mpg123_format_none(mh);
      mpg123_format(mh, result.rate, result.channels, MPG123_ENC_SIGNED_16);
    }
    unsigned char buffer[16384];
    for (;;) {
      size_t done = 0;
      const int rc = mpg123_read(mh, buffer, sizeof buffer, &done);
      const auto* s = reinterpret_cast<const int16_t*>(buffer);
      // Samples are kept before the return code is examined, since a call can deliver data along
      // with a code other than MPG123_OK. The count is in bytes, hence the half.
      result.samples.insert(result.samples.end(), s, s + done / 2);
      if (rc == MPG123_NEW_FORMAT) {
        mpg123_getformat(mh, &result.rate, &result.channels, &encoding);
        continue;
      }
      if (rc == MPG123_DONE) {
        result.ok = true;
        break;
      }
      if (rc != MPG123_OK) break;
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return result;
}

} // namespace

DecodedMp3 decodeMp3File(const std::filesystem::path& path) { return decode(path, false); }

std::vector<int16_t> decodeMp3For48kMono(const std::filesystem::path& path) { return decode(path, true).samples; }

// Counts channels from 0: {1, 2, 3, 4} with 2 channels and which 1 gives {2, 4}. The channel count
// must be above 0 or the loop would not advance.
std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, int channels, int which) {
  std::vector<int16_t> out;
  for (std::size_t i = static_cast<std::size_t>(which); i < interleaved.size(); i += channels) {
    out.push_back(interleaved[i]);
  }
  return out;
}

// Runs a Goertzel filter, which measures one frequency without a full transform. Dividing by count
// squared over 4 turns the result into squared amplitude relative to full scale, so a tone of
// amplitude 16384 over whole periods gives about 0.25 at any length.
double tonePower(const int16_t* samples, std::size_t count, int rate, double hz) {
  if (count == 0) return 0;
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0;
  double s2 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s0 = samples[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (static_cast<double>(count) * count / 4);
}

double tonePower(const std::vector<int16_t>& samples, int rate, double hz) {
  return tonePower(samples.data(), samples.size(), rate, hz);
}

int16_t peak(const int16_t* samples, std::size_t count) {
  int p = 0;
  // Widening to int lets -32768 become 32768, which the final min brings back to 32767; no samples
  // give 0.
  for (std::size_t i = 0; i < count; ++i) p = std::max(p, std::abs(int{samples[i]}));
  return static_cast<int16_t>(std::min(p, 32767));
}

} // namespace orvane::mediatest
