#include "stream/JitterBuffer.h"

#include <algorithm>
#include <cstdlib>

namespace libwebrtc::stream {
namespace {
// Concealment repeats this much of the last audio...
constexpr int kHistoryMs = 10;
// ...fading it to nothing over this long.
constexpr int kFadeMs = 40;
// A packet this far ahead of the playout point means the far end jumped
// (a new talkspurt after hold, a restarted sender): start over from it.
constexpr int kJumpMs = 2000;
// So many late packets in a row mean the same, backwards.
constexpr int kLateRunToRestart = 25;
// The buffer is trimmed by one pull when it stays this many pulls over target.
constexpr int kOverfullPulls = 10;
// Silence for this long while playing ends playout; the next packet rebuffers.
constexpr int kUnderrunMsToStop = 200;
} // namespace

JitterBuffer::JitterBuffer(const Config& config)
    : config_(config), target_(int64_t{config.minDelayMs} * config.clockRate / 1000) {}

void JitterBuffer::reset() {
  for (auto& [ts, packet] : packets_) spare_.push_back(std::move(packet.samples));
  packets_.clear();
  playing_ = false;
  underruns_ = 0;
  overfull_ = 0;
  lateRun_ = 0;
}

int64_t JitterBuffer::lastEnd() const {
  const auto& last = *packets_.rbegin();
  return last.first + static_cast<int64_t>(last.second.samples.size());
}

int64_t JitterBuffer::buffered() const {
  if (packets_.empty()) return 0;
  return std::max<int64_t>(0, lastEnd() - (playing_ ? playTs_ : packets_.begin()->first));
}

void JitterBuffer::setJitter(double jitter) {
  const int64_t rate = config_.clockRate;
  const int64_t packet = maxPacket_ > 0 ? maxPacket_ : rate / 50;
  const int64_t wanted = packet + static_cast<int64_t>(3 * jitter);
  target_ = std::clamp(wanted, int64_t{config_.minDelayMs} * rate / 1000, int64_t{config_.maxDelayMs} * rate / 1000);
}

JitterBuffer::Insert JitterBuffer::insert(int64_t timestamp, std::span<const int16_t> samples, int64_t arrivalUs) {
  const auto size = static_cast<int64_t>(samples.size());
  if (playing_ && timestamp + size <= playTs_) {
    if (++lateRun_ < kLateRunToRestart) return Insert::kLate;
    reset();
  } else if (playing_ && timestamp - playTs_ > int64_t{kJumpMs} * config_.clockRate / 1000) {
    reset();
  } else if (!playing_ && !packets_.empty() &&
             std::abs(timestamp - lastEnd()) > int64_t{kJumpMs} * config_.clockRate / 1000) {
    reset();  // what waited belongs to an older timeline
  }
  lateRun_ = 0;
  if (packets_.contains(timestamp)) return Insert::kDuplicate;
  if (packets_.size() >= config_.maxPackets) {
    spare_.push_back(std::move(packets_.begin()->second.samples));
    packets_.erase(packets_.begin());
  }
  Packet packet;
  if (!spare_.empty()) {
    packet.samples = std::move(spare_.back());
    spare_.pop_back();
  }
  packet.samples.assign(samples.begin(), samples.end());
  packet.arrivalUs = arrivalUs;
  packets_.emplace(timestamp, std::move(packet));
  maxPacket_ = std::max(maxPacket_, size);
  return Insert::kStored;
}

void JitterBuffer::conceal(std::span<int16_t> out) {
  const std::size_t fade = static_cast<std::size_t>(kFadeMs * config_.clockRate / 1000);
  for (auto& sample : out) {
    if (history_.empty() || concealedRun_ >= fade) {
      sample = 0;
    } else {
      const double gain = 1.0 - static_cast<double>(concealedRun_) / static_cast<double>(fade);
      sample = static_cast<int16_t>(history_[historyPos_] * gain);
      historyPos_ = (historyPos_ + 1) % history_.size();
    }
    ++concealedRun_;
  }
}

void JitterBuffer::dropPassed() {
  while (!packets_.empty()) {
    auto first = packets_.begin();
    if (first->first + static_cast<int64_t>(first->second.samples.size()) > playTs_) break;
    spare_.push_back(std::move(first->second.samples));
    packets_.erase(first);
  }
}

JitterBuffer::Pulled JitterBuffer::pull(std::span<int16_t> out, int64_t nowUs) {
  Pulled result;
  const auto n = static_cast<int64_t>(out.size());
  if (!playing_) {
    if (!packets_.empty() && lastEnd() - packets_.begin()->first >= target_) {
      playing_ = true;
      playTs_ = packets_.begin()->first;
      underruns_ = 0;
      overfull_ = 0;
    } else {
      conceal(out);  // lets the end of the last audio fade out
      return result;
    }
  }
  result.playing = true;
  dropPassed();

  const auto covering = [&](int64_t pos) {
    auto it = packets_.upper_bound(pos);
    if (it == packets_.begin()) return packets_.end();
    --it;
    return pos < it->first + static_cast<int64_t>(it->second.samples.size()) ? it : packets_.end();
  };
  // Missing audio with less than the target of audio queued behind it:
  // wait for it, making the delay longer, rather than give it up.
  if (covering(playTs_) == packets_.end()) {
    auto next = packets_.upper_bound(playTs_);
    const int64_t queuedBehind = next == packets_.end() ? 0 : lastEnd() - next->first;
    if (queuedBehind < target_) {
      conceal(out);
      result.concealed = out.size();
      ++underruns_;
      // Nothing at all arrives: the far end stopped; rebuffer when it resumes.
      if (next == packets_.end() && underruns_ * n >= int64_t{kUnderrunMsToStop} * config_.clockRate / 1000) {
        reset();
      }
      return result;
    }
    // Given up: the time spent waiting already stood in for part of the
    // hole, so skip that part and the delay shrinks back.
    playTs_ += std::min<int64_t>(next->first - playTs_, underruns_ * n);
  }
  underruns_ = 0;

  int64_t pos = playTs_;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t want = out.size() - filled;
    auto it = covering(pos);
    if (it != packets_.end()) {
      const auto& samples = it->second.samples;
      const std::size_t offset = static_cast<std::size_t>(pos - it->first);
      const std::size_t take = std::min(want, samples.size() - offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), take, out.begin() + static_cast<std::ptrdiff_t>(filled));
      result.real += take;
      result.waitedUsTimesSamples += (nowUs - it->second.arrivalUs) * static_cast<int64_t>(take);
      concealedRun_ = 0;
      historyPos_ = 0;
      filled += take;
      pos += static_cast<int64_t>(take);
      continue;
    }
    // A hole: up to the next packet, or the end of the frame.
    auto next = packets_.upper_bound(pos);
    const std::size_t gap =
        next == packets_.end() ? want : std::min<std::size_t>(want, static_cast<std::size_t>(next->first - pos));
    conceal(out.subspan(filled, gap));
    result.concealed += gap;
    filled += gap;
    pos += static_cast<int64_t>(gap);
  }
  if (result.concealed == 0) {
    const std::size_t keep = std::min<std::size_t>(out.size(), kHistoryMs * config_.clockRate / 1000);
    history_.assign(out.end() - static_cast<std::ptrdiff_t>(keep), out.end());
  }
  playTs_ = pos;
  dropPassed();

  // Drift or a past jitter peak leaves more queued than needed: drop a pull's
  // worth once it has stayed too full for a while.
  if (buffered() > target_ + maxPacket_ + n) {
    if (++overfull_ >= kOverfullPulls) {
      playTs_ += n;
      overfull_ = 0;
      dropPassed();
    }
  } else {
    overfull_ = 0;
  }
  return result;
}

} // namespace libwebrtc::stream
