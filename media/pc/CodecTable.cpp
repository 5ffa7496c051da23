/*
 * Holds the fixed codec tables and answers two questions about them: which codecs a letter string
 * selects, and which entry a remote format matches. Names are compared without regard to case.
 */
#include "pc/CodecTable.h"

#include <strings.h>

#include <algorithm>

namespace libwebrtc::pc {
namespace {

// The sizes must agree first, because a string_view need not end in a null character and
// strncasecmp reads up to a.size() characters.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

const std::vector<CodecSpec>& CodecTable::forKind(std::string_view kind) {
  static const std::vector<CodecSpec> audio = {
      {'F', {0, "PCMU", 8000}, nullptr},
      {'G', {8, "PCMA", 8000}, nullptr},
      {'H', {kTelephoneEventPayloadType, "telephone-event", 8000}, "0-15"},
      {'A', {kOpusPayloadType, "opus", 48000, 2}, "minptime=10;useinbandfec=1"},
      {'H', {kTelephoneEvent48PayloadType, "telephone-event", 48000}, "0-15"},
  };
  static const std::vector<CodecSpec> video = {
      {'Q', {96, "VP8", 90000}, nullptr},
  };
  static const std::vector<CodecSpec> none;
  if (kind == "audio") return audio;
  if (kind == "video") return video;
  return none;
}

// For audio, "HG" first picks both telephone-events and then PCMA; the only audio rate is 8000, so
// the 48000 event is dropped, leaving 101, 8.
std::vector<CodecSpec> CodecTable::select(std::string_view kind, std::string_view letters) {
  const auto& table = forKind(kind);
  std::vector<CodecSpec> out;
  if (letters.empty()) {
    out = table;
  } else {
    for (char letter : letters) {
      for (const auto& row : table) {
        // Keeps a repeated letter from listing a payload type twice; the scan does not stop at a
        // hit because H has two rows.
        const bool taken = std::any_of(out.begin(), out.end(), [&](const CodecSpec& s) {
          return s.codec.payloadType == row.codec.payloadType;
        });
        if (row.letter == letter && !taken) out.push_back(row);
      }
    }
  }
  std::vector<uint32_t> audioRates;
  for (const auto& s : out) {
    if (!isTelephoneEvent(s.codec)) audioRates.push_back(s.codec.clockRate);
  }
  std::erase_if(out, [&audioRates](const CodecSpec& s) {
    return isTelephoneEvent(s.codec) &&
           std::find(audioRates.begin(), audioRates.end(), s.codec.clockRate) == audioRates.end();
  });
  return out;
}

bool CodecTable::isTelephoneEvent(const Codec& codec) { return sameName(codec.name, "telephone-event"); }

// The returned entry carries the table's payload type, which may differ from the remote one.
std::optional<CodecSpec> CodecTable::match(std::string_view kind, const Codec& remote) {
  for (const auto& row : forKind(kind)) {
    if (!sameName(row.codec.name, remote.name) || row.codec.clockRate != remote.clockRate) continue;
    if (row.codec.channels == 2 && remote.channels != 2) continue;
    return row;
  }
  return std::nullopt;
}

} // namespace libwebrtc::pc
