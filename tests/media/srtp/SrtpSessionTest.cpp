/*
 * Checks SRTP sessions mostly in pairs: one protects an RTP or RTCP packet in place, the peer
 * unprotects it, and the test compares status, bytes, counters and rollover counters. Keys are
 * made fresh or parsed from crypto attribute lines, then handed to both ends with send and receive
 * swapped. The cases cover round trips, a fixed known answer, damaged and repeated packets,
 * re-keying, MKI key choice and log content. The last ones run sessions across threads and watch
 * how long libsrtp2 stays up. Sessions are expected to hold the library themselves, while fixtures
 * and some tests also keep a separate reference to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "rtp/RtpPacket.h"
#include "srtp/Base64.h"
#include "srtp/CryptoAttribute.h"
#include "srtp/SrtpLibrary.h"
#include "srtp/SrtpSession.h"

namespace {

namespace lw = libwebrtc;
using lw::srtp::CryptoAttribute;
using lw::srtp::CryptoSuite;
using lw::srtp::SrtpSession;
using lw::srtp::SrtpStatus;
using Bytes = std::vector<uint8_t>;

// The check is non-fatal, so a line that fails to parse is reported with its reason and the test
// goes on with a default attribute.
CryptoAttribute parsed(const std::string& text) {
  std::string reason;
  auto a = CryptoAttribute::parse(text, reason);
  EXPECT_TRUE(a) << reason;
  return a.value_or(CryptoAttribute{});
}

CryptoAttribute fresh(CryptoSuite suite, uint32_t tag = 1) {
  return CryptoAttribute::withFreshKey(tag, suite).value();
}

// The same arguments give the same bytes, which lets tests compare two ciphertexts of one packet.
// The payload pattern starts at the sequence number and wraps at 256: for 100 it runs 100, 101 and
// so on, reaching 0 at offset 156. With the 12-byte header the default packet is 172 bytes.
Bytes rtp(uint16_t seq, uint32_t ssrc = 0x11223344, std::size_t payload = 160) {
  lw::rtp::RtpPacket p;
  p.payloadType = 0;
  p.sequenceNumber = seq;
  p.timestamp = 160u * seq;
  p.ssrc = ssrc;
  p.payload.assign(payload, 0);
  for (std::size_t i = 0; i < payload; ++i) p.payload[i] = static_cast<uint8_t>(seq + i);
  return p.serialize();
}

// A receiver report and SDES-less compound is enough for SRTCP.
Bytes rtcp() { return {0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44}; }

// A packet in a buffer with room for the trailer, as a sender holds it.
struct Wire {
  // Usually longer than the packet: bytes from `length` on are spare room. Sessions work in place,
  // and `length` grows on protect and shrinks on unprotect.
  Bytes buffer;
  std::size_t length = 0;

  // The RTCP overhead is used for RTP too, so one type serves both kinds of packet.
  explicit Wire(const Bytes& packet) : buffer(packet), length(packet.size()) {
    buffer.resize(packet.size() + SrtpSession::kMaxRtcpOverhead);
  }
  Bytes bytes() const { return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)}; }
};

// Works on a copy, so the caller's plain packet stays intact for comparison.
Bytes protectRtp(SrtpSession& s, const Bytes& packet) {
  Wire w(packet);
  EXPECT_EQ(s.protectRtp(w.buffer, w.length), SrtpStatus::kOk);
  return w.bytes();
}

// Returns the status instead of checking it, since many callers expect a refusal. The copy lets
// one wire packet be fed in repeatedly, and `out` is left untouched unless the status is kOk.
SrtpStatus unprotectRtp(SrtpSession& s, const Bytes& packet, Bytes* out = nullptr) {
  Wire w(packet);
  const SrtpStatus status = s.unprotectRtp(w.buffer, w.length);
  if (out != nullptr && status == SrtpStatus::kOk) *out = w.bytes();
  return status;
}

// Two line ends, as two engines on one call would hold them.
struct SrtpCall {
  CryptoAttribute aKey, bKey;
  SrtpSession a{"a"}, b{"b"};

  explicit SrtpCall(CryptoSuite suite) : aKey(fresh(suite)), bKey(fresh(suite)) {
    // The first argument is the key this end sends with, the second the one it receives with, so
    // the two calls mirror each other. An empty string means success; a refusal gives a non-empty
    // one.
    EXPECT_EQ(a.update(aKey, bKey), "");
    EXPECT_EQ(b.update(bKey, aKey), "");
  }
};

// Holds libsrtp2 up across a suite, as an engine does, so each test does not
// pay for its start-up self tests.
template <typename Base>
class WithLibrary : public Base {
 public:
  static void SetUpTestSuite() { library = std::make_unique<lw::srtp::SrtpLibrary::Ref>(); }
  static void TearDownTestSuite() { library.reset(); }

 private:
  // One pointer per Base, so the plain and the parameterised fixtures each hold their own
  // reference.
  static inline std::unique_ptr<lw::srtp::SrtpLibrary::Ref> library;
};

using SrtpSessionTest = WithLibrary<::testing::Test>;
// Reports by return value, without gtest checks, so worker threads can count failures themselves.
// It protects and unprotects in the same buffer, and a failed protect skips the receiver.
bool roundTrip(SrtpCall& call, uint16_t seq) {
  Wire w(rtp(seq));
  return call.a.protectRtp(w.buffer, w.length) == SrtpStatus::kOk &&
         call.b.unprotectRtp(w.buffer, w.length) == SrtpStatus::kOk;
}

class SrtpRoundTrip : public WithLibrary<::testing::TestWithParam<CryptoSuite>> {};

TEST_P(SrtpRoundTrip, RtpAndRtcpBothWays) {
  SrtpCall call(GetParam());
  // Tag bytes on the wire: a 172-byte packet becomes 182 with the 80-bit tag and 176 with the
  // 32-bit one.
  const std::size_t tag = GetParam() == CryptoSuite::kAesCm128HmacSha1_80 ? 10 : 4;
  for (uint16_t seq = 100; seq < 105; ++seq) {
    // Both directions use the same SSRC and sequence numbers, which is no replay because each end
    // sends under its own key and keeps its own state.
    for (auto [from, to] : {std::pair{&call.a, &call.b}, std::pair{&call.b, &call.a}}) {
      const Bytes plain = rtp(seq);
      const Bytes wire = protectRtp(*from, plain);
      ASSERT_EQ(wire.size(), plain.size() + tag);
      EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, wire.begin())) << "header stays clear";
      EXPECT_FALSE(std::equal(plain.begin() + 12, plain.end(), wire.begin() + 12)) << "payload is encrypted";
      Bytes back;
      ASSERT_EQ(unprotectRtp(*to, wire, &back), SrtpStatus::kOk);
      EXPECT_EQ(back, plain);
    }
  }
  // SRTCP: index word plus the 80-bit tag whatever the RTP suite.
  Wire w(rtcp());
  ASSERT_EQ(call.a.protectRtcp(w.buffer, w.length), SrtpStatus::kOk);
  // 8 bytes of report, 4 of index and 10 of tag make 22.
  EXPECT_EQ(w.length, rtcp().size() + 4 + 10);
  ASSERT_EQ(call.b.unprotectRtcp(w.buffer, w.length), SrtpStatus::kOk);
  EXPECT_EQ(w.bytes(), rtcp());
  // The five loop passes make b both send and receive five RTP packets; the single RTCP packet was
  // received, not sent, by b.
  const auto c = call.b.counters();
  EXPECT_EQ(c.rtpProtected, 5u);
  EXPECT_EQ(c.rtpUnprotected, 5u);
  EXPECT_EQ(c.rtcpUnprotected, 1u);
  EXPECT_EQ(c.discarded(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpRoundTrip,
                         ::testing::Values(CryptoSuite::kAesCm128HmacSha1_80, CryptoSuite::kAesCm128HmacSha1_32));

// The expected packets were computed apart from libsrtp2, with OpenSSL's
// AES-128-CTR and HMAC-SHA1 following RFC 3711 sections 4.1.1, 4.2 and 4.3
// (that key derivation reproduces the vectors of its Appendix B.3).
TEST_F(SrtpSessionTest, KnownAnswerForOneKeyAndPacket) {
  // A 16-byte AES key followed by a 14-byte salt.
  Bytes master(30);
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<uint8_t>(i);
  Bytes plain = {0x80, 0x00, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 20; ++i) plain.push_back(static_cast<uint8_t>(0xA0 + i));
  // One ciphertext serves both suites, since they differ in tag length alone; the 4-byte tag is
  // the start of the 10-byte one. Counter mode keeps the length at 20 bytes.
  const Bytes cipher = {0x02, 0x04, 0xE1, 0xBB, 0xE3, 0x36, 0xF5, 0xE6, 0x2D, 0x2C,
                        0x22, 0x63, 0x64, 0xE4, 0x97, 0xE2, 0x50, 0x39, 0x8D, 0x97};
  const Bytes tag80 = {0x70, 0xF5, 0x76, 0x0B, 0xCB, 0x06, 0xAA, 0x73, 0x16, 0x6F};
  for (auto suite : {CryptoSuite::kAesCm128HmacSha1_80, CryptoSuite::kAesCm128HmacSha1_32}) {
    const auto line = parsed("1 " + std::string(lw::srtp::cryptoSuiteName(suite)) +
                             " inline:" + lw::srtp::base64Encode(master));
    // A new session for each suite starts with rollover counter 0 and no memory of the sequence
    // number, as the expected bytes assume.
    SrtpSession s("kat");
    ASSERT_EQ(s.update(line, line), "");
    Bytes expected(plain.begin(), plain.begin() + 12);
    expected.insert(expected.end(), cipher.begin(), cipher.end());
    expected.insert(expected.end(), tag80.begin(), tag80.begin() + (suite == CryptoSuite::kAesCm128HmacSha1_80 ? 10 : 4));
    EXPECT_EQ(protectRtp(s, plain), expected);
  }
}

TEST_F(SrtpSessionTest, TamperedReplayedAndJunkPacketsAreDroppedAndCounted) {
  SrtpCall call(CryptoSuite::kAesCm128HmacSha1_80);
  const Bytes wire = protectRtp(call.a, rtp(1));
  // The header travels in clear but is authenticated, so a flipped bit there must fail just like
  // one in the payload or the tag.
  for (std::size_t at : {std::size_t{1} /* header */, std::size_t{40} /* payload */, wire.size() - 1 /* tag */}) {
    Bytes bad = wire;
    bad[at] ^= 0x01;
    EXPECT_EQ(unprotectRtp(call.b, bad), SrtpStatus::kAuthFailed) << at;
  }
  // A packet that fails authentication must not mark its index as seen, or forged copies could
  // block the real one.
  EXPECT_EQ(unprotectRtp(call.b, wire), SrtpStatus::kOk) << "the untouched packet still passes";
  EXPECT_EQ(unprotectRtp(call.b, wire), SrtpStatus::kReplayed);

  Wire r(rtcp());
  ASSERT_EQ(call.a.protectRtcp(r.buffer, r.length), SrtpStatus::kOk);
  const Bytes srtcp = r.bytes();
  Wire tampered(srtcp);
  // Byte 5 lies in the sender SSRC, which SRTCP leaves in clear but authenticates.
  tampered.buffer[5] ^= 0x80;
  EXPECT_EQ(call.b.unprotectRtcp(tampered.buffer, tampered.length), SrtpStatus::kAuthFailed);
  // Two copies are needed because unprotecting rewrites the buffer; a second pass over the first
  // would not be the same packet.
  Wire once(srtcp), twice(srtcp);
  EXPECT_EQ(call.b.unprotectRtcp(once.buffer, once.length), SrtpStatus::kOk);
  EXPECT_EQ(call.b.unprotectRtcp(twice.buffer, twice.length), SrtpStatus::kReplayed);

  // Hostile bytes never reach past their end.
  Bytes csrcPastEnd = wire;
  csrcPastEnd[0] = 0x8F;
  Bytes extensionPastEnd(24, 0);
  extensionPastEnd[0] = 0x90;
  // High byte of the extension length: 0xFF00 words, or 261120 bytes, announced in a 24-byte
  // packet.
  extensionPastEnd[14] = 0xFF;
  Bytes random(200);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 151 + 7);
  // Sets RTP version 2, so the packet is not turned down for its version alone.
  random[0] = 0x80;
  const Bytes junk[] = {{}, {0x80}, Bytes(12, 0x80), Bytes(21, 0x00), csrcPastEnd, extensionPastEnd, random};
  for (const auto& j : junk) {
    EXPECT_NE(unprotectRtp(call.b, j), SrtpStatus::kOk) << j.size();
    Wire w(j);
    EXPECT_NE(call.b.unprotectRtcp(w.buffer, w.length), SrtpStatus::kOk) << j.size();
  }
  // A length beyond the buffer is refused, not read.
  Wire shortBuffer(wire);
  std::size_t tooLong = shortBuffer.buffer.size() + 1;
  EXPECT_EQ(call.b.unprotectRtp(shortBuffer.buffer, tooLong), SrtpStatus::kMalformed);

  const auto c = call.b.counters();
  // Lower bounds, because the junk may be counted under these reasons as well. The total below is
  // exact: 4 failed, 2 replayed, 7 junk packets tried as RTP and as RTCP, and 1 bad length make
  // 21.
  EXPECT_GE(c.authFailures, 4u);
  EXPECT_GE(c.replays, 2u);
  EXPECT_EQ(c.rtpUnprotected + c.rtcpUnprotected, 2u);
  EXPECT_EQ(c.discarded(), 4u + 2u + 2 * std::size(junk) + 1) << "each drop counted once";
}

