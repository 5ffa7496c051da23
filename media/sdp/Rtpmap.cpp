/*
 * Reads and writes the mapping from a payload type to a codec name, clock rate and channel count.
 */
#include "Rtpmap.h"

#include "TextParsing.h"

namespace libwebrtc::sdp {

std::optional<Rtpmap> Rtpmap::parse(std::string_view value) {
  const auto fields = splitFields(value);
  if (fields.size() != 2) return std::nullopt;
  Rtpmap out;
  // parseNumber() refuses a sign, so only the upper bound is left to check.
  if (!parseNumber(fields[0], out.payloadType) || out.payloadType > 127) return std::nullopt;
  std::string_view encoding = fields[1];
  const auto slash = encoding.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  out.name = std::string(encoding.substr(0, slash));
  std::string_view rest = encoding.substr(slash + 1);
  const auto slash2 = rest.find('/');
  if (slash2 != std::string_view::npos) {
    // A written 0 reads the same as no channel count, and text() then leaves it out.
    if (!parseNumber(rest.substr(slash2 + 1), out.channels)) return std::nullopt;
    // Cut off the channels so that "48000/2" leaves "48000" for the clock rate.
    rest = rest.substr(0, slash2);
  }
  if (!parseNumber(rest, out.clockRate) || out.clockRate == 0) return std::nullopt;
  return out;
}

std::string Rtpmap::text() const {
  std::string out = std::to_string(payloadType) + " " + name + "/" + std::to_string(clockRate);
  if (channels > 0) out += "/" + std::to_string(channels);
  return out;
}

std::optional<int> leadingPayloadType(std::string_view value) {
  const auto fields = splitFields(value);
  int pt = 0;
  // Only the first field counts; a wildcard such as "* nack" gives no payload type.
  if (fields.empty() || !parseNumber(fields[0], pt) || pt > 127) return std::nullopt;
  return pt;
}

} // namespace libwebrtc::sdp
