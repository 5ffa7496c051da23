// A compound RTCP packet (RFC 3550 section 6): sender and receiver reports
// with their report blocks and the SDES CNAME. Other packet types are walked
// over and counted, never interpreted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "rtp/PacketError.h"

namespace libwebrtc::rtp {

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24-bit signed on the wire
  uint32_t extendedHighestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lastSenderReport = 0;
  uint32_t delaySinceLastSenderReport = 0;

  bool operator==(const ReportBlock&) const = default;
};

struct SenderInfo {
  uint64_t ntpTimestamp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;

  bool operator==(const SenderInfo&) const = default;
};

// An SR when `isSender`, otherwise an RR.
struct RtcpReport {
  bool isSender = false;
  uint32_t ssrc = 0;
  SenderInfo senderInfo;  // meaningful only for an SR
  std::vector<ReportBlock> blocks;

  bool operator==(const RtcpReport&) const = default;
};

class ORVANE_MEDIA_API RtcpCompound {
 public:
  static constexpr uint8_t kSenderReport = 200;
  static constexpr uint8_t kReceiverReport = 201;
  static constexpr uint8_t kSourceDescription = 202;
  static constexpr uint8_t kGoodbye = 203;
  static constexpr uint8_t kApplication = 204;
  static constexpr std::size_t kMaxBlocks = 31;

  std::vector<RtcpReport> reports;
  uint32_t cnameSsrc = 0;
  std::string cname;  // empty when none was carried
  // Packets of other types (BYE, APP, feedback, ...) that were stepped over.
  uint32_t skippedPackets = 0;

  // The whole compound is refused when any of its packets is malformed.
  static PacketError parse(std::span<const uint8_t> data, RtcpCompound& out);
  // The reports, then an SDES with the CNAME when one is set. Empty when a
  // report has more than 31 blocks or the CNAME is longer than 255 octets.
  std::vector<uint8_t> serialize() const;
};

} // namespace libwebrtc::rtp