TEST_F(SrtpSessionTest, NothingLeavesWithoutAContextOrRoom) {
  SrtpSession s("plain");
  Wire w(rtp(1));
  const Bytes before = w.buffer;
  EXPECT_EQ(s.protectRtp(w.buffer, w.length), SrtpStatus::kNoContext);
  // A refused packet stays as it was, with no half-encrypted bytes in the buffer.
  EXPECT_EQ(w.buffer, before);
  EXPECT_FALSE(s.canSend());

  const auto k80 = fresh(CryptoSuite::kAesCm128HmacSha1_80);
  // Both directions must share one suite. The refusal does not stop a later valid update, and it
  // is not counted as a protect failure: the two counted are the missing context and the missing
  // room.
  EXPECT_NE(s.update(k80, fresh(CryptoSuite::kAesCm128HmacSha1_32)), "");
  ASSERT_EQ(s.update(k80, fresh(CryptoSuite::kAesCm128HmacSha1_80)), "");
  Bytes tight = rtp(1);
  std::size_t length = tight.size();
  tight.resize(length + 10);  // room for the tag, not for libsrtp2's worst case
  EXPECT_EQ(s.protectRtp(tight, length), SrtpStatus::kNoRoom);
  EXPECT_EQ(s.counters().protectFailures, 2u);
}

