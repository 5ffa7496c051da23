// Reads the no-camera picture: a binary PPM (P6) file.
#pragma once

#include <memory>
#include <string>

#include "I420Buffer.h"

namespace libwebrtc::video {

class PpmImage {
 public:
  // Sides above this are refused, so a hostile header cannot make us
  // allocate without bound.
  static constexpr int kMaxSide = 4096;

  // The picture as I420, or null with a reason when the file is missing, not
  // a regular file, not P6, or malformed (bad header, maxval outside 1..65535,
  // sides outside 1..kMaxSide, short raster).
  static std::shared_ptr<I420Buffer> load(const std::string& path, std::string& whyNot);
};

}  // namespace libwebrtc::video
