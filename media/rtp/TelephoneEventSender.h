// Plans the RFC 4733 packets for a string of tones: per digit a start packet,
// a continuation every 50 ms and three end packets, all with the timestamp of
// the digit's start. The RTP sender maps the times to its clock and sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rtc_types.h"
#include "rtp/TelephoneEvent.h"

namespace libwebrtc::rtp {

class ORVANE_MEDIA_API TelephoneEventSender {
 public:
  static constexpr int kClockRate = 8000;
  static constexpr int kSamplesPerMs = kClockRate / 1000;
  static constexpr int kIntervalMs = 50;
  static constexpr int kEndPackets = 3;
  static constexpr int kEndSpacingMs = 20;
  static constexpr int kPauseMs = 2000;  // for ","
  static constexpr int kMinDurationMs = 40;
  static constexpr int kMaxDurationMs = 8000;  // the 16-bit duration at 8 kHz
  static constexpr int kMinGapMs = 50;
  static constexpr uint8_t kVolume = 10;

  struct Packet {
    uint32_t sendAtMs = 0;     // from the start of the string
    uint32_t eventStartMs = 0; // gives the RTP timestamp of every packet of the digit
    bool marker = false;       // the first packet of a digit
    TelephoneEvent payload;

    bool operator==(const Packet&) const = default;
  };

  // Empty when `tones` holds a character that is no digit and no ",".
  // The duration and gap are clamped to what the payload and the end
  // packets allow.
  static std::optional<std::vector<Packet>> schedule(std::string_view tones, int durationMs,
                                                     int gapMs);
};

} // namespace libwebrtc::rtp