// Re-offers with unchanged keys keep both contexts: the sender's index runs
// on across a sequence wrap, and the receiver still knows what it has seen.
TEST_F(SrtpSessionTest, UnchangedKeysKeepIndexRolloverAndReplayState) {
  SrtpCall call(CryptoSuite::kAesCm128HmacSha1_80);
  std::vector<Bytes> sent;
  // Eight packets run 65530 to 65535, then 0 and 1, so the rollover counter reaches 1 and `seq` is
  // left at 2.
  uint16_t seq = 65530;
  for (int i = 0; i < 8; ++i, ++seq) {
    sent.push_back(protectRtp(call.a, rtp(seq)));
    ASSERT_EQ(unprotectRtp(call.b, sent.back()), SrtpStatus::kOk);
  }
  EXPECT_EQ(call.a.sendRolloverCounter(0x11223344), 1u);
  EXPECT_EQ(call.b.receiveRolloverCounter(0x11223344), 1u);

  // The same keys as new texts (the lifetime may come and go).
  const auto aAgain = parsed(call.aKey.format() + "|2^31");
  const auto bAgain = parsed(call.bKey.format());
  ASSERT_EQ(call.a.update(aAgain, bAgain), "");
  ASSERT_EQ(call.b.update(bAgain, aAgain), "");

  EXPECT_EQ(call.a.sendRolloverCounter(0x11223344), 1u);
  const Bytes next = protectRtp(call.a, rtp(seq));
  EXPECT_EQ(unprotectRtp(call.b, next), SrtpStatus::kOk);
  EXPECT_EQ(unprotectRtp(call.b, sent.back()), SrtpStatus::kReplayed);
  // A sender started over would repeat this packet's bytes exactly.
  SrtpSession restarted("restarted");
  // Uses the very key `call.a` sends with, so any difference in the output comes from the packet
  // index. Equal bytes would mean the keystream was used twice.
  ASSERT_EQ(restarted.update(call.aKey, call.bKey), "");
  EXPECT_NE(protectRtp(restarted, rtp(3)), protectRtp(call.a, rtp(3)))
      << "index 65539 after the wrap, not 3";
}

