// The statistics text a call's host reads, written from GetStats' reports the
// way the system writes it (an array of objects, "type" first, then every
// defined member of its fixed name set, strings quoted, numbers bare and
// unescaped), and a strict RFC 8259 reader to check such texts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_media_stats.h"

namespace orvane::mediatest {

std::string statsJson(const portable::vector<libwebrtc::scoped_refptr<libwebrtc::MediaRTCStats>>& reports);

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // the string, or the number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in order

  // The member named `name` of an object, or nullptr.
  const Json* find(std::string_view name) const;
};

// The whole text as one JSON value, or none (with the reason) when it breaks
// the grammar anywhere.
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);

} // namespace orvane::mediatest
