/*
 * Builds the periodic RTCP report of one audio line and digests the reports that come back.
 * Outgoing reports echo the time and age of the last sender report received, and incoming blocks
 * echo ours, which yields the round trip without synchronised clocks. Both directions share the
 * fields under mutex_, and addTo copies the results into the statistics. The nowUs values must all
 * come from one clock, since they are subtracted from each other and shifted by one fixed offset.
 */
#include "stream/RtcpSession.h"

#include <algorithm>

#include "rtp/RtcpCompound.h"
#include "stream/AudioReceiveStream.h"
#include "stream/AudioSendStream.h"

namespace libwebrtc::stream {
namespace {
// 1900 to 1970 is 25567 days, 17 of them leap days, times 86400 seconds.
constexpr uint64_t kNtpUnixOffsetSeconds = 2'208'988'800ull;
constexpr double kClockRate = 8000;
} // namespace

RtcpSession::RtcpSession(std::string cname, int64_t ntpOffsetUs)
    : cname_(std::move(cname)), ntpOffsetUs_(ntpOffsetUs) {}

uint64_t RtcpSession::toNtp(int64_t unixUs) {
  const uint64_t us = static_cast<uint64_t>(unixUs);
  const uint64_t seconds = us / 1'000'000 + kNtpUnixOffsetSeconds;
  // The remainder is below 2^20, so shifting it by 32 bits cannot overflow. Half a second gives
  // (500000 << 32) / 1000000 = 2^31, the top bit of the fraction.
  const uint64_t fraction = ((us % 1'000'000) << 32) / 1'000'000;
  return (seconds << 32) | fraction;
}

std::optional<std::vector<uint8_t>> RtcpSession::poll(int64_t nowUs, AudioSendStream* send,
                                                      AudioReceiveStream* receive) {
  {
    std::lock_guard lock(mutex_);
    if (!nextReportUs_) nextReportUs_ = nowUs + kIntervalUs;
    if (nowUs < *nextReportUs_) return std::nullopt;
  }
  // report locks mutex_ itself and std::mutex is not recursive, so the block above has to release
  // it first.
  return report(nowUs, send, receive);
}

std::vector<uint8_t> RtcpSession::report(int64_t nowUs, AudioSendStream* send, AudioReceiveStream* receive) {
  // The streams are asked before our lock is taken; they have their own.
  const std::optional<SenderState> sender = send ? std::optional(send->senderState()) : std::nullopt;
  auto block = receive ? receive->takeReportBlock() : std::nullopt;

  std::lock_guard lock(mutex_);
  nextReportUs_ = nowUs + kIntervalUs;
  const uint64_t ntp = toNtp(nowUs + ntpOffsetUs_);
  rtp::RtcpReport r;
  r.ssrc = sender ? sender->ssrc : 0;
  // A sender is one that sent within the last two report intervals.
  r.isSender = sender && sender->packetsSent > packetsAtReportBefore_;
  if (sender) {
    // Shift only after the comparison above. With totals of 100, 350, 350 and 350 at four reports,
    // the third still compares 350 with 100 and is a sender report; the fourth compares 350 with
    // 350 and becomes a receiver report.
    packetsAtReportBefore_ = packetsAtLastReport_;
    packetsAtLastReport_ = sender->packetsSent;
  }
  if (r.isSender) r.senderInfo = {ntp, sender->rtpTimestamp, sender->packetCount, sender->octetCount};
  if (block) {
    if (lastSr_ != 0) {
      block->lastSenderReport = lastSr_;
      const int64_t since = std::max<int64_t>(0, nowUs - lastSrArrivalUs_);
      // The unit is 1/65536 s: a delay of 1.5 s becomes 98304.
      block->delaySinceLastSenderReport = static_cast<uint32_t>((since << 16) / 1'000'000);
    }
    r.blocks.push_back(*block);
  }
  rtp::RtcpCompound compound;
  compound.reports.push_back(std::move(r));
  compound.cnameSsrc = sender ? sender->ssrc : 0;
  compound.cname = cname_;
  return compound.serialize();
}

bool RtcpSession::onRtcp(std::span<const uint8_t> bytes, int64_t nowUs, uint32_t localSsrc) {
  rtp::RtcpCompound compound;
  const bool ok = rtp::RtcpCompound::parse(bytes, compound) == rtp::PacketError::kNone;
  std::lock_guard lock(mutex_);
  if (!ok) {
    ++malformed_;
    return false;
  }
  // The middle 32 bits of the NTP time, cut the same way as lastSr_ and the echoed value, so that
  // they can be subtracted.
  const uint32_t now = static_cast<uint32_t>(toNtp(nowUs + ntpOffsetUs_) >> 16);
  for (const auto& report : compound.reports) {
    if (report.isSender) {
      lastSr_ = static_cast<uint32_t>(report.senderInfo.ntpTimestamp >> 16);
      lastSrArrivalUs_ = nowUs;
    }
    for (const auto& block : report.blocks) {
      if (block.ssrc != localSsrc) continue;
      remoteFractionLost_ = block.fractionLost / 256.0;
      remotePacketsLost_ = block.cumulativeLost;
      remoteJitter_ = block.jitter / kClockRate;
      // RFC 3550 6.4.1: A - LSR - DLSR, in 1/65536 s; no LSR, no figure.
      if (block.lastSenderReport != 0) {
        // Unsigned subtraction survives the wrap of the 16-bit seconds. If now is 70000 units past
        // the echoed time and the far end held it for 65536, 4464 remain, about 0.068 s. A
        // negative result, as from rounding, counts as zero.
        const auto rtt = static_cast<int32_t>(now - block.lastSenderReport - block.delaySinceLastSenderReport);
        roundTripTime_ = rtt > 0 ? rtt / 65536.0 : 0.0;
      }
    }
  }
  if (!compound.cname.empty()) remoteCname_ = compound.cname;
  return true;
}

void RtcpSession::addTo(OutboundRtpStats& outbound, InboundRtpStats& inbound) const {
  std::lock_guard lock(mutex_);
  outbound.roundTripTime = roundTripTime_;
  outbound.remoteFractionLost = remoteFractionLost_;
  outbound.remotePacketsLost = remotePacketsLost_;
  outbound.remoteJitter = remoteJitter_;
  inbound.roundTripTime = roundTripTime_;
}

std::string RtcpSession::remoteCname() const {
  std::lock_guard lock(mutex_);
  return remoteCname_;
}

uint64_t RtcpSession::malformed() const {
  std::lock_guard lock(mutex_);
  return malformed_;
}

} // namespace libwebrtc::stream
