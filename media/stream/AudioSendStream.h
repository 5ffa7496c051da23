// The sending half of an audio line: takes the call's send mix one mixer
// frame at a time, encodes it (G.711 after resampling to 8 kHz, or Opus at
// the mixer's 48 kHz) and writes 20 ms RTP packets, with RFC 4733 digits in
// the same sequence and timestamp space.
// Frames come from the audio clock, settings from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "rtc_types.h"
#include "rtp/TelephoneEventSender.h"
#include "stream/OpusFrameEncoder.h"
#include "stream/Resampler.h"
#include "stream/StreamStats.h"

namespace libwebrtc::stream {

struct AudioSendConfig {
  uint8_t payloadType = 0;  // 0 PCMU or 8 PCMA, or Opus's dynamic one
  // At the clock rate of the audio codec.
  std::optional<uint8_t> telephoneEventPayloadType;
  bool opus = false;
};

// What a sender report needs from the stream.
struct SenderState {
  uint32_t ssrc = 0;
  uint32_t rtpTimestamp = 0;  // of the next sample to be captured
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;   // payload octets
  uint64_t packetsSent = 0;  // to tell whether the stream sent lately
};

class ORVANE_MEDIA_API AudioSendStream {
 public:
  static constexpr int kClockRate = 8000;  // G.711
  static constexpr int kPacketMs = 20;
  static constexpr int kPacketSamples = kClockRate * kPacketMs / 1000;
  using PacketSink = std::function<void(std::span<const uint8_t>)>;

  // `seed` 0 draws the SSRC, sequence and timestamp origins from the system.
  explicit AudioSendStream(PacketSink sink, uint64_t seed = 0);

  // False, and nothing changes, for a payload type that is neither G.711
  // nor marked Opus, or when the Opus encoder cannot be made.
  bool configure(const AudioSendConfig& config);
  // Whether the negotiated direction sends, and whether the track is enabled:
  // without both no packet leaves.
  void setSending(bool sending);
  void setEnabled(bool enabled);
  // Muted, the stream keeps sending, with silence.
  void setMuted(bool muted);

  // One mixer frame, 10 ms at 48 kHz (480 samples). Packets that complete
  // go to the sink before this returns, outside the lock.
  void onFrame(std::span<const int16_t> frame);

  // Queues digits (0-9 * # A-D a-d, "," a 2 s pause). False when
  // telephone-event was not negotiated or a character is no digit.
  bool insertDtmf(std::string_view tones, int durationMs, int gapMs);
  bool canInsertDtmf() const;

  uint32_t ssrc() const { return ssrc_; }
  SenderState senderState() const;
  OutboundRtpStats stats() const;

 private:
  struct DtmfRun {
    std::vector<rtp::TelephoneEventSender::Packet> packets;
    // Per digit, from its first to its last packet; audio pauses meanwhile.
    std::vector<std::pair<uint32_t, uint32_t>> busy;
    std::size_t next = 0;
    uint32_t startTimestamp = 0;
    uint64_t startTick = 0;
  };
  int clockRateLocked() const { return config_.opus ? OpusFrameEncoder::kClockRate : kClockRate; }
  void packetLocked(bool marker, uint8_t payloadType, uint32_t timestamp, std::span<const uint8_t> payload,
                    std::vector<std::vector<uint8_t>>& out);

  const PacketSink sink_;
  const uint32_t ssrc_;

  mutable std::mutex mutex_;
  AudioSendConfig config_;
  bool sending_ = false;
  bool enabled_ = true;
  bool muted_ = false;
  uint16_t sequence_;
  uint32_t timestamp_;  // of the next sample, at the codec's clock rate
  uint64_t ticks_ = 0;
  Resampler down_{48000, kClockRate};
  std::vector<int16_t> scratch_;
  std::vector<uint8_t> pending_;  // G.711: encoded samples of the packet being filled
  std::unique_ptr<OpusFrameEncoder> opus_;  // made with the first Opus configuration
  std::vector<int16_t> opusPcm_;            // Opus: samples of the frame being filled
  std::vector<uint8_t> opusPacket_;
  uint32_t pendingTimestamp_ = 0;
  bool talkspurt_ = true;  // the next audio packet starts one: marker
  std::deque<DtmfRun> dtmf_;
  OutboundRtpStats stats_;
  uint32_t octetCount_ = 0;
};

} // namespace libwebrtc::stream
