/*
 * Turns a binary PPM into an I420 picture. load() opens the path, checks the header, reads the
 * whole raster into memory and then converts it in two passes, luma per pixel and chroma per 2x2
 * block. Each failure sets whyNot and returns null; on success whyNot is left as it was.
 */
#include "PpmImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace libwebrtc::video {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Next header number, skipping blanks and '#' comments; -1 when malformed.
long readNumber(FILE* f) {
  int c = std::getc(f);
  for (;;) {
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
    } else if (c != EOF && std::isspace(c)) {
      c = std::getc(f);
    } else {
      break;
    }
  }
  if (c == EOF || !std::isdigit(c)) return -1;
  long value = 0;
  while (c != EOF && std::isdigit(c)) {
    value = value * 10 + (c - '0');
    // Stops long before the value could overflow. The cap lies above the limits load() checks, so
    // a maxval of 70000 is reported as out of range but 2000000 as a malformed header.
    if (value > 1000000) return -1;
    c = std::getc(f);
  }
  // Exactly one blank ends the number; for maxval it separates the raster.
  if (c == EOF || !std::isspace(c)) return -1;
  return value;
}

uint8_t rgbSample(const uint8_t* p, int bytes, long maxval) {
  // Two-byte samples are stored high byte first.
  const long s = bytes == 1 ? p[0] : (p[0] << 8 | p[1]);
  if (s >= maxval) return 255;
  // Rescales to 0..255 with rounding: sample 50 of maxval 100 gives (12750 + 50) / 100 = 128.
  return static_cast<uint8_t>((s * 255 + maxval / 2) / maxval);
}

}  // namespace

std::shared_ptr<I420Buffer> PpmImage::load(const std::string& path, std::string& whyNot) {
  // Non-blocking open so a FIFO cannot stall the caller; only regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    whyNot = "cannot open";
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    whyNot = "not a regular file";
    return nullptr;
  }
  // Once fdopen succeeds, File owns the descriptor and closes it on every later return; if it
  // fails, fd must still be closed by hand.
  File f(::fdopen(fd, "rb"));
  if (!f) {
    ::close(fd);
    whyNot = "cannot open";
    return nullptr;
  }
  if (std::getc(f.get()) != 'P' || std::getc(f.get()) != '6') {
    whyNot = "not a binary PPM (P6) file";
    return nullptr;
  }
  const long width = readNumber(f.get());
  const long height = readNumber(f.get());
  const long maxval = readNumber(f.get());
  if (width < 0 || height < 0 || maxval < 0) {
    whyNot = "malformed PPM header";
    return nullptr;
  }
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    whyNot = "PPM size out of range";
    return nullptr;
  }
  if (maxval < 1 || maxval > 65535) {
    whyNot = "PPM maxval out of range";
    return nullptr;
  }
  const int bytes = maxval > 255 ? 2 : 1;
  const size_t rowBytes = static_cast<size_t>(width) * 3 * bytes;
  // The checks above bound this at 4096 * 4096 * 6 = 100663296 bytes.
  std::vector<uint8_t> raster(rowBytes * static_cast<size_t>(height));
  if (std::fread(raster.data(), 1, raster.size(), f.get()) != raster.size()) {
    whyNot = "truncated PPM raster";
    return nullptr;
  }

  // Cannot be refused for its size, since kMaxSide here (4096) is below the buffer's own limit of
  // 8192.
  auto img = I420Buffer::create(static_cast<int>(width), static_cast<int>(height));
  const int w = img->width(), h = img->height();
  auto rgbAt = [&](int x, int y, int c) {
    return rgbSample(raster.data() + static_cast<size_t>(y) * rowBytes + (static_cast<size_t>(x) * 3 + c) * bytes, bytes,
                     maxval);
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img->dataY() + static_cast<size_t>(y) * img->strideY();
    for (int x = 0; x < w; ++x) row[x] = rgbToYuv(rgbAt(x, y, 0), rgbAt(x, y, 1), rgbAt(x, y, 2)).y;
  }
  // Chroma from the mean colour of each 2x2 block (clipped at odd edges).
  for (int cy = 0; cy < img->chromaHeight(); ++cy) {
    for (int cx = 0; cx < img->chromaWidth(); ++cx) {
      // n is the number of pixels really in the block: 4 inside, 2 on an odd edge, 1 in an odd
      // corner. It is never 0, because the chroma sides are rounded up from the luma sides.
      int sum[3] = {0, 0, 0}, n = 0;
      for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
        for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += rgbAt(x, y, c);
      // Adding n / 2 rounds the mean to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      const Yuv yuv = rgbToYuv(static_cast<uint8_t>((sum[0] + n / 2) / n), static_cast<uint8_t>((sum[1] + n / 2) / n),
                               static_cast<uint8_t>((sum[2] + n / 2) / n));
      img->dataU()[static_cast<size_t>(cy) * img->strideUV() + cx] = yuv.u;
      img->dataV()[static_cast<size_t>(cy) * img->strideUV() + cx] = yuv.v;
    }
  }
  return img;
}

}  // namespace libwebrtc::video
