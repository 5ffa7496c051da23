// Builds the counters reports a media line hands to GetStats: values in JSON
// number syntax, and anything not known (or not finite) left undefined, so
// that a report never claims a figure the engine does not have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/MediaLine.h"
#include "rtc_types.h"
#include "stream/StreamStats.h"

namespace libwebrtc::pc {

class ORVANE_MEDIA_API StatsReportBuilder {
 public:
  StatsReportBuilder(std::string type, std::string id);

  StatsReportBuilder& text(std::string name, std::string value);
  StatsReportBuilder& number(std::string name, uint64_t value);
  StatsReportBuilder& number(std::string name, int64_t value);
  StatsReportBuilder& number(std::string name, double value);
  template <typename T>
  StatsReportBuilder& number(std::string name, const std::optional<T>& value) {
    if (!value) return undefined(std::move(name));
    return number(std::move(name), widen(*value));
  }
  StatsReportBuilder& undefined(std::string name);

  StatsReport take() { return std::move(report_); }

  // The shortest JSON number that reads back as `value`; none for NaN and
  // the infinities, which JSON cannot carry.
  static std::optional<std::string> jsonNumber(double value);

  // The outbound and inbound reports of one line's RTP streams. `id` names
  // the line ("audio-0"); the report ids add the direction. SRTP packets
  // that failed authentication or replayed count as discarded: they arrived
  // and were thrown away. The round-trip time is ours, else the far end's
  // view from its receiver reports.
  static std::vector<StatsReport> rtpStreams(const stream::OutboundRtpStats& out, const stream::InboundRtpStats& in,
                                             std::string_view mediaType, std::string_view id,
                                             uint64_t srtpDiscarded = 0);

 private:
  static uint64_t widen(uint32_t v) { return v; }
  static uint64_t widen(uint64_t v) { return v; }
  static int64_t widen(int64_t v) { return v; }
  static double widen(double v) { return v; }

  StatsReport report_;
};

} // namespace libwebrtc::pc
