/*
 * Writes RTP statistics reports as one JSON text and reads JSON text back into a tree of Json
 * values that a test can search. The reader is a recursive descent over a single cursor: the first
 * character of a value picks the method, and objects and arrays call back into the same entry for
 * their contents. The first failure is kept with its position and ends the whole parse. Writer and
 * reader share no state, so text from elsewhere can be checked as well.
 */
#include "support/StatsJson.h"

#include <cctype>
#include <cstdlib>
#include <set>

namespace orvane::mediatest {

namespace {

// Built once, on the first call. Names are matched exactly, including case, and statsJson leaves
// out members that are not listed.
const std::set<std::string>& memberSet() {
  static const std::set<std::string> names = {
      "ssrc", "mediaType", "jitter", "packetsLost", "packetsReceived", "packetsDiscarded", "packetsSent",
      "retransmittedPacketsSent", "bytesReceived", "headerBytesReceived", "bytesSent", "headerBytesSent",
      "retransmittedBytesSent", "totalSamplesReceived", "totalSamplesDuration", "fractionLost", "roundTripTime",
      "jitterBufferEmittedCount", "jitterBufferDelay", "jitterBufferMinimumDelay", "relativePacketArrivalDelay",
      "targetBitrate", "totalPacketSendDelay", "nackCount", "frameWidth", "frameHeight", "framesPerSecond",
      "framesDecoded", "keyFramesDecoded", "framesDropped", "framesEncoded", "keyFramesEncoded", "totalEncodeTime",
      "framesSent"};
  return names;
}

// Each parsing method starts at `i_` and leaves it just past what it consumed. Nothing is rewound
// after a failure, so a Reader serves one document() call, and the text must outlive it because
// only a view is kept.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<Json> document() {
    auto v = value();
    if (!v) return std::nullopt;
    space();
    // A complete value is not enough: "1 2" stops after the 1, skips the space and fails with
    // "text after the value at 2".
    if (i_ != s_.size()) return fail("text after the value");
    return v;
  }
  const std::string& error() const { return error_; }

