/*
 * Turns one remote source's RTP packets into a steady run of 48 kHz frames. onRtp() filters a
 * packet, settles which SSRC it belongs to, updates sequence and jitter, then decodes it into the
 * jitter buffer; pull() drains that buffer and resamples where the rates differ. Both sides share
 * the buffer and the counters under one mutex, which the private helpers expect to be held. Buffer
 * positions, transit times and jitter count in units of rate_, so configure() starts them over
 * when it changes.
 */
#include "stream/AudioReceiveStream.h"

#include <algorithm>
#include <cstdlib>

#include "rtp/G711.h"
#include "rtp/RtpPacket.h"
#include "rtp/TelephoneEvent.h"

namespace libwebrtc::stream {
namespace {
constexpr int kOutRate = 48000;
// Sequence distances are taken modulo 65536 from the highest number seen: 0 to 2999 is forward
// progress, 65437 to 65535 (1 to 99 behind) is a late arrival, and what lies between is a jump.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
constexpr uint32_t kSeqMod = 1u << 16;
// Longer payloads than this (240 ms of G.711, or Opus's largest packet) are no sane audio packet.
constexpr std::size_t kMaxPayload = 1920;
constexpr int kMaxTelephoneEvent = 15;
} // namespace

AudioReceiveStream::AudioReceiveStream(const JitterBuffer::Config& jitter)
    : jitterConfig_(jitter), bufferHolder_(std::make_unique<JitterBuffer>(jitter)) {
  decoded_.reserve(OpusFrameDecoder::kMaxFrameSamples);
}

void AudioReceiveStream::configure(const AudioReceiveConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
  // One Opus entry is enough to run the stream at 48 kHz, even with G.711 types listed beside it;
  // G.711 packets are then upsampled before they are buffered.
  const bool opus = std::any_of(config_.payloadTypes.begin(), config_.payloadTypes.end(),
                                [](const auto& p) { return p.second == PayloadKind::kOpus; });
  const int rate = opus ? kOpusClockRate : kClockRate;
  if (rate != rate_) {
    // Timestamps of another clock: what is buffered and learned no longer fits.
    rate_ = rate;
    JitterBuffer::Config c = jitterConfig_;
    c.clockRate = rate;
    bufferHolder_ = std::make_unique<JitterBuffer>(c);
    up_.reset();
    resamplerIdle_ = true;
    if (source_) {
      source_->lastTimestamp.reset();
      source_->lastTransit.reset();
      source_->jitter = 0;
    }
    opusNext_.reset();
    opus_.reset();
  }
  if (source_ && config_.remoteSsrc && *config_.remoteSsrc != source_->ssrc) {
    // The source record is about to go, so its loss moves to the running total. The difference is
    // signed because duplicates can push received above expected.
    lostBefore_ += static_cast<int64_t>(source_->expected()) - static_cast<int64_t>(source_->received);
    source_.reset();
    buffer()->reset();
    opusNext_.reset();
  }
}

void AudioReceiveStream::setReceiving(bool receiving) {
  std::lock_guard lock(mutex_);
  // Flushing on this change keeps old audio from playing on, and forgetting opusNext_ keeps the
  // pause from being concealed as loss when packets return.
  if (receiving_ && !receiving) {
    buffer()->reset();
    opusNext_.reset();
  }
  receiving_ = receiving;
}

// Replaces source_ outright, so a caller with an earlier source must first add its loss to
// lostBefore_. received starts at 0 and the caller counts the packet. The Opus decoder is reset
// because its state belongs to the earlier stream.
void AudioReceiveStream::startSource(uint32_t ssrc, uint16_t seq, int64_t nowUs) {
  Source s;
  s.ssrc = ssrc;
  s.baseSeq = seq;
  s.maxSeq = seq;
  // 65537 cannot equal a 16-bit number, so no jump is pending.
  s.badSeq = kSeqMod + 1;
  s.lastHeardUs = nowUs;
  source_ = s;
  buffer()->reset();
  opusNext_.reset();
  opus_.reset();
  events_ = {};
}

// RFC 3550 A.1, without probation: the first packet of a source is taken.
bool AudioReceiveStream::updateSequence(uint16_t seq) {
  Source& s = *source_;
  const uint16_t delta = static_cast<uint16_t>(seq - s.maxSeq);
  if (delta < kMaxDropout) {
    // Forward yet numerically smaller means the counter wrapped: from 65535 to 2 the distance is
    // 3, cycles goes from 0 to 65536 and the extended maximum becomes 65538.
    if (seq < s.maxSeq) s.cycles += kSeqMod;
    s.maxSeq = seq;
  } else if (delta <= kSeqMod - kMaxMisorder) {
    // A big jump: believed only when the next packet follows it.
    if (seq != s.badSeq) {
      // The mask covers the wrap: after a jump to 65535 the number awaited is 0.
      s.badSeq = (seq + 1u) & (kSeqMod - 1);
      return false;
    }
    // Two consecutive numbers confirm the jump, so counting begins afresh at this packet with the
    // earlier loss banked. Timestamps may have jumped too, hence the reset of both timing
    // references.
    lostBefore_ += static_cast<int64_t>(s.expected()) - static_cast<int64_t>(s.received);
    s.baseSeq = seq;
    s.maxSeq = seq;
    s.cycles = 0;
    s.badSeq = kSeqMod + 1;
    s.received = 0;
    s.expectedPrior = 0;
    s.receivedPrior = 0;
    s.lastTimestamp.reset();
    s.lastTransit.reset();
  }
  // Else a duplicate or a reordered packet: counted, the buffer sorts it out.
  ++s.received;
  return true;
}

int64_t AudioReceiveStream::unwrap(uint32_t timestamp) {
  auto& last = source_->lastTimestamp;
  // The signed 32-bit difference picks the nearest value in either direction: after 4294967290, a
  // timestamp of 4 is 10 ahead and becomes 4294967300.
  const int64_t value =
      last ? *last + static_cast<int32_t>(timestamp - static_cast<uint32_t>(*last)) : int64_t{timestamp};
  // A late packet does not pull the reference back.
  if (!last || value > *last) last = value;
  return value;
}

AudioReceiveStream::Result AudioReceiveStream::onRtp(std::span<const uint8_t> bytes, int64_t nowUs) {
  Result result;
  std::lock_guard lock(mutex_);
  if (!receiving_) return result;
  rtp::RtpPacket packet;
  if (rtp::RtpPacket::parse(bytes, packet) != rtp::PacketError::kNone) {
    ++stats_.drops.malformed;
    return result;
  }
  // Type and size are checked before the source is touched, so a packet rejected here can neither
  // claim the SSRC nor move the sequence state.
  const auto type = config_.payloadTypes.find(packet.payloadType);
  if (type == config_.payloadTypes.end()) {
    ++stats_.drops.unknownPayloadType;
    return result;
  }
  const PayloadKind kind = type->second;
  const bool event = kind == PayloadKind::kTelephoneEvent;
  if ((event && packet.payload.size() < rtp::TelephoneEvent::kSize) ||
      (!event && (packet.payload.empty() || packet.payload.size() > kMaxPayload))) {
    ++stats_.drops.malformed;
    return result;
  }
  // An Opus payload whose framing does not add up never reaches the decoder.
  if (kind == PayloadKind::kOpus && OpusFrameDecoder::packetSamples(packet.payload) < 0) {
    ++stats_.drops.undecodable;
    return result;
  }

  if (!source_) {
    if (config_.remoteSsrc && packet.ssrc != *config_.remoteSsrc) {
      ++stats_.drops.wrongSsrc;
      return result;
    }
    startSource(packet.ssrc, packet.sequenceNumber, nowUs);
    // A source's first packet skips updateSequence(), so it is counted here.
    ++source_->received;
  } else if (packet.ssrc != source_->ssrc) {
    // Another source is taken only when the far end announced none and the
    // current one went quiet, as when a peer restarts its sender.
    if (config_.remoteSsrc || nowUs - source_->lastHeardUs < kSsrcTimeoutUs) {
      ++stats_.drops.wrongSsrc;
      return result;
    }
    lostBefore_ += static_cast<int64_t>(source_->expected()) - static_cast<int64_t>(source_->received);
    startSource(packet.ssrc, packet.sequenceNumber, nowUs);
    ++source_->received;
  } else if (!updateSequence(packet.sequenceNumber)) {
    ++stats_.drops.badSequence;
    return result;
  }
  // Packets of another SSRC return before this point, so they cannot keep a quiet source from
  // timing out.
  source_->lastHeardUs = nowUs;
  ++stats_.packetsReceived;
  stats_.bytesReceived += packet.payload.size();
  stats_.headerBytesReceived += bytes.size() - packet.payload.size();
  result.accepted = true;
  result.firstPacket = !firstSeen_;
  firstSeen_ = true;

  // Events leave before the jitter step: the packets of one event repeat its start timestamp,
  // which would look like growing delay.
  if (event) {
    const auto code = events_.onPacket(packet.timestamp, packet.payload);
    if (code && *code <= kMaxTelephoneEvent) {
      result.telephoneEvent = code;
      ++stats_.telephoneEventsReceived;
    }
    return result;
  }

  // In the buffer's units: G.711 timestamps count 8 kHz samples.
  const int64_t scale = kind == PayloadKind::kOpus ? 1 : rate_ / kClockRate;
  const int64_t timestamp = unwrap(packet.timestamp) * scale;
  // RFC 3550 A.8, in timestamp units.
  const int64_t arrival = nowUs * rate_ / 1'000'000;
  // The two clocks share no origin, so a single transit value means nothing; only its change
  // between packets does.
  const int64_t transit = arrival - timestamp;
  if (source_->lastTransit) {
    const double d = static_cast<double>(std::llabs(transit - *source_->lastTransit));
    // Moves a sixteenth of the way to the new deviation: from 0, a deviation of 80 gives 5, and a
    // following 0 gives 4.6875.
    source_->jitter += (d - source_->jitter) / 16.0;
  }
  source_->lastTransit = transit;
  buffer()->setJitter(source_->jitter);

  const bool decoded = kind == PayloadKind::kOpus ? decodeOpusLocked(packet.payload, timestamp, nowUs)
                                                  : decodeG711Locked(kind, packet.payload, timestamp, nowUs);
  // The packet still counts as received and accepted.
  if (!decoded) ++stats_.drops.undecodable;
  return result;
}

bool AudioReceiveStream::decodeG711Locked(PayloadKind kind, std::span<const uint8_t> payload, int64_t timestamp,
                                          int64_t nowUs) {
  // G.711 carries one sample per byte, so a 160-byte payload gives 160 samples, or 960 after
  // upsampling to 48 kHz.
  decoded_.resize(payload.size());
  rtp::G711::decode(kind == PayloadKind::kPcma, payload, decoded_.data());
  std::span<const int16_t> samples = decoded_;
  if (rate_ != kClockRate) {
    upsampled_.resize(decoded_.size() * static_cast<std::size_t>(rate_ / kClockRate));
    samples = std::span<const int16_t>(upsampled_.data(), g711Up_.process(decoded_, upsampled_));
  }
  if (buffer()->insert(timestamp, samples, nowUs) != JitterBuffer::Insert::kStored) ++stats_.packetsDiscarded;
  // A refused insert was counted as a discard above and is not a decoding failure.
  return true;
}

bool AudioReceiveStream::decodeOpusLocked(std::span<const uint8_t> payload, int64_t timestamp, int64_t nowUs) {
  // The decoder's state runs forwards only: a packet behind what it has
  // already produced (played or concealed) is of no use any more.
  if (opusNext_ && timestamp < *opusNext_) {
    ++stats_.packetsDiscarded;
    return true;
  }
  decoded_.resize(OpusFrameDecoder::kMaxFrameSamples);
  if (opusNext_ && timestamp > *opusNext_) {
    const int64_t gap = timestamp - *opusNext_;
    // Up to 120 ms in 20 ms steps: concealment first, the last step from
    // this packet's FEC data. A longer gap is a new talkspurt, not a loss.
    constexpr int kStep = OpusFrameDecoder::kClockRate / 50;
    // The gap must also be a multiple of 2.5 ms, the shortest Opus frame. With 10000 expected and
    // 12880 received, the gap of 2880 is concealed at 10000 and 10960, and the last 960 samples at
    // 11920 come from recover().
    if (gap <= OpusFrameDecoder::kMaxFrameSamples && gap % (OpusFrameDecoder::kClockRate / 400) == 0) {
      int64_t at = *opusNext_;
      while (timestamp - at > kStep) {
        const int n = opus_.conceal(kStep, decoded_);
        if (n <= 0) break;
        buffer()->insert(at, std::span<const int16_t>(decoded_.data(), static_cast<std::size_t>(n)), nowUs);
        stats_.decoderConcealedSamples += static_cast<uint64_t>(n);
        at += n;
      }
      if (timestamp > at) {
        // Has to precede decode() below: the FEC data describes audio before this packet, and the
        // decoder cannot step back.
        const int n = opus_.recover(payload, static_cast<int>(timestamp - at), decoded_);
        if (n > 0) {
          buffer()->insert(at, std::span<const int16_t>(decoded_.data(), static_cast<std::size_t>(n)), nowUs);
          stats_.decoderConcealedSamples += static_cast<uint64_t>(n);
        }
      }
    }
  }
  const int n = opus_.decode(payload, decoded_);
  if (n <= 0) return false;
  // A 960-sample packet at 9600 makes 10560 the next expected timestamp; a packet that fails to
  // decode leaves the expectation alone.
  opusNext_ = timestamp + n;
  if (buffer()->insert(timestamp, std::span<const int16_t>(decoded_.data(), static_cast<std::size_t>(n)), nowUs) !=
      JitterBuffer::Insert::kStored) {
    ++stats_.packetsDiscarded;
  }
  return true;
}

void AudioReceiveStream::pull(std::span<int16_t> frame, int64_t nowUs) {
  std::lock_guard lock(mutex_);
  // A 480-sample frame needs 80 samples from an 8 kHz buffer and 480 from a 48 kHz one.
  const std::size_t codecSamples = frame.size() * static_cast<std::size_t>(rate_) / kOutRate;
  codecFrame_.resize(codecSamples);
  const auto pulled = buffer()->pull(codecFrame_, nowUs);
  if (!pulled.playing) {
    // A buffer that is not playing is not assumed silent: one nonzero sample restarts the count.
    const bool quiet = std::all_of(codecFrame_.begin(), codecFrame_.end(), [](int16_t s) { return s == 0; });
    quietPulls_ = quiet ? quietPulls_ + 1 : 0;
    // A few silent pulls let the resampler ring out; then it rests.
    if (quietPulls_ > 2 && !resamplerIdle_) {
      resamplerIdle_ = true;
      up_.reset();
    }
  } else {
    quietPulls_ = 0;
    resamplerIdle_ = false;
  }
  if (resamplerIdle_) {
    std::fill(frame.begin(), frame.end(), int16_t{0});
    return;
  }
  std::size_t got = 0;
  if (rate_ == kOutRate) {
    got = std::min(codecFrame_.size(), frame.size());
    std::copy_n(codecFrame_.begin(), got, frame.begin());
  } else {
    got = up_.process(codecFrame_, frame);
  }
  // The resampler may return fewer samples than the frame holds; the rest must not keep the
  // caller's old contents.
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(got), frame.end(), int16_t{0});
  if (!pulled.playing) return;
  // Converts buffer samples to 48 kHz ones, so 80 pulled at 8 kHz count as 480 and compare
  // directly with totalSamplesReceived.
  const uint64_t kScale = static_cast<uint64_t>(kOutRate / rate_);
  stats_.totalSamplesReceived += frame.size();
  stats_.totalSamplesDuration += static_cast<double>(frame.size()) / kOutRate;
  stats_.concealedSamples += pulled.concealed * kScale;
  stats_.jitterBufferEmittedCount += pulled.real * kScale;
  // Scaled like the emitted count, so dividing this by that count gives the average wait in
  // seconds.
  stats_.jitterBufferDelay += static_cast<double>(pulled.waitedUsTimesSamples) * kScale / 1e6;
}

