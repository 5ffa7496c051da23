// The engine's own SDP model (RFC 4566): what the reader fills and the writer
// writes. Attribute values are kept as text; the typed views that the peer
// connection needs (rtpmap, rtcp, crypto) read them on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_types.h"

namespace libwebrtc::sdp {

struct Attribute {
  std::string name;
  std::optional<std::string> value;  // none for a flag such as a=rtcp-mux

  bool operator==(const Attribute&) const = default;
};

struct Connection {
  std::string netType = "IN";
  std::string addrType = "IP4";
  std::string address;

  bool operator==(const Connection&) const = default;
};

struct Bandwidth {
  std::string type;
  uint32_t value = 0;

  bool operator==(const Bandwidth&) const = default;
};

struct Origin {
  std::string username = "-";
  std::string sessionId = "0";
  uint64_t version = 0;
  std::string netType = "IN";
  std::string addrType = "IP4";
  std::string address = "127.0.0.1";

  bool operator==(const Origin&) const = default;
};

enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };

ORVANE_MEDIA_API const char* directionName(Direction direction);
// The direction seen from the other side (sendonly <-> recvonly).
ORVANE_MEDIA_API Direction reversed(Direction direction);

// Attribute lists are shared by the session and each media section.
class ORVANE_MEDIA_API AttributeList {
 public:
  std::vector<Attribute> attributes;

  const Attribute* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // The value of the first attribute of that name, when it has one.
  std::optional<std::string> value(std::string_view name) const;
  // The values of every attribute of that name, in order.
  std::vector<std::string> values(std::string_view name) const;
  void add(std::string name, std::optional<std::string> value = std::nullopt);
  void remove(std::string_view name);

  bool operator==(const AttributeList&) const = default;
};

struct ORVANE_MEDIA_API MediaSection : AttributeList {
  std::string media;  // audio, video, application ...
  uint16_t port = 0;
  std::optional<uint16_t> portCount;
  std::string protocol;
  std::vector<std::string> formats;
  std::optional<Connection> connection;
  std::vector<Bandwidth> bandwidths;

  bool rejected() const { return port == 0; }
  // sendrecv when no direction attribute is present.
  Direction direction() const;
  void setDirection(Direction direction);

  bool operator==(const MediaSection&) const = default;
};

struct ORVANE_MEDIA_API SessionDescription : AttributeList {
  Origin origin;
  std::string sessionName = "-";
  std::optional<Connection> connection;
  std::vector<Bandwidth> bandwidths;
  std::string timing = "0 0";
  std::vector<MediaSection> media;

  // The media section's own c= line, else the session's.
  const Connection* connectionOf(const MediaSection& section) const;

  bool operator==(const SessionDescription&) const = default;
};

} // namespace libwebrtc::sdp
