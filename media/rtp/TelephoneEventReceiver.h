// Reports each received RFC 4733 event once. An event is known by its RTP
// timestamp, so continuation and repeated end packets are not new events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rtc_types.h"

namespace libwebrtc::rtp {

class ORVANE_MEDIA_API TelephoneEventReceiver {
 public:
  // The event code when this packet starts an event not seen before; empty
  // for packets of known events and for payloads too short to read.
  std::optional<uint8_t> onPacket(uint32_t rtpTimestamp, std::span<const uint8_t> payload);

 private:
  // A few recent timestamps, so a late packet of an earlier digit that
  // arrives after the next one started is not reported again.
  static constexpr std::size_t kRemembered = 8;
  std::array<uint32_t, kRemembered> seen_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

} // namespace libwebrtc::rtp
