// The receiving half of an audio line: RTP in (already decrypted), checked
// against the payload types of the applied descriptions and the learned
// SSRC, decoded into the jitter buffer; the mixer takes 48 kHz frames out.
// The buffer runs at 8 kHz for G.711 and at 48 kHz once Opus is negotiated;
// Opus losses are rebuilt by its decoder (FEC, then concealment) as soon as
// the packet after the gap arrives. Packets
// arrive on the network thread and frames leave on the audio clock; the
// results the observers hear of are returned, never called from here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rtc_types.h"
#include "rtp/RtcpCompound.h"
#include "rtp/TelephoneEventReceiver.h"
#include "stream/JitterBuffer.h"
#include "stream/OpusFrameDecoder.h"
#include "stream/Resampler.h"
#include "stream/StreamStats.h"

namespace libwebrtc::stream {

enum class PayloadKind { kPcmu, kPcma, kOpus, kTelephoneEvent };

struct AudioReceiveConfig {
  std::map<uint8_t, PayloadKind> payloadTypes;
  // From an a=ssrc line of the far end; otherwise the first packet decides.
  std::optional<uint32_t> remoteSsrc;
};

class ORVANE_MEDIA_API AudioReceiveStream {
 public:
  static constexpr int kClockRate = 8000;  // G.711
  static constexpr int kOpusClockRate = 48000;
  // A new SSRC replaces the learned one once that has been silent this long.
  static constexpr int64_t kSsrcTimeoutUs = 1'000'000;

  struct Result {
    bool accepted = false;
    bool firstPacket = false;  // true for exactly one packet in the stream's life
    std::optional<uint8_t> telephoneEvent;  // a new event, code 0-15
  };

  explicit AudioReceiveStream(const JitterBuffer::Config& jitter = {});

  void configure(const AudioReceiveConfig& config);
  // Whether the negotiated direction receives; packets are ignored without.
  void setReceiving(bool receiving);

  Result onRtp(std::span<const uint8_t> packet, int64_t nowUs);
  // One mixer frame (10 ms, 480 samples at 48 kHz); silence when nothing plays.
  void pull(std::span<int16_t> frame, int64_t nowUs);

  InboundRtpStats stats() const;
  // A report block about the far end's stream for our next RTCP report,
  // closing the loss interval (RFC 3550 A.3); empty before any packet.
  // LSR and DLSR are left for the RTCP session to fill.
  std::optional<rtp::ReportBlock> takeReportBlock();

 private:
  // RFC 3550 A.1 sequence tracking of the current source.
  struct Source {
    uint32_t ssrc = 0;
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t baseSeq = 0;
    uint32_t badSeq = 0;
    uint64_t received = 0;
    uint64_t expectedPrior = 0;
    uint64_t receivedPrior = 0;
    double jitter = 0;  // in timestamp units
    std::optional<int64_t> lastTransit;
    std::optional<int64_t> lastTimestamp;  // unwrapped
    int64_t lastHeardUs = 0;
    uint64_t extendedMax() const { return cycles + maxSeq; }
    uint64_t expected() const { return extendedMax() - baseSeq + 1; }
  };
  void startSource(uint32_t ssrc, uint16_t seq, int64_t nowUs);
  // Decodes into the buffer at `timestamp` (in the buffer's units); false
  // when the payload does not decode.
  bool decodeOpusLocked(std::span<const uint8_t> payload, int64_t timestamp, int64_t nowUs);
  bool decodeG711Locked(PayloadKind kind, std::span<const uint8_t> payload, int64_t timestamp, int64_t nowUs);
  bool updateSequence(uint16_t seq);
  int64_t unwrap(uint32_t timestamp);

  mutable std::mutex mutex_;
  AudioReceiveConfig config_;
  bool receiving_ = true;
  bool firstSeen_ = false;
  std::optional<Source> source_;
  int64_t lostBefore_ = 0;  // by sources that were replaced
  const JitterBuffer::Config jitterConfig_;
  int rate_ = kClockRate;  // of the buffer and of timestamps: 48 kHz with Opus
  std::unique_ptr<JitterBuffer> bufferHolder_;
  JitterBuffer* buffer() { return bufferHolder_.get(); }
  Resampler up_{kClockRate, 48000};
  Resampler g711Up_{kClockRate, kOpusClockRate};  // G.711 packets in a 48 kHz stream
  std::vector<int16_t> upsampled_;
  OpusFrameDecoder opus_;
  std::optional<int64_t> opusNext_;  // the timestamp the decoder expects next
  rtp::TelephoneEventReceiver events_;
  std::vector<int16_t> decoded_;
  std::vector<int16_t> codecFrame_;
  bool resamplerIdle_ = true;
  int quietPulls_ = 0;
  std::optional<uint8_t> lastFractionLost_;
  InboundRtpStats stats_;
};

} // namespace libwebrtc::stream
