// RTCP of one audio line (RFC 3550): a sender or receiver report with the
// CNAME every 5 s, and from the far end's reports the round-trip time
// (LSR/DLSR) and its view of our stream's loss and jitter. Reports are
// built on the audio clock, the far end's arrive on the network thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc_types.h"
#include "stream/StreamStats.h"

namespace libwebrtc::stream {

class AudioReceiveStream;
class AudioSendStream;

class ORVANE_MEDIA_API RtcpSession {
 public:
  static constexpr int64_t kIntervalUs = 5'000'000;

  // `ntpOffsetUs` maps the clock of the `nowUs` arguments to wall-clock
  // time since 1970, for the NTP timestamps of sender reports.
  RtcpSession(std::string cname, int64_t ntpOffsetUs);

  // The report when one is due at `nowUs` (the first one interval after the
  // first poll), else empty. Either stream may be null.
  std::optional<std::vector<uint8_t>> poll(int64_t nowUs, AudioSendStream* send, AudioReceiveStream* receive);
  // A report now, due or not.
  std::vector<uint8_t> report(int64_t nowUs, AudioSendStream* send, AudioReceiveStream* receive);
  // False, and counted, when the compound is malformed. `localSsrc` picks
  // the report block that is about our stream.
  bool onRtcp(std::span<const uint8_t> bytes, int64_t nowUs, uint32_t localSsrc);

  // Fills in what the far end's reports told.
  void addTo(OutboundRtpStats& outbound, InboundRtpStats& inbound) const;
  std::string remoteCname() const;
  uint64_t malformed() const;

  // NTP format (RFC 5905): seconds since 1900 in the high word.
  static uint64_t toNtp(int64_t unixUs);

 private:
  const std::string cname_;
  const int64_t ntpOffsetUs_;
  mutable std::mutex mutex_;
  std::optional<int64_t> nextReportUs_;
  uint64_t packetsAtLastReport_ = 0;
  uint64_t packetsAtReportBefore_ = 0;
  // The far end's last sender report: the middle of its NTP time, and when.
  uint32_t lastSr_ = 0;
  int64_t lastSrArrivalUs_ = 0;
  std::optional<double> roundTripTime_;
  std::optional<double> remoteFractionLost_;
  std::optional<int64_t> remotePacketsLost_;
  std::optional<double> remoteJitter_;
  std::string remoteCname_;
  uint64_t malformed_ = 0;
};

} // namespace libwebrtc::stream