TEST_F(SrtpSessionTest, ChangedKeysReKeyWithoutRestartingTheIndex) {
  for (auto newSuite : {CryptoSuite::kAesCm128HmacSha1_80, CryptoSuite::kAesCm128HmacSha1_32}) {
    SrtpCall call(CryptoSuite::kAesCm128HmacSha1_80);
    uint16_t seq = 65534;
    for (int i = 0; i < 4; ++i, ++seq) ASSERT_EQ(unprotectRtp(call.b, protectRtp(call.a, rtp(seq))), SrtpStatus::kOk);
    // Sequence number 2, held back and not yet shown to b, so its later refusal is due to the old
    // key and not to replay.
    const Bytes oldKeyPacket = protectRtp(call.a, rtp(seq++));

    const auto aNew = fresh(newSuite, 2);
    // b keeps its key but takes on the new suite, because an update needs the same suite in both
    // directions.
    auto bSame = call.bKey;
    bSame.suite = newSuite;
    ASSERT_EQ(call.a.update(aNew, bSame), "");
    EXPECT_EQ(call.a.sendRolloverCounter(0x11223344), 1u) << "re-keyed, index kept";
    const Bytes newKeyPacket = protectRtp(call.a, rtp(seq++));
    EXPECT_EQ(unprotectRtp(call.b, newKeyPacket), SrtpStatus::kAuthFailed) << "b still has the old key";

    ASSERT_EQ(call.b.update(bSame, aNew), "");
    // The same packet failed a moment ago under the old key; it passes now because that failure
    // left no trace in the replay state.
    EXPECT_EQ(unprotectRtp(call.b, newKeyPacket), SrtpStatus::kOk);
    EXPECT_EQ(unprotectRtp(call.b, oldKeyPacket), SrtpStatus::kAuthFailed);
    EXPECT_EQ(call.b.receiveRolloverCounter(0x11223344), 1u);
    // And back the other way, under b's key with the new suite.
    EXPECT_EQ(unprotectRtp(call.a, protectRtp(call.b, rtp(7, 0x55667788))), SrtpStatus::kOk);
  }
}

