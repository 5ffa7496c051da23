// The VP8 payload format, the frame assembler and the decoder's guards,
// byte by byte.
#include <gtest/gtest.h>

#include <random>

#include "video/KeyFrameFeedback.h"
#include "vp8/Vp8Decoder.h"
#include "vp8/Vp8FrameAssembler.h"
#include "vp8/Vp8Payload.h"

namespace lw = libwebrtc;
using lw::vp8::Vp8FrameAssembler;
using lw::vp8::Vp8Payload;

namespace {

// A frame whose first octet says key (P bit clear) or inter.
std::vector<uint8_t> fakeVp8Frame(std::size_t size, bool key, uint8_t fill = 0x55) {
  std::vector<uint8_t> f(size, fill);
  f[0] = key ? 0x10 : 0x11;
  return f;
}

struct Vp8Stream {
  Vp8FrameAssembler assembler;
  uint16_t sequence = 65530;  // wraps within the first frames
  uint32_t timestamp = 0xfffff000;
  uint16_t picture = 0;

  // Packets of the next frame, in order.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets(const std::vector<uint8_t>& frame) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
    for (auto& p : Vp8Payload::packetize(frame, picture++, 100)) out.emplace_back(sequence++, std::move(p));
    timestamp += 3000;
    return out;
  }
  Vp8FrameAssembler::Result feed(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& ps,
                                 std::size_t skip = SIZE_MAX) {
    Vp8FrameAssembler::Result last;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i == skip) continue;
      auto r = assembler.insert(ps[i].first, timestamp, i + 1 == ps.size(), ps[i].second);
      if (r.frame || r.needKeyFrame) last = std::move(r);
    }
    return last;
  }
};

} // namespace

TEST(Vp8Payload, PacketsStayWithinTheLimitAndReadBack) {
  struct Case {
    std::size_t frame;
    std::size_t maxPayload;
    std::size_t packets;
  };
  for (const Case c : {Case{1, 100, 1}, Case{96, 100, 1}, Case{97, 100, 2}, Case{1000, 100, 11}, Case{5, 5, 5}}) {
    const auto frame = fakeVp8Frame(c.frame, true);
    const auto packets = Vp8Payload::packetize(frame, 0x1234, c.maxPayload);
    ASSERT_EQ(packets.size(), c.packets) << c.frame;
    std::vector<uint8_t> joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].size(), c.maxPayload);
      const auto p = Vp8Payload::parse(packets[i]);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->descriptor.start, i == 0);
      EXPECT_EQ(p->descriptor.pictureId, 0x1234);
      joined.insert(joined.end(), p->data.begin(), p->data.end());
    }
    EXPECT_EQ(joined, frame);
  }
  EXPECT_TRUE(Vp8Payload::packetize({}, 0, 100).empty());
  EXPECT_TRUE(Vp8Payload::packetize(fakeVp8Frame(10, true), 0, Vp8Payload::kDescriptorSize).empty());
}

TEST(Vp8Payload, DescriptorsOfOtherSendersAndTruncations) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    std::optional<uint16_t> pictureId;
  };
  const std::vector<Case> cases = {
      {{0x10, 0x9d}, true, std::nullopt},                  // no extension
      {{0x90, 0x80, 0x05, 0x9d}, true, 5},                 // 7-bit picture id
      {{0x90, 0xf0, 0x81, 0x02, 0x07, 0x40, 0x9d}, true, 0x102},  // all fields
      {{}, false, std::nullopt},
      {{0x10}, false, std::nullopt},                       // no VP8 octets
      {{0x90}, false, std::nullopt},                       // X without its octet
      {{0x90, 0x80}, false, std::nullopt},                 // I without the id
      {{0x90, 0x80, 0x81}, false, std::nullopt},           // M without the low octet
      {{0x90, 0x40}, false, std::nullopt},                 // L without TL0PICIDX
      {{0x90, 0x20, 0x9d}, false, std::nullopt},           // T: the octet is the last one
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto p = Vp8Payload::parse(cases[i].bytes);
    EXPECT_EQ(p.has_value(), cases[i].ok) << i;
    if (p) {
      EXPECT_EQ(p->descriptor.pictureId, cases[i].pictureId) << i;
    }
  }
}

