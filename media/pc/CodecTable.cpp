#include "pc/CodecTable.h"

#include <strings.h>

#include <algorithm>

namespace libwebrtc::pc {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

const std::vector<CodecSpec>& CodecTable::forKind(std::string_view kind) {
  static const std::vector<CodecSpec> audio = {
      {'F', {0, "PCMU", 8000}, nullptr},
      {'G', {8, "PCMA", 8000}, nullptr},
      {'H', {kTelephoneEventPayloadType, "telephone-event", 8000}, "0-15"},
  };
  static const std::vector<CodecSpec> video = {
      {'Q', {96, "VP8", 90000}, nullptr},
  };
  static const std::vector<CodecSpec> none;
  if (kind == "audio") return audio;
  if (kind == "video") return video;
  return none;
}

std::vector<CodecSpec> CodecTable::select(std::string_view kind, std::string_view letters) {
  const auto& table = forKind(kind);
  if (letters.empty()) return table;
  std::vector<CodecSpec> out;
  for (char letter : letters) {
    for (const auto& row : table) {
      const bool taken = std::any_of(out.begin(), out.end(), [&](const CodecSpec& s) { return s.letter == letter; });
      if (row.letter == letter && !taken) out.push_back(row);
    }
  }
  return out;
}

bool CodecTable::isTelephoneEvent(const Codec& codec) { return sameName(codec.name, "telephone-event"); }

std::optional<CodecSpec> CodecTable::match(std::string_view kind, const Codec& remote) {
  for (const auto& row : forKind(kind)) {
    if (sameName(row.codec.name, remote.name) && row.codec.clockRate == remote.clockRate) return row;
  }
  return std::nullopt;
}

} // namespace libwebrtc::pc