// Each SSRC has its own sequence and index. The jump from 10 to 999 belongs to another stream, and
// going back to SSRC 1 at 11 must still work.
TEST_F(SrtpSessionTest, ReceiverFollowsANewSenderSsrc) {
  SrtpCall call(CryptoSuite::kAesCm128HmacSha1_32);
  EXPECT_EQ(unprotectRtp(call.b, protectRtp(call.a, rtp(10, 1))), SrtpStatus::kOk);
  EXPECT_EQ(unprotectRtp(call.b, protectRtp(call.a, rtp(999, 2))), SrtpStatus::kOk);
  EXPECT_EQ(unprotectRtp(call.b, protectRtp(call.a, rtp(11, 1))), SrtpStatus::kOk);
}

TEST_F(SrtpSessionTest, MkiSelectsAmongThePeersKeys) {
  const std::string k1 = lw::srtp::base64Encode(Bytes(30, 1));
  const std::string k2 = lw::srtp::base64Encode(Bytes(30, 2));
  // After the key come a lifetime of 2^20 packets and MKI 7, written in 4 bytes. The receiver
  // lists the same key second, so trying its first key alone would fail.
  const auto senderLine = parsed("1 AES_CM_128_HMAC_SHA1_80 inline:" + k2 + "|2^20|7:4");
  const auto receiverView = parsed("1 AES_CM_128_HMAC_SHA1_80 inline:" + k1 + "|5:4;inline:" + k2 + "|7:4");
  const auto otherKey = fresh(CryptoSuite::kAesCm128HmacSha1_80);
  SrtpSession sender("mki send"), receiver("mki receive");
  ASSERT_EQ(sender.update(senderLine, otherKey), "");
  ASSERT_EQ(receiver.update(otherKey, receiverView), "");
  const Bytes plain = rtp(3);
  const Bytes wire = protectRtp(sender, plain);
  ASSERT_EQ(wire.size(), plain.size() + 4 + 10);
  // The MKI sits between the ciphertext and the 10-byte tag, in big-endian order.
  EXPECT_EQ(Bytes(wire.end() - 14, wire.end() - 10), (Bytes{0, 0, 0, 7}));
  Bytes back;
  ASSERT_EQ(unprotectRtp(receiver, wire, &back), SrtpStatus::kOk);
  EXPECT_EQ(back, plain);

  Bytes unknownMki = protectRtp(sender, rtp(4));
  // Last byte of the MKI, just before the tag: 7 becomes 9, which matches neither key the receiver
  // holds.
  unknownMki[unknownMki.size() - 11] = 9;
  EXPECT_EQ(unprotectRtp(receiver, unknownMki), SrtpStatus::kAuthFailed);
}

