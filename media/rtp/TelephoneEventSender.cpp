/*
 * Turns a tone string into a flat list of timed packets without sending anything. `now` is the
 * start of the current digit and moves on by duration plus gap, or by the pause for a comma.
 */
#include "rtp/TelephoneEventSender.h"

#include <algorithm>

namespace libwebrtc::rtp {

std::optional<std::vector<TelephoneEventSender::Packet>> TelephoneEventSender::schedule(
    std::string_view tones, int durationMs, int gapMs) {
  // At the upper limit 8000 ms * 8 samples gives 64000, which still fits the 16-bit duration
  // field.
  const uint32_t duration = static_cast<uint32_t>(std::clamp(durationMs, kMinDurationMs, kMaxDurationMs));
  // The end packets go out in the gap, so it holds them all.
  static_assert(kMinGapMs > (kEndPackets - 1) * kEndSpacingMs);
  const uint32_t gap = static_cast<uint32_t>(std::max(gapMs, kMinGapMs));

  std::vector<Packet> packets;
  uint32_t now = 0;
  for (char c : tones) {
    if (c == ',') {
      now += kPauseMs;
      continue;
    }
    const auto code = TelephoneEvent::codeOf(c);
    // One unknown character discards the whole plan, including digits already planned.
    if (!code) return std::nullopt;
    TelephoneEvent e{*code, false, kVolume, 0};
    // A 120 ms digit gets packets at 0, 50 and 100 ms with durations 0, 400 and 800, then end
    // packets at 120, 140 and 160 ms, each with 960.
    for (uint32_t t = 0; t < duration; t += kIntervalMs) {
      e.duration = static_cast<uint16_t>(t * kSamplesPerMs);
      packets.push_back({now + t, now, t == 0, e});
    }
    e.end = true;
    e.duration = static_cast<uint16_t>(duration * kSamplesPerMs);
    for (int i = 0; i < kEndPackets; ++i)
      packets.push_back({now + duration + static_cast<uint32_t>(i * kEndSpacingMs), now, false, e});
    now += duration + gap;
  }
  return packets;
}

} // namespace libwebrtc::rtp
