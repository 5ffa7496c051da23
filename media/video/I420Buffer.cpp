#include "I420Buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace libwebrtc::video {

namespace {

// Source position of each destination sample, pixel centres aligned, in
// 1/256 steps: index of the left (upper) neighbour and the weight of the
// right (lower) one. The last index is clamped with weight 0.
struct AxisMap {
  std::vector<int32_t> index;
  std::vector<uint16_t> weight;

  AxisMap(int srcLen, int dstLen) : index(dstLen), weight(dstLen) {
    for (int d = 0; d < dstLen; ++d) {
      int64_t pos = ((2 * int64_t{d} + 1) * srcLen * 256) / (2 * int64_t{dstLen}) - 128;
      if (pos < 0) pos = 0;
      int64_t i = pos >> 8;
      int64_t w = pos & 255;
      if (i >= srcLen - 1) {
        i = srcLen - 1;
        w = 0;
      }
      index[d] = static_cast<int32_t>(i);
      weight[d] = static_cast<uint16_t>(w);
    }
  }
};

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 limited range to full-range RGB in 16.16 fixed point, by table:
// the luma term, the chroma terms (with the rounding half) and a clamp.
struct ArgbTables {
  int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  uint8_t clampTable[1024];

  static const ArgbTables& get() {
    static const ArgbTables tables;
    return tables;
  }
  // The sums stay within -300..560 after the shift.
  uint32_t pixel(int b, int g, int r) const {
    return uint32_t{clampTable[(b >> 16) + 384]} | uint32_t{clampTable[(g >> 16) + 384]} << 8 |
           uint32_t{clampTable[(r >> 16) + 384]} << 16 | 0xff000000u;
  }

 private:
  ArgbTables() {
    constexpr int kY = 76309, kRV = 104597, kGU = 25675, kGV = 53279, kBU = 132201, kHalf = 32768;
    for (int i = 0; i < 256; ++i) {
      y[i] = (i - 16) * kY;
      rv[i] = kRV * (i - 128) + kHalf;
      gu[i] = -kGU * (i - 128) + kHalf;
      gv[i] = -kGV * (i - 128);
      bu[i] = kBU * (i - 128) + kHalf;
    }
    for (int i = 0; i < 1024; ++i) clampTable[i] = clamp255(i - 384);
  }
};

inline void storeLittleEndian(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }
}

// Eight bytes with the first byte lowest.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Bilinear scaling of one plane, a destination row at a time, sampling the
// four neighbours of each destination pixel directly (the common downscales
// touch far fewer source pixels than a separable pass would). Exact halving
// is the 2x2 mean, which is what the bilinear weights give there.
class RowScaler {
 public:
  RowScaler(int srcW, int srcH, int dstW, int dstH)
      : srcW_(srcW), srcH_(srcH), dstW_(dstW), same_(srcW == dstW && srcH == dstH),
        half_(2 * dstW == srcW && 2 * dstH == srcH), xs_(srcW, dstW),
        ys_(srcH, dstH) {}

  // The destination row dy: a pointer into the plane when the sizes are
  // equal, otherwise `out` filled.
  const uint8_t* row(const uint8_t* plane, int dy, uint8_t* out) const {
    if (same_) return plane + static_cast<size_t>(dy) * srcW_;
    const int y0 = ys_.index[dy];
    const int y1 = std::min(y0 + 1, srcH_ - 1);
    const uint8_t* a = plane + static_cast<size_t>(y0) * srcW_;
    const uint8_t* b = plane + static_cast<size_t>(y1) * srcW_;
    if (half_) {
      int x = 0;
      // Four outputs from eight bytes of each row, as 16-bit lanes in a word.
      for (; x + 4 <= dstW_; x += 4) {
        const uint64_t ra = load64(a + 2 * x), rb = load64(b + 2 * x);
        constexpr uint64_t kLow = 0x00ff00ff00ff00ffull;
        uint64_t sum = (ra & kLow) + ((ra >> 8) & kLow) + (rb & kLow) + ((rb >> 8) & kLow) + 0x0002000200020002ull;
        sum = (sum >> 2) & kLow;
        sum = (sum | (sum >> 8)) & 0x0000ffff0000ffffull;
        const auto packed = static_cast<uint32_t>(sum | (sum >> 16));
        storeLittleEndian(out + x, packed);
      }
      for (; x < dstW_; ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
      return out;
    }
    const int wy = ys_.weight[dy];
    const int last = srcW_ - 1;
    for (int x = 0; x < dstW_; ++x) {
      const int i = xs_.index[x];
      const int j = i < last ? i + 1 : last;
      const int wx = xs_.weight[x];
      const int top = (a[i] << 8) + (a[j] - a[i]) * wx;
      const int bottom = (b[i] << 8) + (b[j] - b[i]) * wx;
      out[x] = static_cast<uint8_t>(((top << 8) + (bottom - top) * wy + (1 << 15)) >> 16);
    }
    return out;
  }

 private:
  int srcW_, srcH_, dstW_;
  bool same_, half_;
  AxisMap xs_, ys_;
};

void scalePlane(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH) {
  const RowScaler scaler(srcW, srcH, dstW, dstH);
  for (int dy = 0; dy < dstH; ++dy) {
    uint8_t* out = dst + static_cast<size_t>(dy) * dstW;
    const uint8_t* row = scaler.row(src, dy, out);
    if (row != out) std::memcpy(out, row, static_cast<size_t>(dstW));
  }
}

bool validSide(int v) { return v >= 1 && v <= I420Buffer::kMaxSide; }

}  // namespace

