// Frames and their conversion to 32-bit pixels (B, G, R, A in memory),
// scaled to the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane_media_testing_video.h"

namespace lw = libwebrtc;
using lw::testing::CreateI420Frame;
using lw::testing::CreateSolidFrame;

namespace {

// Channels are widened to int so that comparisons and failure messages work on plain numbers.
struct Bgra {
  int b, g, r, a;
};

// The stride is in bytes, not pixels. With stride 12, pixel (2, 1) starts at byte 12 + 8 = 20.
Bgra pixelAt(const std::vector<uint8_t>& argb, int stride, int x, int y) {
  const uint8_t* p = argb.data() + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x);
  return {p[0], p[1], p[2], p[3]};
}

// Grey frame from luma rows (chroma neutral).
lw::scoped_refptr<lw::RTCVideoFrame> lumaFrame(int w, int h, const std::vector<uint8_t>& luma) {
  // Chroma is halved in both directions and rounded up, so a width of 3 still gets 2 chroma
  // columns. The value 128 means no colour.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> chroma(static_cast<size_t>(cw) * ch, 128);
  return CreateI420Frame(w, h, luma.data(), w, chroma.data(), cw, chroma.data(), cw);
}

// The luma list must hold srcW * srcH values and the grey list dstW * dstH, since both are indexed
// without a check.
struct ScaleCase {
  const char* name;
  int srcW, srcH;
  std::vector<uint8_t> luma;  // rows of the source
  int dstW, dstH;
  std::vector<int> grey;  // expected R = G = B of each destination pixel, row by row
};

