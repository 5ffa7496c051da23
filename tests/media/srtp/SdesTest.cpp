/*
 * Covers the SDES keying path from base64 through a single key parameter to a whole crypto
 * attribute, each layer building on the one below. Accepted texts are parsed and formatted back to
 * the same text, so the parsers must keep the spelling of what they read. Refused texts must yield
 * a reason that names the problem and does not contain the start of the test key. Freshly
 * generated attributes go through the same parser at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srtp/Base64.h"
#include "srtp/CryptoAttribute.h"
#include "srtp/SdesKeyParams.h"

namespace {

using libwebrtc::srtp::base64Decode;
using libwebrtc::srtp::base64Encode;
using libwebrtc::srtp::CryptoAttribute;
using libwebrtc::srtp::CryptoSuite;
using libwebrtc::srtp::SdesKeyParams;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// 30 octets 0x00..0x1d.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytes(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
  }
  // The first three octets encode to "+/+/", the two symbols outside letters and digits, and the
  // fourth needs "==" padding.
  const std::vector<uint8_t> all = {0xfb, 0xff, 0xbf, 0x00};
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesEveryOtherText) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal. Without it the last text would end at its NUL
  // and read as the valid "Zm9v". "Zh==" is refused because 'h' sets bits below the first octet,
  // which a lax decoder would drop and so return the same octet as for "Zg==".
  for (auto bad : {"Zg"sv, "Zg="sv, "Zm9"sv, "Zh=="sv, "Zm9="sv /* unused bits set */, "Z==="sv, "===="sv, "Zm=v"sv,
                   "Zm9v===="sv, "Zm9v\n"sv, " Zm9v"sv, "Zm-v"sv, "Zm_v"sv, "Zm9v\0Zm9"sv}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(SdesKeyParams, ParsesKeyLifetimeAndMki) {
  struct Row {
    std::string text;
    std::string lifetime;
    uint64_t mki;
    unsigned mkiLength;
  };
  // The lifetime is compared as text: 1048576 equals 2^20 but must not be rewritten to it, or
  // format would not return the input. 255:1 is the largest value for a one-octet MKI, and 128 is
  // the longest length taken.
  const Row rows[] = {
      {"inline:" + kKey, "", 0, 0},
      {"inline:" + kKey + "|2^20", "2^20", 0, 0},
      {"inline:" + kKey + "|1048576", "1048576", 0, 0},
      {"inline:" + kKey + "|2^31|1:4", "2^31", 1, 4},
      {"inline:" + kKey + "|255:1", "", 255, 1},
      {"inline:" + kKey + "|1:128", "", 1, 128},
  };
  for (const auto& row : rows) {
    std::string reason;
    const auto p = SdesKeyParams::parse(row.text, reason);
    ASSERT_TRUE(p) << row.text << ": " << reason;
    EXPECT_EQ(p->key.bytes()[0], 0x00);
    // Index 29 is the last of the 30 octets, so a key that was cut short or shifted would fail
    // here.
    EXPECT_EQ(p->key.bytes()[29], 0x1d);
    EXPECT_EQ(p->lifetime, row.lifetime);
    EXPECT_EQ(p->mki, row.mki);
    EXPECT_EQ(p->mkiLength, row.mkiLength);
    EXPECT_EQ(p->format(), row.text);
  }
  std::string reason;
  EXPECT_TRUE(SdesKeyParams::parse("INLINE:" + kKey, reason)) << "key method is case-insensitive";
  // The MKI is laid out high octet first in its declared length: 258 is 1 * 256 + 2.
  EXPECT_EQ(SdesKeyParams::parse("inline:" + kKey + "|258:2", reason)->mkiBytes(), (std::vector<uint8_t>{1, 2}));
}

TEST(SdesKeyParams, RefusesMalformedKeysWithAReasonThatHidesTheKey) {
  // Valid base64 of the wrong size, so the refusal has to come from the octet count and not from
  // the decoder.
  const std::string key32 = base64Encode(std::vector<uint8_t>(32, 7));
  // The expected strings are fragments to look for in the reason. Dropping one character leaves
  // 39, which is no multiple of four and therefore fails as base64. 256:1 needs two octets, and
  // 1:129 is one past the longest length. A second lifetime, or a lifetime behind the MKI, is
  // refused because the order of the parts is fixed.
  const std::pair<std::string, std::string> rows[] = {
      {"", "key method"},
      {"sdes:" + kKey, "key method"},
      {"inline:", "0 octets"},
      {"inline:" + kKey.substr(1), "base64"},
      {"inline:" + kKey.substr(0, 39) + "*", "base64"},
      {"inline:" + key32, "32 octets"},
      {"inline:" + base64Encode(std::vector<uint8_t>(29, 7)), "29 octets"},
      {"inline:" + kKey + "|", "lifetime"},
      {"inline:" + kKey + "|2^x", "lifetime"},
      {"inline:" + kKey + "|2^65", "lifetime"},
      {"inline:" + kKey + "|0", "lifetime"},
      {"inline:" + kKey + "|2^20|2^20", "lifetime"},
      {"inline:" + kKey + "|1:0", "MKI"},
      {"inline:" + kKey + "|:4", "MKI"},
      {"inline:" + kKey + "|1:x", "MKI"},
      {"inline:" + kKey + "|256:1", "MKI"},
      {"inline:" + kKey + "|1:129", "MKI"},
      {"inline:" + kKey + "|1:4|2^20", "after the MKI"},
  };
  for (const auto& [text, expected] : rows) {
    std::string reason;
    EXPECT_FALSE(SdesKeyParams::parse(text, reason)) << text;
    EXPECT_NE(reason.find(expected), std::string::npos) << text << ": " << reason;
    // Eight characters are enough to notice a reason that quotes its input.
    EXPECT_EQ(reason.find(kKey.substr(0, 8)), std::string::npos) << reason;
  }
}

