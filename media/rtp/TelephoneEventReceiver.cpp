/*
 * Filters event packets through a small ring of RTP timestamps, so only the first readable packet
 * with a given remembered timestamp yields a code.
 */
#include "rtp/TelephoneEventReceiver.h"

#include <algorithm>

#include "rtp/TelephoneEvent.h"

namespace libwebrtc::rtp {

std::optional<uint8_t> TelephoneEventReceiver::onPacket(uint32_t rtpTimestamp,
                                                        std::span<const uint8_t> payload) {
  const auto event = TelephoneEvent::parse(payload);
  if (!event) return std::nullopt;
  // Only filled entries are searched; the zeros of unused ones would otherwise match a genuine
  // timestamp of 0.
  const auto end = seen_.begin() + static_cast<std::ptrdiff_t>(count_);
  if (std::find(seen_.begin(), end, rtpTimestamp) != end) return std::nullopt;
  seen_[next_] = rtpTimestamp;
  // The ninth new timestamp overwrites the first.
  next_ = (next_ + 1) % kRemembered;
  count_ = std::min(count_ + 1, kRemembered);
  return event->event;
}

} // namespace libwebrtc::rtp