TEST_F(SrtpSessionTest, LogLinesNameSuiteAndTagButNeverKeys) {
  std::mutex mutex;
  std::string all;
  // The handler captures locals by reference, so it has to be removed before they go out of scope.
  lw::LibWebRTC::SetLogMessageHandler(
      [&](lw::LogSeverityType, const portable::string& text) {
        std::lock_guard lock(mutex);
        all += std::string(text);
      },
      lw::kVerbose);
  {
    SrtpCall call(CryptoSuite::kAesCm128HmacSha1_32);
    ASSERT_EQ(call.a.update(call.aKey, call.bKey), "");
    ASSERT_EQ(call.a.update(fresh(CryptoSuite::kAesCm128HmacSha1_32, 2), call.bKey), "");
    // Declared after `call`, so it is released before the sessions are destroyed; a log line from
    // their destructors would otherwise wait on this mutex forever.
    std::lock_guard lock(mutex);
    EXPECT_NE(all.find("AES_CM_128_HMAC_SHA1_32, tag 1"), std::string::npos) << all;
    for (const auto* key : {&call.aKey, &call.bKey}) {
      const std::string b64 = lw::srtp::base64Encode(key->keys[0].key.bytes());
      // 12 base64 characters cover the first 9 key bytes, so a shortened key in the log is caught
      // too.
      EXPECT_EQ(all.find(b64.substr(0, 12)), std::string::npos);
    }
    EXPECT_EQ(all.find("inline"), std::string::npos);
  }
  lw::LibWebRTC::RemoveLogMessageHandler();
}


