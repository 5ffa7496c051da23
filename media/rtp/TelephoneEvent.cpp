/*
 * Packs one telephone event into four octets and back, high octet of the duration first, and maps
 * keypad characters to event codes.
 */
#include "rtp/TelephoneEvent.h"

#include "rtp/ByteIo.h"

namespace libwebrtc::rtp {

std::optional<TelephoneEvent> TelephoneEvent::parse(std::span<const uint8_t> data) {
  if (data.size() < kSize) return std::nullopt;
  TelephoneEvent e;
  e.event = data[0];
  e.end = (data[1] & 0x80) != 0;
  e.volume = data[1] & 0x3F;  // the reserved bit is ignored
  e.duration = ByteIo::read16(data.data() + 2);
  return e;
}

std::array<uint8_t, TelephoneEvent::kSize> TelephoneEvent::serialize() const {
  // The mask keeps a volume above 63 from spilling into the reserved and end bits; 70 would go out
  // as 6.
  return {event, static_cast<uint8_t>((end ? 0x80 : 0) | (volume & 0x3F)),
          static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration)};
}

std::optional<uint8_t> TelephoneEvent::codeOf(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
  if (digit == '*') return 10;
  if (digit == '#') return 11;
  // Letters follow the two symbols, so 'A' gives 12 and 'D' gives 12 + 3 = 15.
  if (digit >= 'A' && digit <= 'D') return static_cast<uint8_t>(12 + digit - 'A');
  if (digit >= 'a' && digit <= 'd') return static_cast<uint8_t>(12 + digit - 'a');
  return std::nullopt;
}

} // namespace libwebrtc::rtp
