// One audio media line's streams together: the send and receive streams and
// their RTCP session, attached to the player's mix graph as the call's
// endpoint. The peer connection applies the negotiated settings and feeds
// the decrypted packets in; packets out go to the given sinks (SRTP and the
// socket are behind them). Every entry point may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "audio/CallAudio.h"
#include "rtc_types.h"
#include "stream/AudioReceiveStream.h"
#include "stream/AudioSendStream.h"
#include "stream/RtcpSession.h"

namespace libwebrtc::stream {

struct AudioChannelConfig {
  AudioSendConfig send;
  AudioReceiveConfig receive;
  bool sending = true;    // the applied direction sends (sendrecv, sendonly)
  bool receiving = true;  // the applied direction receives (sendrecv, recvonly)
};

class ORVANE_MEDIA_API AudioChannel : public audio::CallAudio {
 public:
  using PacketSink = AudioSendStream::PacketSink;
  // Monotonic microseconds; the steady clock when empty.
  using Clock = std::function<int64_t()>;

  AudioChannel(PacketSink rtp, PacketSink rtcp, std::string cname, Clock clock = {}, uint64_t seed = 0);

  // False, and nothing changes, when the send codec cannot be used.
  bool apply(const AudioChannelConfig& config);
  // The local track: disabled, nothing is sent.
  void setTrackEnabled(bool enabled);
  void setMuted(bool muted);
  bool insertDtmf(std::string_view tones, int durationMs, int gapMs);
  bool canInsertDtmf() const;

  // Network thread. The caller reports `firstPacket` and `telephoneEvent` to
  // the receiver's observer by its own thread rules.
  AudioReceiveStream::Result onRtp(std::span<const uint8_t> packet);
  bool onRtcp(std::span<const uint8_t> packet);

  // The mix graph's side, on the audio clock.
  void receive(std::span<int16_t> frame) override;
  void send(std::span<const int16_t> frame) override;

  OutboundRtpStats outboundStats() const;
  InboundRtpStats inboundStats() const;
  uint32_t localSsrc() const { return send_.ssrc(); }

  AudioSendStream& sendStream() { return send_; }
  AudioReceiveStream& receiveStream() { return receive_; }
  RtcpSession& rtcp() { return rtcp_; }

 private:
  const Clock clock_;
  const PacketSink rtcpSink_;
  AudioSendStream send_;
  AudioReceiveStream receive_;
  RtcpSession rtcp_;
};

} // namespace libwebrtc::stream
