/*
 * Keeps one libopus encoder, configured once for mono voice, and turns each 20 ms frame into one
 * packet. Encoder state carries over between calls, so frames must be passed in the order they are
 * to be played.
 */
#include "stream/OpusFrameEncoder.h"

#include <opus/opus.h>

namespace libwebrtc::stream {

void OpusFrameEncoder::Deleter::operator()(::OpusEncoder* state) const { opus_encoder_destroy(state); }

OpusFrameEncoder::OpusFrameEncoder() {
  int error = OPUS_OK;
  state_.reset(opus_encoder_create(kClockRate, 1, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK) {
    state_.reset();
    return;
  }
  opus_encoder_ctl(state_.get(), OPUS_SET_BITRATE(kBitrate));
  // FEC only pays when the encoder expects some loss.
  opus_encoder_ctl(state_.get(), OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(state_.get(), OPUS_SET_PACKET_LOSS_PERC(5));
}

OpusFrameEncoder::~OpusFrameEncoder() = default;

std::size_t OpusFrameEncoder::encode(std::span<const int16_t> frame, std::span<uint8_t> out) {
  // libopus takes only certain frame lengths; requiring exactly 960 samples also keeps the read of
  // kFrameSamples inside the span.
  if (!state_ || frame.size() != static_cast<std::size_t>(kFrameSamples) || out.empty()) return 0;
  const opus_int32 n = opus_encode(state_.get(), frame.data(), kFrameSamples, out.data(),
                                   static_cast<opus_int32>(std::min(out.size(), kMaxPacket)));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace libwebrtc::stream
