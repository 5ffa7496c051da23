// One ICE candidate (RFC 8445 section 5.1, RFC 8839 section 5.1): our own
// host candidates as text, and the remote ones read from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc_types.h"
#include "transport/SocketAddress.h"

namespace libwebrtc::transport {

enum class CandidateType : uint8_t { kHost, kSrflx, kPrflx, kRelay };

ORVANE_MEDIA_API const char* toString(CandidateType type);

struct ORVANE_MEDIA_API Candidate {
  static constexpr int kRtp = 1;
  static constexpr int kRtcp = 2;

  std::string foundation;
  int component = kRtp;
  std::string transport = "udp";  // lower case
  uint32_t priority = 0;
  SocketAddress address;  // with the port; port 0 is read but never paired
  CandidateType type = CandidateType::kHost;
  std::optional<SocketAddress> related;  // raddr and rport
  uint32_t generation = 0;
  std::string ufrag;
  std::string networkId;  // as written; may be empty

  // "candidate:<foundation> <component> udp <priority> <address> <port> typ
  // <type> [raddr <a> rport <p>] generation <g> [ufrag <u>] network-id <n>".
  std::string toText() const;

  // Reads a candidate text with or without its "candidate:" prefix (an
  // a=candidate value or the text given to add a remote candidate). Returns
  // nothing and says why in `error` when the text is not a candidate with a
  // numeric address; never throws.
  static std::optional<Candidate> parse(std::string_view text, std::string& error);

  // RFC 8445 section 5.1.2.1: type preference 126 for host candidates.
  static uint32_t priorityFor(CandidateType type, uint16_t localPreference, int component);
  // Equal for the candidates of one type and base address, whatever the
  // component (RFC 8445 section 5.1.1.3).
  static std::string foundationFor(CandidateType type, const SocketAddress& base);
};

} // namespace libwebrtc::transport
