/*
 * Builds the text in one fixed order: the session lines first, then each media section with its
 * own connection, bandwidths and attributes. The order carries meaning, because a reader gives
 * every line after an m= to that section.
 */
#include "SdpWriter.h"

namespace libwebrtc::sdp {
namespace {

void line(std::string& out, char type, const std::string& value) {
  out += type;
  out += '=';
  out += value;
  out += "\r\n";
}

std::string connectionText(const Connection& c) { return c.netType + " " + c.addrType + " " + c.address; }

void attributes(std::string& out, const AttributeList& list) {
  // A flag is written without a colon, but an empty value keeps it, so both read back as they
  // were.
  for (const auto& a : list.attributes) line(out, 'a', a.value ? a.name + ":" + *a.value : a.name);
}

void bandwidths(std::string& out, const std::vector<Bandwidth>& list) {
  for (const auto& b : list) line(out, 'b', b.type + ":" + std::to_string(b.value));
}

} // namespace

std::string SdpWriter::write(const SessionDescription& d) {
  std::string out;
  line(out, 'v', "0");
  const Origin& o = d.origin;
  line(out, 'o', o.username + " " + o.sessionId + " " + std::to_string(o.version) + " " + o.netType + " " +
                     o.addrType + " " + o.address);
  // An empty name goes out as "-", and so reads back as "-" rather than empty.
  line(out, 's', d.sessionName.empty() ? "-" : d.sessionName);
  if (d.connection) line(out, 'c', connectionText(*d.connection));
  bandwidths(out, d.bandwidths);
  line(out, 't', d.timing);
  // The session and the media sections both derive from AttributeList, so one helper serves both.
  attributes(out, d);
  for (const auto& m : d.media) {
    std::string mline = m.media + " " + std::to_string(m.port);
    // Gives "audio 5000/2" when a count is set, else just "audio 5000".
    if (m.portCount) mline += "/" + std::to_string(*m.portCount);
    mline += " " + m.protocol;
    for (const auto& f : m.formats) mline += " " + f;
    line(out, 'm', mline);
    if (m.connection) line(out, 'c', connectionText(*m.connection));
    bandwidths(out, m.bandwidths);
    attributes(out, m);
  }
  return out;
}

} // namespace libwebrtc::sdp