TEST(Vp8FrameAssembler, WholeFramesAcrossTheSequenceWrapAndLossWaitsForAKeyFrame) {
  Vp8Stream s;
  auto r = s.feed(s.packets(fakeVp8Frame(350, false)));
  EXPECT_FALSE(r.frame) << "an inter frame before any key frame";
  EXPECT_TRUE(r.needKeyFrame);

  const auto key = fakeVp8Frame(350, true, 0x21);
  r = s.feed(s.packets(key));
  ASSERT_TRUE(r.frame);
  EXPECT_TRUE(r.frame->key);
  EXPECT_EQ(r.frame->data, key);
  EXPECT_FALSE(s.assembler.waitingForKeyFrame());

  // Packets of a frame in any order.
  const auto inter = fakeVp8Frame(350, false, 0x22);
  auto ps = s.packets(inter);
  std::swap(ps[0], ps[2]);
  auto last = ps.back();
  ps.pop_back();
  ps.insert(ps.begin(), last);
  Vp8FrameAssembler::Result got;
  for (auto& [seq, p] : ps) {
    auto x = s.assembler.insert(seq, s.timestamp, seq == last.first, p);
    if (x.frame) got = std::move(x);
  }
  ASSERT_TRUE(got.frame);
  EXPECT_EQ(got.frame->data, inter);

  // A packet lost in the middle: the frame never completes, the next one
  // shows the loss, and inter frames wait for a key frame.
  const uint64_t dropped = s.assembler.framesDropped();
  r = s.feed(s.packets(fakeVp8Frame(350, false)), 1);
  EXPECT_FALSE(r.frame);
  r = s.feed(s.packets(fakeVp8Frame(350, false)));
  EXPECT_FALSE(r.frame);
  EXPECT_TRUE(r.needKeyFrame);
  EXPECT_GT(s.assembler.framesDropped(), dropped);
  r = s.feed(s.packets(key));
  ASSERT_TRUE(r.frame);
  EXPECT_FALSE(r.needKeyFrame);

  // A whole frame lost between two: the gap in sequence numbers shows it.
  s.packets(fakeVp8Frame(350, false));
  r = s.feed(s.packets(fakeVp8Frame(350, false)));
  EXPECT_FALSE(r.frame);
  EXPECT_TRUE(r.needKeyFrame);
}

TEST(Vp8FrameAssembler, RandomBytesNeverCrashAndStayBounded) {
  std::mt19937 random(7);
  Vp8FrameAssembler a;
  uint64_t malformed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> payload(random() % 40);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    const auto r = a.insert(static_cast<uint16_t>(random() % 64), static_cast<uint32_t>(random() % 8),
                            random() % 4 == 0, payload);
    malformed += r.malformed;
  }
  EXPECT_GT(malformed, 0u);
  // One frame that never ends cannot hold more than the limit.
  Vp8FrameAssembler b;
  std::vector<uint8_t> big(1200, 0x10);
  big[0] = 0x00;
  bool dropped = false;
  for (uint32_t seq = 0; seq < 3000 && !dropped; ++seq) {
    dropped = b.insert(static_cast<uint16_t>(seq), 1, false, big).needKeyFrame;
  }
  EXPECT_TRUE(dropped);
}

TEST(Vp8Decoder, RefusesGarbageAndForgedSizes) {
  lw::vp8::Vp8Decoder d;
  std::mt19937 random(3);
  for (int i = 0; i < 500; ++i) {
    std::vector<uint8_t> frame(1 + random() % 300);
    for (auto& b : frame) b = static_cast<uint8_t>(random());
    if (i % 2 == 0 && frame.size() >= 10) {
      // A key-frame header with a size within limits and garbage after it.
      frame[0] &= 0xfe;
      frame[3] = 0x9d, frame[4] = 0x01, frame[5] = 0x2a;
      frame[6] = 16, frame[7] = 0, frame[8] = 16, frame[9] = 0;
    }
    (void)d.decode(frame);  // garbage may decode to garbage, but never crash
  }
  // 16383 x 16383 claimed: refused before libvpx allocates.
  std::vector<uint8_t> huge = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff, 0x3f, 0, 0, 0, 0};
  int w = 0, h = 0;
  EXPECT_TRUE(lw::vp8::Vp8Decoder::isKeyFrame(huge, &w, &h));
  EXPECT_EQ(w, 16383);
  EXPECT_EQ(d.decode(huge), nullptr);
  EXPECT_EQ(d.decode({}), nullptr);
}

TEST(KeyFrameFeedback, PliAndFirForOurStreamOnly) {
  using lw::video::KeyFrameFeedback;
  int lastFir = -1;
  auto compound = KeyFrameFeedback::pli(1, 42);
  auto more = KeyFrameFeedback::pli(1, 43);  // another stream's
  compound.insert(compound.end(), more.begin(), more.end());
  more = KeyFrameFeedback::fir(1, 42, 7);
  compound.insert(compound.end(), more.begin(), more.end());
  auto r = KeyFrameFeedback::scan(compound, 42, lastFir);
  EXPECT_EQ(r.pli, 1);
  EXPECT_EQ(r.fir, 1);
  // The same FIR again is a repeat, not a new request.
  r = KeyFrameFeedback::scan(KeyFrameFeedback::fir(1, 42, 7), 42, lastFir);
  EXPECT_EQ(r.fir, 0);
  r = KeyFrameFeedback::scan(KeyFrameFeedback::fir(1, 42, 8), 42, lastFir);
  EXPECT_EQ(r.fir, 1);
  // A length past the end stops the walk.
  auto cut = KeyFrameFeedback::pli(1, 42);
  cut[3] = 9;
  EXPECT_EQ(KeyFrameFeedback::scan(cut, 42, lastFir).pli, 0);
}
