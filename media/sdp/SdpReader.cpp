/*
 * Goes through the text once, line by line, and fills the description on the way. The last media
 * section added is the current one: connection, bandwidth and attribute lines go to it, or to the
 * session while there is none. The v= line has to come first, and o= before the first m=. The
 * first line that breaks a rule ends the reading with a reason that carries its number, and what
 * was filled up to then stays in the output.
 */
#include "SdpReader.h"

#include <charconv>
#include <vector>

#include "TextParsing.h"

namespace libwebrtc::sdp {
namespace {

std::string lineError(std::size_t lineNo, const std::string& what) {
  return "line " + std::to_string(lineNo) + ": " + what;
}

bool readConnection(std::string_view value, Connection& out) {
  const auto fields = splitFields(value);
  if (fields.size() != 3) return false;
  out.netType = std::string(fields[0]);
  out.addrType = std::string(fields[1]);
  out.address = std::string(fields[2]);
  return true;
}

bool readBandwidth(std::string_view value, Bandwidth& out) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  out.type = std::string(value.substr(0, colon));
  // Blanks around the number are tolerated, so "AS: 128" reads as 128.
  return parseNumber(trim(value.substr(colon + 1)), out.value);
}

bool readOrigin(std::string_view value, Origin& out) {
  const auto fields = splitFields(value);
  if (fields.size() != 6) return false;
  // Some peers write session ids beyond 64 bits; the id is kept as text.
  for (char c : fields[1]) {
    // The id is not converted to a number, so its digits are checked by hand. The version below is
    // converted and has to fit 64 bits.
    if (c < '0' || c > '9') return false;
  }
  out.username = std::string(fields[0]);
  out.sessionId = std::string(fields[1]);
  if (!parseNumber(fields[2], out.version)) return false;
  out.netType = std::string(fields[3]);
  out.addrType = std::string(fields[4]);
  out.address = std::string(fields[5]);
  return true;
}

bool readMedia(std::string_view value, MediaSection& out) {
  const auto fields = splitFields(value);
  // Formats are not required: "audio 0 RTP/AVP" is accepted with an empty list.
  if (fields.size() < 3) return false;
  out.media = std::string(fields[0]);
  std::string_view port = fields[1];
  const auto slash = port.find('/');
  // In "5000/2" the part after the slash is the port count, and 5000 is left to be read as the
  // port. Without a slash portCount stays unset, so the writer adds none.
  if (slash != std::string_view::npos) {
    uint16_t count = 0;
    if (!parseNumber(port.substr(slash + 1), count)) return false;
    out.portCount = count;
    port = port.substr(0, slash);
  }
  if (!parseNumber(port, out.port)) return false;
  out.protocol = std::string(fields[2]);
  for (std::size_t i = 3; i < fields.size(); ++i) out.formats.emplace_back(fields[i]);
  return !out.media.empty() && !out.protocol.empty();
}

Attribute readAttribute(std::string_view value) {
  const auto colon = value.find(':');
  // No colon means a flag with no value, while "name:" gives an empty value. The writer relies on
  // this difference.
  if (colon == std::string_view::npos) return {std::string(value), std::nullopt};
  // Only the first colon separates; later ones belong to the value.
  return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

} // namespace

std::string SdpReader::read(std::string_view text, SessionDescription& out) {
  // Start from the defaults, so nothing from an earlier read remains in a reused object.
  out = SessionDescription();
  if (text.size() > kMaxSize) return "description too large";
  if (text.empty()) return "empty description";

  bool sawVersion = false;
  bool sawOrigin = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    // The last line may lack its line end; pos then moves past the size and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped lines were counted already, so the numbers in the reasons match the text.
    if (line.empty()) continue;  // a trailing blank line is common
    // The size is tested first because line[1] is read next. An empty value, as in "s=", passes
    // here.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return lineError(lineNo, "not of the form <type>=<value>");
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (!sawVersion) {
      if (type != 'v') return lineError(lineNo, "the description must start with v=");
      if (trim(value) != "0") return lineError(lineNo, "unsupported SDP version");
      sawVersion = true;
      continue;
    }
    // Looked up anew for each line, since adding a section can move the stored ones and leave an
    // older pointer dangling.
    MediaSection* media = out.media.empty() ? nullptr : &out.media.back();
    switch (type) {
      case 'v':
        return lineError(lineNo, "repeated v= line");
      case 'o':
        if (media || sawOrigin) return lineError(lineNo, "misplaced o= line");
        if (!readOrigin(value, out.origin)) return lineError(lineNo, "malformed o= line");
        sawOrigin = true;
        break;
      case 's':
        // Inside a media section s= and t= are passed over; at session level a repeated one
        // replaces the former.
        if (!media) out.sessionName = std::string(value);
        break;
      case 't':
        if (!media) out.timing = std::string(value);
        break;
      case 'c': {
        Connection c;
        if (!readConnection(value, c)) return lineError(lineNo, "malformed c= line");
        // A later c= at the same level replaces the earlier one, whereas b= and a= lines add up.
        if (media) media->connection = c;
        else out.connection = c;
        break;
      }
      case 'b': {
        Bandwidth b;
        if (!readBandwidth(value, b)) return lineError(lineNo, "malformed b= line");
        (media ? media->bandwidths : out.bandwidths).push_back(b);
        break;
      }
      case 'm': {
        if (!sawOrigin) return lineError(lineNo, "m= line before o=");
        MediaSection section;
        if (!readMedia(value, section)) return lineError(lineNo, "malformed m= line");
        // From the next line on, this section is the current one.
        out.media.push_back(std::move(section));
        break;
      }
      case 'a': {
        if (value.empty()) return lineError(lineNo, "empty attribute");
        Attribute a = readAttribute(value);
        // Catches a value that starts with its colon, such as ":96".
        if (a.name.empty()) return lineError(lineNo, "attribute without a name");
        (media ? media->attributes : out.attributes).push_back(std::move(a));
        break;
      }
      default:
        // i=, u=, e=, p=, z=, k=, r=: nothing the engine uses.
        break;
    }
  }
  // Reached when the text holds nothing but blank lines.
  if (!sawVersion) return "empty description";
  if (!sawOrigin) return "missing o= line";
  return {};
}

} // namespace libwebrtc::sdp
