/*
 * Collects named values into one report, in call order and without checking for duplicate names.
 * Numbers become text on entry, and a flag on each member tells them from strings, so a reader
 * needs no type switch. take() moves the report out, so it should be the last call on a builder.
 * rtpStreams fills two builders from a line's counters, one for each direction.
 */
#include "pc/StatsReportBuilder.h"

#include <charconv>
#include <cmath>

namespace libwebrtc::pc {

StatsReportBuilder::StatsReportBuilder(std::string type, std::string id) {
  report_.type = std::move(type);
  report_.id = std::move(id);
}

// The value is kept as given, without quotes or escapes; the true flag marks it as a string.
StatsReportBuilder& StatsReportBuilder::text(std::string name, std::string value) {
  report_.members.push_back({std::move(name), std::move(value), true});
  return *this;
}

// Formatted as an integer, since a detour through double would lose digits above 2^53.
StatsReportBuilder& StatsReportBuilder::number(std::string name, uint64_t value) {
  report_.members.push_back({std::move(name), std::to_string(value), false});
  return *this;
}

StatsReportBuilder& StatsReportBuilder::number(std::string name, int64_t value) {
  report_.members.push_back({std::move(name), std::to_string(value), false});
  return *this;
}

StatsReportBuilder& StatsReportBuilder::number(std::string name, double value) {
  report_.members.push_back({std::move(name), jsonNumber(value), false});
  return *this;
}

// The name stays in the report without a value, so a reader can tell an unknown counter from one
// that is zero.
StatsReportBuilder& StatsReportBuilder::undefined(std::string name) {
  report_.members.push_back({std::move(name), std::nullopt, false});
  return *this;
}

std::optional<std::string> StatsReportBuilder::jsonNumber(double value) {
  // Has to come first, because to_chars succeeds on these values and would write "inf" or "nan".
  if (!std::isfinite(value)) return std::nullopt;
  // Shortest round trip. Its forms ("0.002", "1e-07", "1e+21", "-0") all
  // fit the JSON grammar: no leading '+', no bare '.', no "inf".
  char buffer[32];
  // The longest shortest form of a double takes 24 characters, such as "-2.2250738585072014e-308",
  // so the buffer suffices. No terminating null is written, hence the string is built from both
  // ends.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

std::vector<StatsReport> StatsReportBuilder::rtpStreams(const stream::OutboundRtpStats& out,
                                                        const stream::InboundRtpStats& in, std::string_view mediaType,
                                                        std::string_view id, uint64_t srtpDiscarded) {
  // The prefix keeps the two ids of one line apart: "audio-0" gives "outbound-rtp-audio-0" here
  // and "inbound-rtp-audio-0" below.
  StatsReportBuilder o("outbound-rtp", "outbound-rtp-" + std::string(id));
  o.number("ssrc", out.ssrc)
      .text("mediaType", std::string(mediaType))
      .number("packetsSent", out.packetsSent)
      .number("bytesSent", out.bytesSent)
      .number("headerBytesSent", out.headerBytesSent)
      .number("retransmittedPacketsSent", out.retransmittedPacketsSent)
      .number("retransmittedBytesSent", out.retransmittedBytesSent)
      .number("targetBitrate", out.targetBitrate)
      .number("nackCount", out.nackCount)
      .number("totalPacketSendDelay", out.totalPacketSendDelay);

  StatsReportBuilder i("inbound-rtp", "inbound-rtp-" + std::string(id));
  i.number("ssrc", in.ssrc)
      .text("mediaType", std::string(mediaType))
      .number("jitter", in.jitter)
      .number("packetsLost", in.packetsLost)
      .number("packetsReceived", in.packetsReceived)
      .number("packetsDiscarded", in.packetsDiscarded + srtpDiscarded)
      .number("bytesReceived", in.bytesReceived)
      .number("headerBytesReceived", in.headerBytesReceived)
      .number("totalSamplesReceived", in.totalSamplesReceived)
      .number("totalSamplesDuration", in.totalSamplesDuration)
      .number("concealedSamples", in.concealedSamples)
      .number("jitterBufferDelay", in.jitterBufferDelay)
      .number("jitterBufferEmittedCount", in.jitterBufferEmittedCount)
      .number("jitterBufferTargetDelay", in.jitterBufferTargetDelay)
      .number("roundTripTime", in.roundTripTime ? in.roundTripTime : out.roundTripTime)
      .number("fractionLost", in.fractionLost);
  // The outbound report is first, the inbound second.
  return {o.take(), i.take()};
}

} // namespace libwebrtc::pc
