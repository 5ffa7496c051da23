/*
 * Lookups and edits on the attribute lists of a description. A section's direction has no field of
 * its own: it is worked out from the flag attributes on each call, and setting it rewrites those
 * flags, so the list stays the only source. Names are compared exactly, case included.
 */
#include "SessionDescription.h"

#include <algorithm>

namespace libwebrtc::sdp {

const char* directionName(Direction direction) {
  switch (direction) {
    case Direction::kSendRecv: return "sendrecv";
    case Direction::kSendOnly: return "sendonly";
    case Direction::kRecvOnly: return "recvonly";
    case Direction::kInactive: return "inactive";
  }
  // Reached only by a value outside the enumeration.
  return "sendrecv";
}

Direction reversed(Direction direction) {
  switch (direction) {
    case Direction::kSendOnly: return Direction::kRecvOnly;
    case Direction::kRecvOnly: return Direction::kSendOnly;
    // Sending both ways and inactive look the same from either side.
    default: return direction;
  }
}

const Attribute* AttributeList::find(std::string_view name) const {
  for (const auto& a : attributes) {
    // The pointer leads into the vector, so adding or removing attributes can make it invalid.
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::optional<std::string> AttributeList::value(std::string_view name) const {
  const Attribute* a = find(name);
  if (!a) return std::nullopt;
  // Nothing comes back both for a missing attribute and for a flag; has() tells the two apart.
  return a->value;
}

std::vector<std::string> AttributeList::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& a : attributes) {
    if (a.name == name && a.value) out.push_back(*a.value);
  }
  return out;
}

void AttributeList::add(std::string name, std::optional<std::string> value) {
  attributes.push_back({std::move(name), std::move(value)});
}

void AttributeList::remove(std::string_view name) {
  std::erase_if(attributes, [&](const Attribute& a) { return a.name == name; });
}

Direction MediaSection::direction() const {
  // The last one wins, as a peer that repeats itself would mean.
  Direction result = Direction::kSendRecv;
  for (const auto& a : attributes) {
    // A direction is a bare flag, so "sendonly:x" does not count as one.
    if (a.value) continue;
    if (a.name == "sendrecv") result = Direction::kSendRecv;
    else if (a.name == "sendonly") result = Direction::kSendOnly;
    else if (a.name == "recvonly") result = Direction::kRecvOnly;
    else if (a.name == "inactive") result = Direction::kInactive;
  }
  return result;
}

void MediaSection::setDirection(Direction direction) {
  auto isDirection = [](const Attribute& a) {
    return !a.value && (a.name == "sendrecv" || a.name == "sendonly" || a.name == "recvonly" || a.name == "inactive");
  };
  // The first direction attribute keeps its place; any others go.
  bool seen = false;
  std::vector<Attribute> kept;
  // Setting inactive on sendonly, rtpmap, recvonly leaves inactive, rtpmap. Other attributes are
  // moved over in their order, and the old list is replaced at the end.
  for (auto& a : attributes) {
    if (!isDirection(a)) {
      kept.push_back(std::move(a));
    } else if (!seen) {
      seen = true;
      kept.push_back({directionName(direction), std::nullopt});
    }
  }
  // With no direction present, the new one goes last.
  if (!seen) kept.push_back({directionName(direction), std::nullopt});
  attributes = std::move(kept);
}

const Connection* SessionDescription::connectionOf(const MediaSection& section) const {
  // The result points into the section or this description and lives no longer than its owner; it
  // is null when neither has a connection.
  if (section.connection) return &*section.connection;
  if (connection) return &*connection;
  return nullptr;
}

} // namespace libwebrtc::sdp
