/*
 * Owns one libopus decoder state and puts normal decoding, FEC recovery and concealment behind it.
 * All three advance the same decoder history, so calls have to follow stream order: fill the lost
 * stretch first, then decode the packet after it. If creation fails the state stays null, and
 * decode, recover and conceal return -1 while reset does nothing.
 */
#include "stream/OpusFrameDecoder.h"

#include <opus/opus.h>

#include <algorithm>

namespace libwebrtc::stream {

void OpusFrameDecoder::Deleter::operator()(::OpusDecoder* state) const { opus_decoder_destroy(state); }

OpusFrameDecoder::OpusFrameDecoder() {
  int error = OPUS_OK;
  state_.reset(opus_decoder_create(kClockRate, 1, &error));
  if (error != OPUS_OK) state_.reset();
}

OpusFrameDecoder::~OpusFrameDecoder() = default;

int OpusFrameDecoder::packetSamples(std::span<const uint8_t> packet) {
  if (packet.empty() || packet.size() > 1500 * 4) return -1;
  const int n = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), kClockRate);
  if (n <= 0 || n > kMaxFrameSamples) return -1;
  // The frame lengths must also fit the bytes there are; the TOC alone does not say.
  const unsigned char* frames[48];
  // An Opus packet holds at most 48 frames, 120 ms in pieces of 2.5 ms, so 48 entries are enough
  // for whatever opus_packet_parse writes.
  opus_int16 sizes[48];
  unsigned char toc = 0;
  int offset = 0;
  if (opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), &toc, frames, sizes, &offset) <= 0) {
    return -1;
  }
  return n;
}

int OpusFrameDecoder::decode(std::span<const uint8_t> packet, std::span<int16_t> out) {
  if (!state_ || packet.empty()) return -1;
  // This is room, not a request: libopus returns an error instead of a shortened frame when the
  // packet holds more samples than this.
  const int frameSize = static_cast<int>(std::min<std::size_t>(out.size(), kMaxFrameSamples));
  const int n = opus_decode(state_.get(), packet.data(), static_cast<opus_int32>(packet.size()), out.data(),
                            frameSize, 0);
  return n > 0 ? n : -1;
}

int OpusFrameDecoder::recover(std::span<const uint8_t> next, int samples, std::span<int16_t> out) {
  // 48000 / 400 is 120 samples, or 2.5 ms, the step libopus demands for FEC and concealment: 960
  // passes, 1000 is refused.
  if (!state_ || samples <= 0 || samples > static_cast<int>(out.size()) || samples % (kClockRate / 400) != 0) return -1;
  const int n = opus_decode(state_.get(), next.data(), static_cast<opus_int32>(next.size()), out.data(), samples, 1);
  return n > 0 ? n : -1;
}

int OpusFrameDecoder::conceal(int samples, std::span<int16_t> out) {
  if (!state_ || samples <= 0 || samples > static_cast<int>(out.size()) || samples % (kClockRate / 400) != 0) return -1;
  const int n = opus_decode(state_.get(), nullptr, 0, out.data(), samples, 0);
  return n > 0 ? n : -1;
}

void OpusFrameDecoder::reset() {
  if (state_) opus_decoder_ctl(state_.get(), OPUS_RESET_STATE);
}

} // namespace libwebrtc::stream
