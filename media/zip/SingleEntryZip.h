// Packs one file into a new zip archive (the log archive).
#pragma once

#include <string>

namespace libwebrtc::zip {

class SingleEntryZip {
 public:
  // Writes dst (replacing it) as an archive holding one deflated entry with
  // src's bytes and modification time. The entry name keeps only its last
  // path component, so the archive never extracts outside its folder; an
  // empty or dot name falls back to src's own file name. False when src is
  // not a readable regular file or dst cannot be written; dst is then left
  // as it was.
  static bool write(const std::string& src, const std::string& dst, const std::string& entry);
};

}  // namespace libwebrtc::zip
