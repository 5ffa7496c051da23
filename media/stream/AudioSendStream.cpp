/*
 * Cuts the call's outgoing audio into RTP packets, driven by onFrame() once per 10 ms tick. A
 * frame is resampled if needed, gathered until a packet is full, then encoded and queued; queued
 * DTMF runs take over the line while a digit sounds. Settings, the digit queue and the counters
 * share one mutex. Finished packets are collected under it and handed to the sink after it is
 * released, so a sink may call back into the stream.
 */
#include "stream/AudioSendStream.h"

#include <algorithm>

#include "rtp/G711.h"
#include "rtp/RtpPacket.h"

namespace libwebrtc::stream {
namespace {

constexpr int kTickMs = 10;
constexpr std::size_t kTickSamples = kTickMs * AudioSendStream::kClockRate / 1000;

// A nonzero seed gives the same numbers on each run.
std::mt19937_64 makeRandom(uint64_t seed) {
  if (seed != 0) return std::mt19937_64(seed);
  std::random_device device;
  return std::mt19937_64((uint64_t{device()} << 32) ^ device());
}

uint32_t drawSsrc(std::mt19937_64& random) {
  uint32_t ssrc = 0;
  while (ssrc == 0) ssrc = static_cast<uint32_t>(random());
  return ssrc;
}

} // namespace

// ssrc_ is const and read without the lock, so it is drawn here in the initializer.
AudioSendStream::AudioSendStream(PacketSink sink, uint64_t seed) : sink_(std::move(sink)), ssrc_([seed] {
  auto random = makeRandom(seed);
  return drawSsrc(random);
}()) {
  // The shifted seed keeps sequence and timestamp from repeating the SSRC's draw; 0 stays 0 and
  // asks the system again.
  auto random = makeRandom(seed == 0 ? 0 : seed + 1);
  sequence_ = static_cast<uint16_t>(random());
  timestamp_ = static_cast<uint32_t>(random());
  scratch_.resize(kTickSamples);
  pending_.reserve(kPacketSamples);
  stats_.targetBitrate = 64000;
}

bool AudioSendStream::configure(const AudioSendConfig& config) {
  // Both payload type checks run before any state changes. G.711 is limited to its static types 0
  // and 8.
  if (config.opus ? config.payloadType > 127 : config.payloadType != 0 && config.payloadType != 8) return false;
  if (config.telephoneEventPayloadType && *config.telephoneEventPayloadType > 127) return false;
  std::lock_guard lock(mutex_);
  if (config.opus && !opus_) {
    // The encoder becomes a member only once it is valid, and config_ is still untouched, so a
    // failure leaves the running setup in place. Once made, it is kept through later codec
    // changes.
    auto encoder = std::make_unique<OpusFrameEncoder>();
    if (!encoder->valid()) return false;
    opus_ = std::move(encoder);
    opusPacket_.resize(OpusFrameEncoder::kMaxPacket);
  }
  // A codec change mid-packet would mix two encodings in one payload.
  if (config.payloadType != config_.payloadType || config.opus != config_.opus) {
    pending_.clear();
    opusPcm_.clear();
    if (config.opus != config_.opus) {
      // The timestamp runs on at the new clock rate from where it stood.
      talkspurt_ = true;
    }
  }
  stats_.targetBitrate = config.opus ? OpusFrameEncoder::kBitrate : 64000;
  config_ = config;
  // onFrame() dereferences the telephone-event type for queued digits without checking it, so the
  // queue must be empty whenever that type is absent.
  if (!config_.telephoneEventPayloadType) dtmf_.clear();
  return true;
}

void AudioSendStream::setSending(bool sending) {
  std::lock_guard lock(mutex_);
  sending_ = sending;
}

void AudioSendStream::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void AudioSendStream::setMuted(bool muted) {
  std::lock_guard lock(mutex_);
  muted_ = muted;
}

bool AudioSendStream::canInsertDtmf() const {
  std::lock_guard lock(mutex_);
  return config_.telephoneEventPayloadType.has_value();
}

bool AudioSendStream::insertDtmf(std::string_view tones, int durationMs, int gapMs) {
  auto packets = rtp::TelephoneEventSender::schedule(tones, durationMs, gapMs);
  if (!packets) return false;
  DtmfRun run;
  run.packets = std::move(*packets);
  for (const auto& p : run.packets) {
    // A marker or a new start time opens the next digit's span; later packets of the digit extend
    // its end.
    if (p.marker || run.busy.empty() || run.busy.back().first != p.eventStartMs) {
      run.busy.emplace_back(p.eventStartMs, p.sendAtMs);
    }
    run.busy.back().second = p.sendAtMs;
  }
  std::lock_guard lock(mutex_);
  // Checked under the lock, because configure() may withdraw the type while the plan is being
  // built.
  if (!config_.telephoneEventPayloadType) return false;
  // An empty plan succeeds but is not queued, since onFrame() relies on a run having at least one
  // busy span.
  if (!run.packets.empty()) dtmf_.push_back(std::move(run));
  return true;
}

// Uses up one sequence number per packet, audio or digit, and wraps from 65535 to 0. It appends to
// out instead of calling the sink because the mutex is held here.
void AudioSendStream::packetLocked(bool marker, uint8_t payloadType, uint32_t timestamp,
                                   std::span<const uint8_t> payload, std::vector<std::vector<uint8_t>>& out) {
  rtp::RtpPacket packet;
  packet.marker = marker;
  packet.payloadType = payloadType;
  packet.sequenceNumber = sequence_++;
  packet.timestamp = timestamp;
  packet.ssrc = ssrc_;
  packet.payload.assign(payload.begin(), payload.end());
  out.push_back(packet.serialize());
  ++stats_.packetsSent;
  stats_.bytesSent += payload.size();
  stats_.headerBytesSent += rtp::RtpPacket::kFixedHeaderSize;
  octetCount_ += static_cast<uint32_t>(payload.size());
  stats_.ssrc = ssrc_;
}

void AudioSendStream::onFrame(std::span<const int16_t> frame) {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(mutex_);
    // Opus takes the mixer's samples as they are; G.711 needs 8 kHz.
    const std::size_t got = config_.opus ? frame.size() : down_.process(frame, scratch_);
    const uint32_t frameTimestamp = timestamp_;
    // Advances in every state, by 80 for a G.711 frame or 480 for an Opus one.
    timestamp_ += static_cast<uint32_t>(got);
    const uint64_t tick = ticks_++;
    const bool live = sending_ && enabled_;
    if (!live) {
      // Nothing leaves; the timestamp keeps running with the clock so the far
      // end sees the pause, and the next packet marks a new talkspurt.
      pending_.clear();
      opusPcm_.clear();
      talkspurt_ = true;
      // Digits still queued are discarded, not held for when sending resumes.
      dtmf_.clear();
    }

    // Digits start on a packet boundary so no audio packet is cut short.
    if (live && !dtmf_.empty() && dtmf_.front().startTick == 0 && dtmf_.front().next == 0 && pending_.empty() &&
        opusPcm_.empty()) {
      dtmf_.front().startTick = tick + 1;  // stored off by one: 0 means not started
      dtmf_.front().startTimestamp = frameTimestamp;
    }
    bool audioPaused = false;
    if (live && !dtmf_.empty() && dtmf_.front().startTick != 0) {
      DtmfRun& run = dtmf_.front();
      // Milliseconds since the run began, 0 on its first tick.
      const uint32_t elapsed = static_cast<uint32_t>(tick - (run.startTick - 1)) * kTickMs;
      // Sends what falls due before the next tick: at elapsed 40 that is up to 49 ms, plus
      // anything overdue.
      for (; run.next < run.packets.size() && run.packets[run.next].sendAtMs < elapsed + kTickMs; ++run.next) {
        const auto& p = run.packets[run.next];
        // The plan counts at 8 kHz; the event runs on the audio codec's clock.
        const uint32_t scale = static_cast<uint32_t>(clockRateLocked() / rtp::TelephoneEventSender::kClockRate);
        rtp::TelephoneEvent event = p.payload;
        // The duration field has 16 bits: 400 units become 2400 with Opus, while 12000 would
        // become 72000 and is held at 65535.
        event.duration = static_cast<uint16_t>(std::min<uint32_t>(0xffff, uint32_t{event.duration} * scale));
        const auto payload = event.serialize();
        // The digit's packets share its start time as timestamp; a digit planned at 100 ms lies
        // 800 units after the run's start with G.711 and 4800 with Opus.
        packetLocked(p.marker, *config_.telephoneEventPayloadType,
                     run.startTimestamp + p.eventStartMs * rtp::TelephoneEventSender::kSamplesPerMs * scale, payload,
                     out);
        if (p.marker) ++stats_.telephoneEventsSent;
      }
      // A span touching this tick silences the audio; in the gaps between digits audio flows
      // again.
      audioPaused = std::any_of(run.busy.begin(), run.busy.end(), [&](const auto& b) {
        return b.first < elapsed + kTickMs && b.second >= elapsed;
      });
      // Comes after the pause test, which still needs this run's spans. run is a dangling
      // reference once the front is popped.
      if (run.next == run.packets.size() && elapsed >= run.busy.back().second) dtmf_.pop_front();
    }
    if (audioPaused) {
      // Samples gathered in a gap that do not fill a packet are dropped, so no payload joins audio
      // from both sides of a digit.
      pending_.clear();
      opusPcm_.clear();
      talkspurt_ = true;
    } else if (live && config_.opus) {
      // A packet spans several ticks and must carry the timestamp of its first sample.
      if (opusPcm_.empty()) pendingTimestamp_ = frameTimestamp;
      if (muted_) opusPcm_.insert(opusPcm_.end(), got, int16_t{0});
      else opusPcm_.insert(opusPcm_.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(got));
      if (opusPcm_.size() >= static_cast<std::size_t>(OpusFrameEncoder::kFrameSamples)) {
        const std::size_t n = opus_->encode(
            std::span<const int16_t>(opusPcm_.data(), OpusFrameEncoder::kFrameSamples), opusPacket_);
        // If the encoder yields nothing, talkspurt_ stays set and the marker goes to the next
        // packet that does leave.
        if (n > 0) {
          packetLocked(talkspurt_, config_.payloadType, pendingTimestamp_,
                       std::span<const uint8_t>(opusPacket_.data(), n), out);
          talkspurt_ = false;
        }
        opusPcm_.clear();
      }
    } else if (live) {
      if (pending_.empty()) pendingTimestamp_ = frameTimestamp;
      const std::size_t at = pending_.size();
      pending_.resize(at + got);
      if (muted_) {
        // Muting after the resampler lets it keep following the live input.
        std::fill(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(got), int16_t{0});
      }
      rtp::G711::encode(config_.payloadType == 8, std::span<const int16_t>(scratch_.data(), got),
                        pending_.data() + at);
      // One byte per sample at 80 samples a tick fills the 160-byte packet on the second tick.
      if (pending_.size() >= kPacketSamples) {
        packetLocked(talkspurt_, config_.payloadType, pendingTimestamp_, pending_, out);
        talkspurt_ = false;
        pending_.clear();
      }
    }
  }
  for (const auto& bytes : out) sink_(bytes);
}

SenderState AudioSendStream::senderState() const {
  std::lock_guard lock(mutex_);
  // The packet count appears twice: cut to 32 bits for the report, and in full for telling whether
  // anything was sent. One lock keeps the fields consistent with each other.
  return {ssrc_, timestamp_, static_cast<uint32_t>(stats_.packetsSent), octetCount_, stats_.packetsSent};
}

OutboundRtpStats AudioSendStream::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

} // namespace libwebrtc::stream