 private:
  std::nullopt_t fail(const std::string& why) {
    // The innermost reason wins because callers fail again on the way out. For {1}, string()
    // records its complaint at 1, and the "member name expected" that follows does not replace it.
    if (error_.empty()) error_ = why + " at " + std::to_string(i_);
    return std::nullopt;
  }
  // Accepts exactly the four whitespace characters of JSON; std::isspace would also let form feed
  // and vertical tab through.
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool digit() const { return i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])); }

  std::optional<Json> value() {
    // Bounds the recursion, and with it the stack: the 65th level is refused. Failing paths skip
    // the decrement below, which does not matter because a failure ends the parse.
    if (++depth_ > 64) return fail("nested too deep");
    space();
    std::optional<Json> v;
    if (i_ >= s_.size()) return fail("value expected");
    const char c = s_[i_];
    // Literals are compared by prefix, and substr clips at the end of the text, so "tru" simply
    // does not match. "truex" yields true here and leaves the x for the caller to reject.
    if (c == '{') v = object();
    else if (c == '[') v = array();
    else if (c == '"') {
      auto t = string();
      if (t) v = Json{Json::Kind::kString, false, 0, *t, {}, {}};
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) v = number();
    else if (s_.substr(i_, 4) == "true") i_ += 4, v = Json{Json::Kind::kBool, true, 0, {}, {}, {}};
    else if (s_.substr(i_, 5) == "false") i_ += 5, v = Json{Json::Kind::kBool, false, 0, {}, {}, {}};
    else if (s_.substr(i_, 4) == "null") i_ += 4, v = Json{};
    else return fail("value expected");
    --depth_;
    return v;
  }

  std::optional<Json> object() {
    Json o;
    o.kind = Json::Kind::kObject;
    eat('{');
    space();
    if (eat('}')) return o;
    // After a comma another member must follow, so {"a":1,} fails when string() meets the brace.
    do {
      space();
      auto name = string();
      if (!name) return fail("member name expected");
      space();
      if (!eat(':')) return fail("':' expected");
      auto v = value();
      if (!v) return std::nullopt;
      // Duplicate names are all kept in order; Json::find returns the first.
      o.members.emplace_back(std::move(*name), std::move(*v));
      space();
    } while (eat(','));
    if (!eat('}')) return fail("'}' expected");
    return o;
  }

  std::optional<Json> array() {
    Json a;
    a.kind = Json::Kind::kArray;
    eat('[');
    space();
    if (eat(']')) return a;
    // As in object(), a comma demands another value: [1,] fails with "value expected at 3".
    do {
      auto v = value();
      if (!v) return std::nullopt;
      a.items.push_back(std::move(*v));
      space();
    } while (eat(','));
    if (!eat(']')) return fail("']' expected");
    return a;
  }

  std::optional<std::string> string() {
    if (!eat('"')) return fail("'\"' expected");
    std::string out;
    while (i_ < s_.size()) {
      // Unsigned, so bytes from 0x80 up are not mistaken for control characters below; they are
      // copied unchanged, without a UTF-8 check.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last character leaves the loop and ends as an unterminated string.
      if (i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return fail("short \\u escape");
          for (int k = 0; k < 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return fail("bad \\u escape");
          }
          out += '?';  // the checks here never look inside such texts
          i_ += 4;
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  std::optional<Json> number() {
    const std::size_t start = i_;
    eat('-');
    // A leading zero must stand alone, so 0.5 passes and 01 fails.
    if (eat('0')) {
      if (digit()) return fail("leading zero");
    } else if (!digit()) {
      return fail("digit expected");
    }
    while (digit()) ++i_;
    if (eat('.')) {
      if (!digit()) return fail("digit expected after '.'");
      while (digit()) ++i_;
    }
    if (eat('e') || eat('E')) {
      // At most one sign is taken: minus is tried only when there was no plus, so 1e+-5 fails.
      if (!eat('+')) eat('-');
      if (!digit()) return fail("digit expected in the exponent");
      while (digit()) ++i_;
    }
    Json n;
    n.kind = Json::Kind::kNumber;
    n.text = std::string(s_.substr(start, i_ - start));
    // strtod needs a terminated string, which the view does not promise, so it reads the copy in
    // `text`. That copy also keeps the spelling the double may round away.
    n.number = std::strtod(n.text.c_str(), nullptr);
    return n;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string error_;
};

} // namespace

std::string statsJson(const portable::vector<libwebrtc::scoped_refptr<libwebrtc::MediaRTCStats>>& reports) {
  std::string out = "[";
  for (std::size_t r = 0; r < reports.size(); ++r) {
    const auto& report = reports[r];
    const std::string type = report->Type().std_string();
    if (type != "outbound-rtp" && type != "inbound-rtp") continue;
    out += "{\"type\":\"" + type + "\"";
    const auto members = report->Members();
    for (std::size_t m = 0; m < members.size(); ++m) {
      const auto& member = members[m];
      const std::string name = member->Name().std_string();
      if (!member->IsDefined() || memberSet().count(name) == 0) continue;
      const std::string value = member->ValueText().std_string();
      out += ",\"" + name + "\":" + (member->IsString() ? "\"" + value + "\"" : value);
    }
    out += "},";
  }
  // Each object above ends with a comma, and the last comma is overwritten with the closing
  // bracket. With no report kept, `out` is still just "[", and that step would destroy the opening
  // bracket.
  if (out.size() == 1) return "[]";
  out.back() = ']';
  return out;
}

// Returns a pointer into `members`, valid only while that vector is unchanged. Values that are not
// objects have no members and give nullptr.
const Json* Json::find(std::string_view name) const {
  for (const auto& [n, v] : members) {
    if (n == name) return &v;
  }
  return nullptr;
}

// `error` is written only on failure, so an earlier text in it survives a successful parse.
std::optional<Json> parseJson(std::string_view text, std::string* error) {
  Reader reader(text);
  auto v = reader.document();
  if (!v && error) *error = reader.error();
  return v;
}

} // namespace orvane::mediatest