// Re-offers arrive on the signalling thread while packets flow on another;
// with unchanged keys not one packet is lost.
TEST_F(SrtpSessionTest, UpdatesWhilePacketsFlowLoseNothing) {
  SrtpCall call(CryptoSuite::kAesCm128HmacSha1_80);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, sent{0};
  std::thread media([&] {
    // Runs until told to stop and for at least 200 packets, so a quick update loop cannot leave
    // the test with next to no traffic.
    for (uint16_t seq = 0; !stop.load() || sent.load() < 200; ++seq, ++sent) {
      if (!roundTrip(call, seq)) ++failures;
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(call.a.update(call.aKey, call.bKey), "");
    EXPECT_EQ(call.b.update(call.bKey, call.aKey), "");
  }
  stop = true;
  media.join();
  EXPECT_EQ(failures.load(), 0);
}

// Two engines in one process take and drop libsrtp2 from their own threads.
TEST(SrtpLibrary, SharedAcrossThreadsAndKeptUpByAnyHolder) {
  // Later counts are compared with this value, so holders outside the test do not matter.
  const int before = lw::srtp::SrtpLibrary::users();
  std::atomic<int> failures{0};
  auto engine = [&failures](int runs, CryptoSuite suite) {
    for (int i = 0; i < runs; ++i) {
      // Taken before the sessions, and so released after them.
      lw::srtp::SrtpLibrary::Ref ref;
      SrtpCall call(suite);
      if (!ref.ok() || !roundTrip(call, static_cast<uint16_t>(i))) ++failures;
    }
  };
  // Both come and go, so the library starts and stops under them.
  {
    std::thread a(engine, 1, CryptoSuite::kAesCm128HmacSha1_80);
    std::thread b(engine, 1, CryptoSuite::kAesCm128HmacSha1_32);
    a.join();
    b.join();
  }
  EXPECT_EQ(lw::srtp::SrtpLibrary::users(), before);
  // One stays; the other's comings and goings never stop the library under it.
  SrtpCall lasting(CryptoSuite::kAesCm128HmacSha1_80);
  std::thread other(engine, 5, CryptoSuite::kAesCm128HmacSha1_32);
  for (uint16_t seq = 0; seq < 200; ++seq) ASSERT_TRUE(roundTrip(lasting, seq));
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lw::srtp::SrtpLibrary::users(), before + 2);
  EXPECT_TRUE(roundTrip(lasting, 500));
}

// The shared libraries mapped into this process.
std::set<std::string> mappedLibraries() {
  std::set<std::string> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto path = line.find('/');
    if (path != std::string::npos && line.find(".so", path) != std::string::npos) out.insert(line.substr(path));
  }
  return out;
}

// libsrtp2 may stand on a crypto provider that starts with its first cipher
// and stops with its last (Debian builds it on NSS, whose start loads its
// token library): while the library is held, a call's sessions coming and
// going load and unload nothing.
TEST(SrtpLibrary, SessionsComingAndGoingLoadNoLibrary) {
  lw::srtp::SrtpLibrary::Ref ref;
  ASSERT_TRUE(ref.ok());
  // Taken after the Ref, so whatever starting the library loads is already included. Comparing
  // whole sets catches both loads and unloads, once with the sessions alive and once after they
  // are gone.
  const auto before = mappedLibraries();
  {
    SrtpCall call(CryptoSuite::kAesCm128HmacSha1_80);
    EXPECT_TRUE(roundTrip(call, 1));
    EXPECT_EQ(mappedLibraries(), before);
  }
  EXPECT_EQ(mappedLibraries(), before);
}

} // namespace