TEST(CryptoAttribute, ParsesTagSuiteKeysAndSessionParameters) {
  std::string reason;
  auto a = CryptoAttribute::parse("1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^31", reason);
  ASSERT_TRUE(a) << reason;
  EXPECT_EQ(a->tag, 1u);
  EXPECT_EQ(a->suite, CryptoSuite::kAesCm128HmacSha1_80);
  ASSERT_EQ(a->keys.size(), 1u);
  // No WSH parameter is given, so the default window applies.
  EXPECT_EQ(a->replayWindow, CryptoAttribute::kDefaultReplayWindow);
  EXPECT_EQ(a->format(), "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^31");

  // Two keys are allowed here because both have an MKI of length 2 with different values, 1 and 2.
  // The leading '-' makes the unknown X-OPTIONAL acceptable, while an unknown name without it is
  // refused.
  const std::string text = "123456789 AES_CM_128_HMAC_SHA1_32 inline:" + kKey + "|2^20|1:2;inline:" + kKey +
                           "|2:2 KDR=0 WSH=256 FEC_ORDER=FEC_SRTP -X-OPTIONAL";
  // The line end is dropped in parsing, so format returns the text without it.
  a = CryptoAttribute::parse(text + "\r\n", reason);
  ASSERT_TRUE(a) << reason;
  EXPECT_EQ(a->tag, 123456789u);
  EXPECT_EQ(a->suite, CryptoSuite::kAesCm128HmacSha1_32);
  ASSERT_EQ(a->keys.size(), 2u);
  EXPECT_EQ(a->keys[1].mki, 2u);
  EXPECT_EQ(a->replayWindow, 256u);
  EXPECT_EQ(a->format(), text);
}

TEST(CryptoAttribute, RefusesWhatCannotMakeAContext) {
  const std::string k = " inline:" + kKey;
  // Several keys need MKIs of one length and with distinct values, otherwise a receiver could not
  // tell from a packet which key to use. The tag with ten digits is one longer than the accepted
  // 123456789, and suite names are matched with their case.
  const std::pair<std::string, std::string> rows[] = {
      {"", "needs a tag"},
      {"1 AES_CM_128_HMAC_SHA1_80", "needs a tag"},
      {"x AES_CM_128_HMAC_SHA1_80" + k, "bad crypto tag"},
      {"1234567890 AES_CM_128_HMAC_SHA1_80" + k, "bad crypto tag"},
      {"1 AES_256_CM_HMAC_SHA1_80" + k, "unknown crypto suite AES_256_CM_HMAC_SHA1_80"},
      {"1 aes_cm_128_hmac_sha1_80" + k, "unknown crypto suite"},
      {"1 F8_128_HMAC_SHA1_80" + k, "unknown crypto suite"},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:short", "base64"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + ";inline:" + kKey, "MKIs of one length"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + "|1:1;inline:" + kKey + "|2:2", "MKIs of one length"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + "|1:1;inline:" + kKey + "|1:1", "one MKI"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + " UNENCRYPTED_SRTP", "unencrypted"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + " UNAUTHENTICATED_SRTP", "unauthenticated"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + " KDR=24", "key derivation rate"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + " WSH=10", "window size"},
      {"1 AES_CM_128_HMAC_SHA1_80" + k + " SOMETHING=1", "unknown session parameter"},
  };
  for (const auto& [text, expected] : rows) {
    std::string reason;
    EXPECT_FALSE(CryptoAttribute::parse(text, reason)) << text;
    EXPECT_NE(reason.find(expected), std::string::npos) << text << ": " << reason;
    EXPECT_EQ(reason.find(kKey.substr(0, 8)), std::string::npos) << reason;
  }
}

TEST(CryptoAttribute, FreshKeysAreRandomAndWriteBack) {
  const auto a = CryptoAttribute::withFreshKey(2, CryptoSuite::kAesCm128HmacSha1_32);
  const auto b = CryptoAttribute::withFreshKey(2, CryptoSuite::kAesCm128HmacSha1_32);
  // Generation can fail, so both results are checked before they are dereferenced.
  ASSERT_TRUE(a && b);
  // Two random 30-octet keys match with a chance of 2^-240, so equality means that the keys are
  // not random.
  EXPECT_FALSE(a->keys[0].key == b->keys[0].key);
  const std::string text = a->format();
  // The text is the prefix plus 40 base64 characters, which leaves no room for a lifetime or an
  // MKI.
  EXPECT_EQ(text.size(), std::string("2 AES_CM_128_HMAC_SHA1_32 inline:").size() + 40);
  std::string reason;
  const auto back = CryptoAttribute::parse(text, reason);
  ASSERT_TRUE(back) << reason;
  EXPECT_TRUE(back->keys[0] == a->keys[0]);
}

} // namespace
