#include "vp8/Vp8FrameAssembler.h"

#include "vp8/Vp8Payload.h"

namespace libwebrtc::vp8 {

namespace {
// Timestamp a is before b, modulo 2^32.
bool timestampBefore(uint32_t a, uint32_t b) { return a != b && b - a < 0x80000000u; }
} // namespace

void Vp8FrameAssembler::dropCurrent() {
  if (!pieces_.empty()) ++framesDropped_;
  pieces_.clear();
  timestamp_.reset();
  bytes_ = 0;
  waitingForKey_ = true;
}

Vp8FrameAssembler::Result Vp8FrameAssembler::insert(uint16_t sequence, uint32_t timestamp, bool marker,
                                                    std::span<const uint8_t> payload) {
  Result r;
  const auto packet = Vp8Payload::parse(payload);
  if (!packet) {
    r.malformed = true;
    return r;
  }
  // A late packet of a frame already done or dropped.
  if (lastCompleteTimestamp_ && !timestampBefore(*lastCompleteTimestamp_, timestamp)) return r;
  if (timestamp_ && *timestamp_ != timestamp) {
    if (timestampBefore(timestamp, *timestamp_)) return r;  // older than the frame in hand
    // A newer frame starts while this one is incomplete.
    dropCurrent();
    r.needKeyFrame = true;
  }
  if (pieces_.count(sequence)) return r;  // duplicate
  if (pieces_.size() >= kMaxPackets || bytes_ + packet->data.size() > kMaxFrameBytes) {
    dropCurrent();
    r.needKeyFrame = true;
    return r;
  }
  timestamp_ = timestamp;
  bytes_ += packet->data.size();
  pieces_[sequence] = Piece{packet->startsFrame(), packet->startsKeyFrame(), marker,
                            std::vector<uint8_t>(packet->data.begin(), packet->data.end())};

  bool lostBefore = false;
  r.frame = tryComplete(lostBefore);
  if (!r.frame) return r;
  if (r.frame->key) {
    waitingForKey_ = false;
  } else if (lostBefore || waitingForKey_) {
    ++framesDropped_;
    waitingForKey_ = true;
    r.frame.reset();
  }
  if (waitingForKey_) r.needKeyFrame = true;
  return r;
}

std::optional<AssembledFrame> Vp8FrameAssembler::tryComplete(bool& lostBefore) {
  // The start packet is the one with S whose predecessor is not ours; the
  // map's order breaks at the 16-bit wrap, so walk from the start instead.
  const Piece* start = nullptr;
  uint16_t startSeq = 0;
  for (const auto& [seq, piece] : pieces_) {
    if (piece.start) {
      start = &piece;
      startSeq = seq;
      break;
    }
  }
  if (!start) return std::nullopt;
  std::size_t total = 0;
  uint16_t seq = startSeq;
  for (std::size_t n = 0; n < pieces_.size(); ++n, ++seq) {
    auto it = pieces_.find(seq);
    if (it == pieces_.end()) return std::nullopt;
    total += it->second.data.size();
    if (!it->second.marker) continue;
    if (n + 1 != pieces_.size()) return std::nullopt;  // stray packets of this timestamp
    AssembledFrame frame;
    frame.key = start->key;
    frame.timestamp = *timestamp_;
    frame.data.reserve(total);
    uint16_t s = startSeq;
    for (std::size_t k = 0; k <= n; ++k, ++s) {
      const auto& d = pieces_[s].data;
      frame.data.insert(frame.data.end(), d.begin(), d.end());
    }
    lostBefore = lastCompleteSequence_ && static_cast<uint16_t>(*lastCompleteSequence_ + 1) != startSeq;
    lastCompleteSequence_ = seq;
    lastCompleteTimestamp_ = frame.timestamp;
    pieces_.clear();
    timestamp_.reset();
    bytes_ = 0;
    return frame;
  }
  return std::nullopt;
}

} // namespace libwebrtc::vp8