I420Buffer::I420Buffer(int width, int height)
    : width_(width),
      height_(height),
      y_(static_cast<size_t>(width) * height),
      u_(static_cast<size_t>(chromaWidth()) * chromaHeight()),
      v_(u_.size()) {}

std::shared_ptr<I420Buffer> I420Buffer::create(int width, int height) {
  if (!validSide(width) || !validSide(height)) return nullptr;
  return std::shared_ptr<I420Buffer>(new I420Buffer(width, height));
}

std::shared_ptr<I420Buffer> I420Buffer::copy(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                                             int strideU, const uint8_t* v, int strideV) {
  auto buf = create(width, height);
  if (!buf || !y || !u || !v) return nullptr;
  const int cw = buf->chromaWidth();
  if (strideY < width || strideU < cw || strideV < cw) return nullptr;
  for (int r = 0; r < height; ++r)
    std::memcpy(buf->dataY() + static_cast<size_t>(r) * width, y + static_cast<size_t>(r) * strideY,
                static_cast<size_t>(width));
  for (int r = 0; r < buf->chromaHeight(); ++r) {
    std::memcpy(buf->dataU() + static_cast<size_t>(r) * cw, u + static_cast<size_t>(r) * strideU, static_cast<size_t>(cw));
    std::memcpy(buf->dataV() + static_cast<size_t>(r) * cw, v + static_cast<size_t>(r) * strideV, static_cast<size_t>(cw));
  }
  return buf;
}

void I420Buffer::fill(uint8_t y, uint8_t u, uint8_t v) {
  std::fill(y_.begin(), y_.end(), y);
  std::fill(u_.begin(), u_.end(), u);
  std::fill(v_.begin(), v_.end(), v);
}

std::shared_ptr<I420Buffer> I420Buffer::scaled(int width, int height) const {
  auto out = create(width, height);
  if (!out) return nullptr;
  scalePlane(dataY(), width_, height_, out->dataY(), width, height);
  scalePlane(dataU(), chromaWidth(), chromaHeight(), out->dataU(), out->chromaWidth(), out->chromaHeight());
  scalePlane(dataV(), chromaWidth(), chromaHeight(), out->dataV(), out->chromaWidth(), out->chromaHeight());
  return out;
}

int I420Buffer::convertToArgb(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const {
  if (!dst || dstWidth <= 0 || dstHeight <= 0 || dstWidth > kMaxSide * 4 || dstHeight > kMaxSide * 4)
    return kBadArgument;
  if (dstStride == 0) dstStride = dstWidth * 4;
  if (dstStride < dstWidth * 4) return kBadArgument;

  // Scaled one destination row at a time (luma at the destination size,
  // chroma at half of it), then converted; the rows stay in cache.
  const int cw = chromaWidth(), ch = chromaHeight();
  const int dcw = (dstWidth + 1) / 2, dch = (dstHeight + 1) / 2;
  const RowScaler luma(width_, height_, dstWidth, dstHeight);
  const RowScaler chroma(cw, ch, dcw, dch);
  std::vector<uint8_t> outY(static_cast<size_t>(dstWidth));
  std::vector<uint8_t> outU(static_cast<size_t>(dcw)), outV(static_cast<size_t>(dcw));
  std::vector<int32_t> addR(static_cast<size_t>(dcw)), addG(addR.size()), addB(addR.size());

  const ArgbTables& t = ArgbTables::get();
  int chromaRow = -1;
  for (int dy = 0; dy < dstHeight; ++dy) {
    const uint8_t* ys = luma.row(dataY(), dy, outY.data());
    if (dy / 2 != chromaRow) {
      chromaRow = dy / 2;
      const uint8_t* us = chroma.row(dataU(), chromaRow, outU.data());
      const uint8_t* vs = chroma.row(dataV(), chromaRow, outV.data());
      for (int c = 0; c < dcw; ++c) {
        addR[c] = t.rv[vs[c]];
        addG[c] = t.gu[us[c]] + t.gv[vs[c]];
        addB[c] = t.bu[us[c]];
      }
    }
    uint8_t* out = dst + static_cast<size_t>(dy) * static_cast<size_t>(dstStride);
    // Two pixels share one chroma sample.
    for (size_t c = 0, n = static_cast<size_t>(dstWidth) / 2; c < n; ++c) {
      const int r = addR[c], g = addG[c], b = addB[c];
      const int l0 = t.y[ys[2 * c]], l1 = t.y[ys[2 * c + 1]];
      storeLittleEndian(out + 8 * c, t.pixel(l0 + b, l0 + g, l0 + r));
      storeLittleEndian(out + 8 * c + 4, t.pixel(l1 + b, l1 + g, l1 + r));
    }
    if (dstWidth & 1) {
      const size_t c = static_cast<size_t>(dstWidth) / 2;
      const int l = t.y[ys[2 * c]];
      storeLittleEndian(out + 8 * c, t.pixel(l + addB[c], l + addG[c], l + addR[c]));
    }
  }
  return 0;
}

Yuv rgbToYuv(uint8_t r, uint8_t g, uint8_t b) {
  const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
  return {clamp255(y), clamp255(u), clamp255(v)};
}

}  // namespace libwebrtc::video
