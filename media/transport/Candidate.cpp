/*
 * Converts ICE candidates to and from their one-line text form, and computes priorities and
 * foundations for them. Parsing goes from left to right: eight fixed fields by position, then name
 * and value pairs in whatever order they come. The first fault sets the error text and returns
 * empty, so a half-filled candidate does not reach the caller; on success the error text is left
 * untouched. toText writes the fields in the order that parse expects.
 */
#include "transport/Candidate.h"

#include <zlib.h>

#include <charconv>
#include <vector>

namespace libwebrtc::transport {

const char* toString(CandidateType type) {
  switch (type) {
    case CandidateType::kHost: return "host";
    case CandidateType::kSrflx: return "srflx";
    case CandidateType::kPrflx: return "prflx";
    case CandidateType::kRelay: return "relay";
  }
  return "host";
}

namespace {

std::optional<CandidateType> typeFrom(std::string_view text) {
  if (text == "host") return CandidateType::kHost;
  if (text == "srflx") return CandidateType::kSrflx;
  if (text == "prflx") return CandidateType::kPrflx;
  if (text == "relay") return CandidateType::kRelay;
  return std::nullopt;
}

// Higher is preferred. These values land in the top byte of the priority, so a relay, at 0, ranks
// below the other types whatever its local preference.
uint32_t typePreference(CandidateType type) {
  switch (type) {
    case CandidateType::kHost: return 126;
    case CandidateType::kPrflx: return 110;
    case CandidateType::kSrflx: return 100;
    case CandidateType::kRelay: return 0;
  }
  return 0;
}

// Accepts plain decimal digits only and leaves `out` alone on failure. Twenty characters are
// enough for the largest uint64_t. The end check refuses "80x", which from_chars would otherwise
// read as 80, and the comparison with max comes before the cast, so 65536 is refused as a port
// instead of turning into 0.
template <typename T>
bool readNumber(std::string_view token, T max, T& out) {
  if (token.empty() || token.size() > 20) return false;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc{} || end != token.data() + token.size() || value > static_cast<uint64_t>(max)) return false;
  out = static_cast<T>(value);
  return true;
}

// Split at every single blank, so an empty value stays an empty token.
std::vector<std::string_view> splitBlanks(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

// ASCII only, so the result does not depend on the process locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True for an empty string, which is why the fixed fields are tested for emptiness separately.
bool visible(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  }
  return true;
}

} // namespace

std::string Candidate::toText() const {
  std::string text = "candidate:" + foundation + " " + std::to_string(component) + " " + transport + " " +
                     std::to_string(priority) + " " + address.ip() + " " + std::to_string(address.port()) +
                     " typ " + transport::toString(type);
  if (related) text += " raddr " + related->ip() + " rport " + std::to_string(related->port());
  text += " generation " + std::to_string(generation);
  if (!ufrag.empty()) text += " ufrag " + ufrag;
  // Written even when networkId is empty. The line then ends in a blank, which parse reads back as
  // an empty value.
  text += " network-id " + networkId;
  return text;
}

std::optional<Candidate> Candidate::parse(std::string_view text, std::string& error) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  constexpr std::string_view kPrefix = "candidate:";
  if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
  const auto tokens = splitBlanks(text);
  if (tokens.size() < 8) {
    error = "too few fields";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (tokens[i].empty() || !visible(tokens[i])) {
      error = "empty or invalid field " + std::to_string(i + 1);
      return std::nullopt;
    }
  }
  Candidate c;
  if (tokens[0].size() > 32) {
    error = "foundation too long";
    return std::nullopt;
  }
  c.foundation = tokens[0];
  // The range 1 to 256 keeps 256 - component in priorityFor from going negative.
  if (!readNumber(tokens[1], 256, c.component) || c.component < 1) {
    error = "bad component";
    return std::nullopt;
  }
  c.transport = lower(tokens[2]);
  if (!readNumber(tokens[3], UINT32_MAX, c.priority)) {
    error = "bad priority";
    return std::nullopt;
  }
  uint16_t port = 0;
  if (!readNumber(tokens[5], static_cast<uint16_t>(65535), port)) {
    error = "bad port";
    return std::nullopt;
  }
  auto address = SocketAddress::parse(tokens[4], port);
  if (!address) {
    error = "address is not a numeric IPv4 or IPv6 address";
    return std::nullopt;
  }
  c.address = *address;
  if (tokens[6] != "typ") {
    error = "no candidate type";
    return std::nullopt;
  }
  const auto type = typeFrom(tokens[7]);
  if (!type) {
    error = "unknown candidate type";
    return std::nullopt;
  }
  c.type = *type;

  // Name and value pairs; a last name without a value has an empty one.
  std::optional<std::string_view> raddr;
  std::optional<uint16_t> rport;
  // Pairs start after the eight fixed fields. A repeated name overwrites the earlier value, and
  // raddr and rport are only collected here because either may come first.
  for (std::size_t i = 8; i < tokens.size(); i += 2) {
    const std::string_view name = tokens[i];
    const std::string_view value = i + 1 < tokens.size() ? tokens[i + 1] : std::string_view{};
    if (name.empty()) {
      // "typ host " leaves one empty token without a partner and ends the loop. Two blanks before
      // "generation" make an empty name with a value, which is refused.
      if (value.empty() && i + 1 >= tokens.size()) break;  // a trailing blank
      error = "empty attribute name";
      return std::nullopt;
    }
    if (!visible(name) || (!value.empty() && !visible(value))) {
      error = "invalid characters";
      return std::nullopt;
    }
    if (name == "raddr") {
      raddr = value;
    } else if (name == "rport") {
      uint16_t p = 0;
      if (!readNumber(value, static_cast<uint16_t>(65535), p)) {
        error = "bad rport";
        return std::nullopt;
      }
      rport = p;
    } else if (name == "generation") {
      if (!readNumber(value, UINT32_MAX, c.generation)) {
        error = "bad generation";
        return std::nullopt;
      }
    } else if (name == "ufrag") {
      c.ufrag = value;
    } else if (name == "network-id") {
      c.networkId = value;
    }
    // Other extensions (network-cost, tcptype, ...) are read over.
  }
  if (raddr) {
    // Without an rport the related address gets port 0.
    auto related = SocketAddress::parse(*raddr, rport.value_or(0));
    // "0.0.0.0" and the like hide the base on purpose; that is no error.
    if (related) c.related = *related;
  }
  return c;
}

// Each part stays within its own bits, so type outweighs local preference, which outweighs
// component. A host with preference 65535 and component 1 gets 2113929216 + 16776960 + 255 =
// 2130706431.
uint32_t Candidate::priorityFor(CandidateType type, uint16_t localPreference, int component) {
  return (typePreference(type) << 24) + (static_cast<uint32_t>(localPreference) << 8) +
         static_cast<uint32_t>(256 - component);
}

// Candidates of the same type and base IP get the same foundation; the port is left out on purpose
// of grouping them. A CRC-32 in decimal has at most 10 digits, well within the 32 characters parse
// allows.
std::string Candidate::foundationFor(CandidateType type, const SocketAddress& base) {
  const std::string key = std::string(transport::toString(type)) + "|udp|" + base.ip();
  return std::to_string(crc32(0L, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size())));
}

} // namespace libwebrtc::transport