// Bilinear with pixel centres aligned: halving averages 2x2 blocks,
// doubling interpolates between neighbours and keeps the edges.
TEST(VideoFrame, ScaledGreyValues) {
  // Luma 16 is black and 235 is white, so grey = (luma - 16) * 255 / 219, and 126 gives 128. When
  // doubling, the second pixel's centre lies at 0.25 between the sources: 16 + 0.25 * 219 = 70.75,
  // which gives 64. At a third, the single centre falls exactly on the middle pixel, so its
  // neighbours add nothing.
  const std::vector<ScaleCase> cases = {
      {"same size keeps black, grey and white", 3, 1, {16, 126, 235}, 3, 1, {0, 128, 255}},
      {"doubling interpolates", 2, 1, {16, 235}, 4, 1, {0, 64, 191, 255}},
      {"halving averages blocks", 4, 2, {16, 16, 235, 235, 16, 16, 235, 235}, 2, 1, {0, 255}},
      {"halving mixes a checker to mid grey", 2, 2, {16, 235, 235, 16}, 1, 1, {128}},
      {"a third keeps the centre pixel", 3, 3, {16, 16, 16, 16, 235, 16, 16, 16, 16}, 1, 1, {255}},
      {"vertical doubling", 1, 2, {235, 16}, 1, 4, {255, 191, 64, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = lumaFrame(c.srcW, c.srcH, c.luma);
    ASSERT_TRUE(frame);
    // The filler is not 255, so an alpha byte left unwritten fails the check below.
    std::vector<uint8_t> out(static_cast<size_t>(c.dstW) * c.dstH * 4, 0x5a);
    ASSERT_EQ(frame->ConvertToARGB(lw::RTCVideoFrame::kARGB, out.data(), 0, c.dstW, c.dstH), 0);
    for (int i = 0; i < c.dstW * c.dstH; ++i) {
      const Bgra p = pixelAt(out, c.dstW * 4, i % c.dstW, i / c.dstW);
      // The tolerance covers rounding only. The three channels must still match exactly, because
      // neutral chroma adds no tint.
      EXPECT_NEAR(p.r, c.grey[static_cast<size_t>(i)], 1) << "pixel " << i;
      EXPECT_EQ(p.r, p.g);
      EXPECT_EQ(p.g, p.b);
      EXPECT_EQ(p.a, 255);
    }
  }
}

TEST(VideoFrame, ColoursComeOutInBgraByteOrder) {
  struct Colour {
    uint8_t r, g, b;
  };
  for (const Colour c : {Colour{255, 0, 0}, Colour{0, 255, 0}, Colour{0, 0, 255}, Colour{255, 255, 0},
                         Colour{40, 120, 200}}) {
    auto frame = CreateSolidFrame(6, 4, c.r, c.g, c.b);
    std::vector<uint8_t> out(3 * 2 * 4);
    ASSERT_EQ(frame->ConvertToARGB(0, out.data(), 0, 3, 2), 0);
    // The bottom right pixel, in the last 4 of the 24 bytes, so a wrong row step would show.
    const Bgra p = pixelAt(out, 12, 2, 1);
    // Going through luma and chroma and back costs a little precision, even for a solid colour.
    EXPECT_NEAR(p.r, c.r, 2);
    EXPECT_NEAR(p.g, c.g, 2);
    EXPECT_NEAR(p.b, c.b, 2);
    EXPECT_EQ(p.a, 255);
  }
}

TEST(VideoFrame, StrideLeavesPaddingAlone) {
  auto frame = CreateSolidFrame(4, 4, 255, 255, 255);
  // 8 bytes of pixels and 5 of padding. The stride of 13 is not a multiple of 4, so rows need not
  // start on a pixel-sized boundary.
  const int stride = 2 * 4 + 5;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * 3, 0xab);
  ASSERT_EQ(frame->ConvertToARGB(0, out.data(), stride, 2, 3), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(pixelAt(out, stride, 1, y).r, 255);
    // Bytes 8 to 12 of each row must keep the filler, the last row included.
    for (int pad = 8; pad < stride; ++pad) EXPECT_EQ(out[static_cast<size_t>(y) * stride + pad], 0xab);
  }
}

TEST(VideoFrame, BadArgumentsAreRefusedWithoutWriting) {
  auto frame = CreateSolidFrame(8, 8, 10, 20, 30);
  // Exactly one 8x8 picture, so the size itself gives no reason to refuse.
  std::vector<uint8_t> out(64 * 4, 0xcd);
  struct Bad {
    const char* name;
    int kind;
    uint8_t* dst;
    int stride, w, h;
    int expected;
  };
  // Eight pixels need 32 bytes, so 31 is one short. A negative stride is refused and does not flip
  // the picture. A width of 1 << 30 times 4 bytes is 2^32, which no longer fits in 32 bits.
  const Bad cases[] = {
      {"null destination", 0, nullptr, 0, 8, 8, lw::RTCVideoFrame::kBadArgument},
      {"zero width", 0, out.data(), 0, 0, 8, lw::RTCVideoFrame::kBadArgument},
      {"negative height", 0, out.data(), 0, 8, -1, lw::RTCVideoFrame::kBadArgument},
      {"stride below the width", 0, out.data(), 31, 8, 8, lw::RTCVideoFrame::kBadArgument},
      {"negative stride", 0, out.data(), -32, 8, 8, lw::RTCVideoFrame::kBadArgument},
      {"absurd width", 0, out.data(), 0, 1 << 30, 1, lw::RTCVideoFrame::kBadArgument},
      {"unknown kind", 1, out.data(), 0, 8, 8, lw::RTCVideoFrame::kUnsupportedKind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame->ConvertToARGB(c.kind, c.dst, c.stride, c.w, c.h), c.expected);
    // Checked after each case, so arguments must be judged before the first byte is written.
    for (uint8_t byte : out) ASSERT_EQ(byte, 0xcd);
  }
}

// Odd sizes on both sides, and extreme ratios: every pixel is written and a
// solid colour stays that colour.
TEST(VideoFrame, OddAndExtremeSizesKeepASolidColour) {
  // With a 1x1 source every destination pixel lies at or beyond an edge, so sampling must stay
  // inside the only pixel there is.
  const struct {
    int srcW, srcH, dstW, dstH;
  } sizes[] = {{1, 1, 1, 1}, {3, 3, 5, 7}, {7, 5, 3, 3}, {1, 1, 640, 2}, {641, 479, 1, 1}, {2, 1, 1, 9}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + " -> " + std::to_string(s.dstW) + "x" +
                 std::to_string(s.dstH));
    auto frame = CreateSolidFrame(s.srcW, s.srcH, 200, 100, 50);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width(), s.srcW);
    EXPECT_EQ(frame->Height(), s.srcH);
    std::vector<uint8_t> out(static_cast<size_t>(s.dstW) * s.dstH * 4, 0);
    ASSERT_EQ(frame->ConvertToARGB(0, out.data(), 0, s.dstW, s.dstH), 0);
    for (int i = 0; i < s.dstW * s.dstH; ++i) {
      const Bgra p = pixelAt(out, s.dstW * 4, i % s.dstW, i / s.dstW);
      // ASSERT stops at the first wrong pixel; the largest destination has 1280 of them and would
      // flood the log.
      ASSERT_NEAR(p.r, 200, 2);
      ASSERT_NEAR(p.g, 100, 2);
      ASSERT_NEAR(p.b, 50, 2);
      ASSERT_EQ(p.a, 255);
    }
  }
}

TEST(VideoFrame, CreationRefusesBadPlanes) {
  // Large enough for every plane used below, so each refusal comes from the size, pointer or
  // stride.
  std::vector<uint8_t> plane(64, 16);
  EXPECT_FALSE(CreateI420Frame(0, 4, plane.data(), 4, plane.data(), 2, plane.data(), 2));
  EXPECT_FALSE(CreateI420Frame(4, 4, nullptr, 4, plane.data(), 2, plane.data(), 2));
  EXPECT_FALSE(CreateI420Frame(4, 4, plane.data(), 3, plane.data(), 2, plane.data(), 2));
  // Width 5 needs 3 chroma bytes a row, so the first chroma stride of 2 is too short although the
  // second is right.
  EXPECT_FALSE(CreateI420Frame(5, 4, plane.data(), 5, plane.data(), 2, plane.data(), 3));
  auto rotated = CreateI420Frame(4, 4, plane.data(), 4, plane.data(), 2, plane.data(), 2, 270, 42);
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->Rotation(), 270);
  EXPECT_EQ(rotated->TimestampUs(), 42);
  // A rotation that is not a quarter turn does not refuse the frame; it falls back to 0.
  EXPECT_EQ(CreateI420Frame(4, 4, plane.data(), 4, plane.data(), 2, plane.data(), 2, 45)->Rotation(), 0);
}

} // namespace
