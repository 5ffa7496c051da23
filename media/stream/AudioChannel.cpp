/*
 * Routes one call's audio between the mix graph, the packet sinks and the network input. Captured
 * frames go through send() to the send stream, while incoming RTP waits in the receive stream
 * until receive() pulls it. The RTCP session reads both streams, and its reports leave from
 * send(), so that call also paces RTCP.
 */
#include "stream/AudioChannel.h"

#include <chrono>

namespace libwebrtc::stream {
namespace {

int64_t steadyMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wallMinusSteady() {
  using namespace std::chrono;
  const int64_t wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return wall - steadyMicros();
}

} // namespace

// clock_ is declared before rtcp_, so it is ready when the session's offset is computed. The
// offset is wall time minus a clock_() reading: with the wall at 5,000,000 and clock_ at 2,000,000
// it is 3,000,000.
AudioChannel::AudioChannel(PacketSink rtp, PacketSink rtcp, std::string cname, Clock clock, uint64_t seed)
    : clock_(clock ? std::move(clock) : Clock(steadyMicros)),
      rtcpSink_(std::move(rtcp)),
      send_(std::move(rtp), seed),
      rtcp_(std::move(cname), wallMinusSteady() + steadyMicros() - clock_()) {}

bool AudioChannel::apply(const AudioChannelConfig& config) {
  // Only this step can fail, so it runs before the others change state.
  if (!send_.configure(config.send)) return false;
  send_.setSending(config.sending);
  receive_.configure(config.receive);
  receive_.setReceiving(config.receiving);
  return true;
}

void AudioChannel::setTrackEnabled(bool enabled) { send_.setEnabled(enabled); }

void AudioChannel::setMuted(bool muted) { send_.setMuted(muted); }

bool AudioChannel::insertDtmf(std::string_view tones, int durationMs, int gapMs) {
  return send_.insertDtmf(tones, durationMs, gapMs);
}

bool AudioChannel::canInsertDtmf() const { return send_.canInsertDtmf(); }

AudioReceiveStream::Result AudioChannel::onRtp(std::span<const uint8_t> packet) {
  return receive_.onRtp(packet, clock_());
}

bool AudioChannel::onRtcp(std::span<const uint8_t> packet) { return rtcp_.onRtcp(packet, clock_(), send_.ssrc()); }

void AudioChannel::receive(std::span<int16_t> frame) { receive_.pull(frame, clock_()); }

void AudioChannel::send(std::span<const int16_t> frame) {
  send_.onFrame(frame);
  // Without an RTCP sink a due report is dropped.
  if (auto report = rtcp_.poll(clock_(), &send_, &receive_); report && rtcpSink_) rtcpSink_(*report);
}

OutboundRtpStats AudioChannel::outboundStats() const {
  OutboundRtpStats out = send_.stats();
  InboundRtpStats unused;
  rtcp_.addTo(out, unused);
  return out;
}

InboundRtpStats AudioChannel::inboundStats() const {
  InboundRtpStats in = receive_.stats();
  OutboundRtpStats unused;
  rtcp_.addTo(unused, in);
  return in;
}

} // namespace libwebrtc::stream