InboundRtpStats AudioReceiveStream::stats() const {
  std::lock_guard lock(mutex_);
  InboundRtpStats out = stats_;
  out.packetsLost = lostBefore_;
  if (source_) {
    out.ssrc = source_->ssrc;
    // Timestamp units become seconds: 80 at 8 kHz is 0.01.
    out.jitter = source_->jitter / rate_;
    out.packetsLost += static_cast<int64_t>(source_->expected()) - static_cast<int64_t>(source_->received);
  }
  // This is the value of the last report block, in 256ths, so 64 reads as 0.25; it stays unset
  // until a block has been taken.
  if (lastFractionLost_) out.fractionLost = *lastFractionLost_ / 256.0;
  out.jitterBufferTargetDelay = static_cast<double>(bufferHolder_->targetDelay()) / rate_;
  return out;
}

// Not a plain getter: each successful call moves the interval marks, so a second consumer would
// split the loss figures between the two.
std::optional<rtp::ReportBlock> AudioReceiveStream::takeReportBlock() {
  std::lock_guard lock(mutex_);
  if (!source_ || source_->received == 0) return std::nullopt;
  Source& s = *source_;
  const uint64_t expected = s.expected();
  const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(s.received);
  const int64_t expectedInterval = static_cast<int64_t>(expected - s.expectedPrior);
  const int64_t receivedInterval = static_cast<int64_t>(s.received - s.receivedPrior);
  s.expectedPrior = expected;
  s.receivedPrior = s.received;
  const int64_t lostInterval = expectedInterval - receivedInterval;
  // With 100 expected and 75 received since the last block, 25 * 256 / 100 gives 64. Duplicates
  // can make the interval's loss negative, which is reported as 0.
  const uint8_t fraction =
      expectedInterval == 0 || lostInterval <= 0
          ? 0
          : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  lastFractionLost_ = fraction;
  rtp::ReportBlock block;
  block.ssrc = s.ssrc;
  block.fractionLost = fraction;
  // The wire field is a signed 24-bit number. It covers the current SSRC alone, so lostBefore_
  // stays out of it.
  block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7fffff));
  // The wrap count sits in the upper 16 bits and the highest sequence number in the lower.
  block.extendedHighestSequence = static_cast<uint32_t>(s.extendedMax());
  block.jitter = static_cast<uint32_t>(s.jitter);
  return block;
}

} // namespace libwebrtc::stream
