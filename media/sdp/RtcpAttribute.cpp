/*
 * Reads a port with an optional address after it, and writes the same fields back with single
 * blanks between them.
 */
#include "RtcpAttribute.h"

#include "TextParsing.h"

namespace libwebrtc::sdp {

std::optional<RtcpAttribute> RtcpAttribute::parse(std::string_view value) {
  const auto fields = splitFields(value);
  RtcpAttribute out;
  if (fields.empty() || !parseNumber(fields[0], out.port)) return std::nullopt;
  if (fields.size() == 4) {
    out.address = Connection{std::string(fields[1]), std::string(fields[2]), std::string(fields[3])};
  } else if (fields.size() != 1) {
    return std::nullopt;
  }
  return out;
}

std::string RtcpAttribute::text() const {
  std::string out = std::to_string(port);
  if (address) out += " " + address->netType + " " + address->addrType + " " + address->address;
  return out;
}

} // namespace libwebrtc::sdp
