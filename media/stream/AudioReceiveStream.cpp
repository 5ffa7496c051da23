#include "stream/AudioReceiveStream.h"

#include <algorithm>
#include <cstdlib>

#include "rtp/G711.h"
#include "rtp/RtpPacket.h"
#include "rtp/TelephoneEvent.h"

namespace libwebrtc::stream {
namespace {
constexpr int kOutRate = 48000;
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
constexpr uint32_t kSeqMod = 1u << 16;
// Longer payloads than this (240 ms of G.711) are no sane audio packet.
constexpr std::size_t kMaxPayload = 1920;
constexpr int kMaxTelephoneEvent = 15;
} // namespace

AudioReceiveStream::AudioReceiveStream(const JitterBuffer::Config& jitter) : buffer_(jitter) {
  decoded_.reserve(kMaxPayload);
}

void AudioReceiveStream::configure(const AudioReceiveConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
  if (source_ && config_.remoteSsrc && *config_.remoteSsrc != source_->ssrc) {
    lostBefore_ += static_cast<int64_t>(source_->expected()) - static_cast<int64_t>(source_->received);
    source_.reset();
    buffer_.reset();
  }
}

void AudioReceiveStream::setReceiving(bool receiving) {
  std::lock_guard lock(mutex_);
  if (receiving_ && !receiving) buffer_.reset();
  receiving_ = receiving;
}

void AudioReceiveStream::startSource(uint32_t ssrc, uint16_t seq, int64_t nowUs) {
  Source s;
  s.ssrc = ssrc;
  s.baseSeq = seq;
  s.maxSeq = seq;
  s.badSeq = kSeqMod + 1;
  s.lastHeardUs = nowUs;
  source_ = s;
  buffer_.reset();
  events_ = {};
}

// RFC 3550 A.1, without probation: the first packet of a source is taken.
bool AudioReceiveStream::updateSequence(uint16_t seq) {
  Source& s = *source_;
  const uint16_t delta = static_cast<uint16_t>(seq - s.maxSeq);
  if (delta < kMaxDropout) {
    if (seq < s.maxSeq) s.cycles += kSeqMod;
    s.maxSeq = seq;
  } else if (delta <= kSeqMod - kMaxMisorder) {
    // A big jump: believed only when the next packet follows it.
    if (seq != s.badSeq) {
      s.badSeq = (seq + 1u) & (kSeqMod - 1);
      return false;
    }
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
  const int64_t value =
      last ? *last + static_cast<int32_t>(timestamp - static_cast<uint32_t>(*last)) : int64_t{timestamp};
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

  if (!source_) {
    if (config_.remoteSsrc && packet.ssrc != *config_.remoteSsrc) {
      ++stats_.drops.wrongSsrc;
      return result;
    }
    startSource(packet.ssrc, packet.sequenceNumber, nowUs);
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
  source_->lastHeardUs = nowUs;
  ++stats_.packetsReceived;
  stats_.bytesReceived += packet.payload.size();
  stats_.headerBytesReceived += bytes.size() - packet.payload.size();
  result.accepted = true;
  result.firstPacket = !firstSeen_;
  firstSeen_ = true;

  if (event) {
    const auto code = events_.onPacket(packet.timestamp, packet.payload);
    if (code && *code <= kMaxTelephoneEvent) {
      result.telephoneEvent = code;
      ++stats_.telephoneEventsReceived;
    }
    return result;
  }

  const int64_t timestamp = unwrap(packet.timestamp);
  // RFC 3550 A.8, in timestamp units.
  const int64_t arrival = nowUs * kClockRate / 1'000'000;
  const int64_t transit = arrival - timestamp;
  if (source_->lastTransit) {
    const double d = static_cast<double>(std::llabs(transit - *source_->lastTransit));
    source_->jitter += (d - source_->jitter) / 16.0;
  }
  source_->lastTransit = transit;
  buffer_.setJitter(source_->jitter);

  decoded_.resize(packet.payload.size());
  rtp::G711::decode(kind == PayloadKind::kPcma, packet.payload, decoded_.data());
  if (buffer_.insert(timestamp, decoded_, nowUs) != JitterBuffer::Insert::kStored) ++stats_.packetsDiscarded;
  return result;
}

void AudioReceiveStream::pull(std::span<int16_t> frame, int64_t nowUs) {
  std::lock_guard lock(mutex_);
  const std::size_t codecSamples = frame.size() * kClockRate / kOutRate;
  codecFrame_.resize(codecSamples);
  const auto pulled = buffer_.pull(codecFrame_, nowUs);
  if (!pulled.playing) {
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
  const std::size_t got = up_.process(codecFrame_, frame);
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(got), frame.end(), int16_t{0});
  if (!pulled.playing) return;
  constexpr uint64_t kScale = kOutRate / kClockRate;
  stats_.totalSamplesReceived += frame.size();
  stats_.totalSamplesDuration += static_cast<double>(frame.size()) / kOutRate;
  stats_.concealedSamples += pulled.concealed * kScale;
  stats_.jitterBufferEmittedCount += pulled.real * kScale;
  stats_.jitterBufferDelay += static_cast<double>(pulled.waitedUsTimesSamples) * kScale / 1e6;
}

InboundRtpStats AudioReceiveStream::stats() const {
  std::lock_guard lock(mutex_);
  InboundRtpStats out = stats_;
  out.packetsLost = lostBefore_;
  if (source_) {
    out.ssrc = source_->ssrc;
    out.jitter = source_->jitter / kClockRate;
    out.packetsLost += static_cast<int64_t>(source_->expected()) - static_cast<int64_t>(source_->received);
  }
  if (lastFractionLost_) out.fractionLost = *lastFractionLost_ / 256.0;
  out.jitterBufferTargetDelay = static_cast<double>(buffer_.targetDelay()) / kClockRate;
  return out;
}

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
  const uint8_t fraction =
      expectedInterval == 0 || lostInterval <= 0
          ? 0
          : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  lastFractionLost_ = fraction;
  rtp::ReportBlock block;
  block.ssrc = s.ssrc;
  block.fractionLost = fraction;
  block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7fffff));
  block.extendedHighestSequence = static_cast<uint32_t>(s.extendedMax());
  block.jitter = static_cast<uint32_t>(s.jitter);
  return block;
}

} // namespace libwebrtc::stream
