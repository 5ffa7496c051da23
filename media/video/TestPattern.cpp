/*
 * Paints one synthetic frame into a buffer the caller supplies. draw() either fills it with the
 * solid colour or computes the bars for the top row of each plane, copies that row downwards and
 * lastly stamps the frame number over the result. The picture depends only on the settings, the
 * buffer size and the frame number, so the same inputs give the same pixels.
 */
#include "TestPattern.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace libwebrtc::video {

const uint8_t TestPattern::kBarRgb[kBars][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

namespace {

// 3x5 digits, one row per 3 bits, top row first.
constexpr uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                    {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                    {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// Adding the offset moves the bars left, and the modulo wraps them round. At width 640 and offset
// 10, x = 70 gives 80 * 8 / 640 = bar 1, which at offset 0 began at x = 80.
int barAt(int x, int width, int offset) { return static_cast<int>(((int64_t{x} + offset) % width) * TestPattern::kBars / width); }

void drawCounter(I420Buffer& f, uint64_t number) {
  const std::string text = std::to_string(number);
  const int cell = std::max(1, f.height() / 60);
  // Each digit takes 3 cells and a gap, and one more cell is the left margin: "12" at height 480
  // has cell 8 and a box of 9 * 8 = 72 pixels.
  const int boxW = (static_cast<int>(text.size()) * 4 + 1) * cell;
  const int boxH = 7 * cell;
  const int x0 = cell, y0 = cell;
  for (int y = 0; y < boxH && y0 + y < f.height(); ++y) {
    uint8_t* row = f.dataY() + static_cast<size_t>(y0 + y) * f.strideY();
    const int gy = y / cell - 1;  // glyph row, -1 and 5 are the margins
    for (int x = 0; x < boxW && x0 + x < f.width(); ++x) {
      const int gx = x / cell - 1;
      bool lit = false;
      // Column 3 of each group of four is the gap; the last gap is also the right margin, so gx /
      // 4 stays within the text.
      if (gy >= 0 && gy < 5 && gx >= 0 && gx % 4 != 3) {
        const int digit = text[static_cast<size_t>(gx / 4)] - '0';
        // Bit 2 is the leftmost column: row value 6 (binary 110) lights the left and middle cells.
        lit = (kDigits[digit][gy] >> (2 - gx % 4)) & 1;
      }
      row[x0 + x] = lit ? 235 : 16;
    }
  }
  // Grey chroma under the box so the digits stay black and white.
  const int cx0 = x0 / 2, cy0 = y0 / 2;
  // Rounded up, so a chroma sample only partly under the box turns grey too.
  const int cx1 = std::min(f.chromaWidth(), (x0 + boxW + 1) / 2);
  const int cy1 = std::min(f.chromaHeight(), (y0 + boxH + 1) / 2);
  for (int y = cy0; y < cy1; ++y) {
    // On a very narrow, tall frame the box can start beyond the chroma plane; a negative width
    // cast to size_t would become a huge memset.
    if (cx1 <= cx0) break;
    std::memset(f.dataU() + static_cast<size_t>(y) * f.strideUV() + cx0, 128, static_cast<size_t>(cx1 - cx0));
    std::memset(f.dataV() + static_cast<size_t>(y) * f.strideUV() + cx0, 128, static_cast<size_t>(cx1 - cx0));
  }
}

}  // namespace

void TestPattern::draw(I420Buffer& f, uint64_t frameNumber) const {
  if (solid_) {
    f.fill(colour_.y, colour_.u, colour_.v);
    return;
  }
  Yuv bars[kBars];
  for (int i = 0; i < kBars; ++i) bars[i] = rgbToYuv(kBarRgb[i][0], kBarRgb[i][1], kBarRgb[i][2]);
  const int step = std::max(1, f.width() / 64);
  // At width 640 the step is 10, so the pattern repeats after 64 frames.
  const int offset = static_cast<int>((frameNumber * static_cast<uint64_t>(step)) % static_cast<uint64_t>(f.width()));

  uint8_t* y0 = f.dataY();
  for (int x = 0; x < f.width(); ++x) y0[x] = bars[barAt(x, f.width(), offset)].y;
  for (int r = 1; r < f.height(); ++r) std::memcpy(y0 + static_cast<size_t>(r) * f.strideY(), y0, static_cast<size_t>(f.width()));

  uint8_t* u0 = f.dataU();
  uint8_t* v0 = f.dataV();
  for (int x = 0; x < f.chromaWidth(); ++x) {
    // Takes the colour at the left luma column of each pair, with the same offset, so chroma edges
    // follow the luma bars.
    const Yuv& c = bars[barAt(std::min(2 * x, f.width() - 1), f.width(), offset)];
    u0[x] = c.u;
    v0[x] = c.v;
  }
  for (int r = 1; r < f.chromaHeight(); ++r) {
    std::memcpy(u0 + static_cast<size_t>(r) * f.strideUV(), u0, static_cast<size_t>(f.chromaWidth()));
    std::memcpy(v0 + static_cast<size_t>(r) * f.strideUV(), v0, static_cast<size_t>(f.chromaWidth()));
  }
  drawCounter(f, frameNumber);
}

}  // namespace libwebrtc::video
