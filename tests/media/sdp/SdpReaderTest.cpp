/*
 * Tests the SDP reader together with the attribute parsers that work on the values it leaves as
 * text. A text is read into a SessionDescription, inspected, written out and read again, and both
 * descriptions must be equal. The reader reports success as an empty string and failure as a
 * message, with a line number where one line is to blame. Crypto values have a two-stage check:
 * parse splits them, then keyProblem judges the key.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdp/CryptoAttribute.h"
#include "sdp/RtcpAttribute.h"
#include "sdp/Rtpmap.h"
#include "sdp/SdpReader.h"
#include "sdp/SdpWriter.h"

namespace {

using namespace libwebrtc::sdp;

// The shapes peers and the system send that the reader must take.
TEST(SdpReader, AcceptsWhatPeersAndTheSystemWrite) {
  // The check is a plain function pointer, which the lambdas convert to because they capture
  // nothing. It returns void, as the ASSERT macros require.
  struct Case {
    const char* name;
    std::string text;
    void (*check)(const SessionDescription&);
  };
  const Case cases[] = {
      {"LF line ends, session c=, attributes before rtpmap, trailing blank rtcp-fb",
       "v=0\no=- 1 2 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
       "m=audio 4000 RTP/AVPF 0 101\na=rtcp-fb:0 \na=sendonly\na=rtpmap:101 telephone-event/8000\n",
       [](const SessionDescription& d) {
         ASSERT_EQ(d.media.size(), 1u);
         // The media section has no c= line, so the session's address applies.
         EXPECT_EQ(d.connectionOf(d.media[0])->address, "192.0.2.1");
         EXPECT_EQ(d.media[0].direction(), Direction::kSendOnly);
         // The value is "0 " with a trailing blank, which must not spoil the number.
         EXPECT_EQ(leadingPayloadType(*d.media[0].value("rtcp-fb")), 0);
         EXPECT_EQ(d.origin.version, 2u);
       }},
      {"CRLF, media c= wins over session c=, rtpmap right after c= and b=",
       "v=0\r\no=- 1 1 IN IP4 h\r\ns=x\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
       "m=audio 5000 RTP/SAVP 8\r\nc=IN IP6 ::1\r\nb=AS:64\r\na=rtpmap:8 PCMA/8000\r\n\r\n",
       [](const SessionDescription& d) {
         // Both levels carry a c= line, and the one nearest to the media decides.
         EXPECT_EQ(d.connectionOf(d.media[0])->address, "::1");
         EXPECT_EQ(d.media[0].bandwidths, (std::vector<Bandwidth>{{"AS", 64}}));
         EXPECT_EQ(Rtpmap::parse(*d.media[0].value("rtpmap"))->name, "PCMA");
       }},
      {"port 0 and no formats; every protocol",
       "v=0\no=- 1 1 IN IP4 h\ns=-\nt=0 0\nm=video 0 RTP/AVP\nm=audio 1 RTP/SAVPF 0\nm=audio 2 RTP/AVPF 0\n"
       "m=audio 3 UDP/TLS/RTP/SAVP 0\nm=audio 4 UDP/TLS/RTP/SAVPF 0\nm=audio 5 RTP/AVP 0\n",
       [](const SessionDescription& d) {
         ASSERT_EQ(d.media.size(), 6u);
         // Port 0 marks a rejected stream; such a line is taken even when it lists no formats.
         EXPECT_TRUE(d.media[0].rejected());
         EXPECT_TRUE(d.media[0].formats.empty());
         EXPECT_EQ(d.media[3].protocol, "UDP/TLS/RTP/SAVP");
       }},
      {"ice-ufrag without ice-pwd, remote-candidates, session-level attributes",
       "v=0\no=- 99999999999999999999999 1 IN IP4 h\ns=-\nt=0 0\na=ice-ufrag:abcd\n"
       "m=audio 9 RTP/AVP 0\na=remote-candidates:1 192.0.2.1 4000\na=rtcp:4001\n",
       [](const SessionDescription& d) {
         EXPECT_EQ(d.value("ice-ufrag"), "abcd");
         EXPECT_FALSE(d.has("ice-pwd"));
         // The session id is far above 2^64, so it has to be kept as text and not as a number.
         EXPECT_EQ(d.origin.sessionId, "99999999999999999999999");
         auto rtcp = RtcpAttribute::parse(*d.media[0].value("rtcp"));
         ASSERT_TRUE(rtcp);
         EXPECT_EQ(rtcp->port, 4001);
         // The attribute may give a port alone, and the missing address must stay distinguishable
         // from an empty one.
         EXPECT_FALSE(rtcp->address);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription d;
    ASSERT_EQ(SdpReader::read(c.text, d), "");
    c.check(d);
    // What is read writes back to a text that reads the same.
    SessionDescription again;
    // The comparison is between descriptions and not texts, since the input may use bare LF line
    // ends or blank lines that need not be written back.
    ASSERT_EQ(SdpReader::read(SdpWriter::write(d), again), "");
    EXPECT_EQ(again, d);
  }
}

TEST(SdpReader, RefusesMalformedTextsWithAReason) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "empty description"},
      {"\r\n\r\n", "empty description"},
      {"o=- 1 1 IN IP4 h\n", "line 1: the description must start with v="},
      {"v=1\n", "line 1: unsupported SDP version"},
      {"v=0\ns=-\n", "missing o= line"},
      {"v=0\no=- 1 IN IP4 h\n", "line 2: malformed o= line"},
      {"v=0\no=- x 1 IN IP4 h\n", "line 2: malformed o= line"},
      {"v=0\no=- 1 1 IN IP4 h\nm=audio 70000 RTP/AVP 0\n", "line 3: malformed m= line"},
      {"v=0\no=- 1 1 IN IP4 h\nm=audio -1 RTP/AVP 0\n", "line 3: malformed m= line"},
      {"v=0\no=- 1 1 IN IP4 h\nm=audio 9\n", "line 3: malformed m= line"},
      {"v=0\no=- 1 1 IN IP4 h\nc=IN IP4\n", "line 3: malformed c= line"},
      {"v=0\no=- 1 1 IN IP4 h\nb=AS\n", "line 3: malformed b= line"},
      {"v=0\no=- 1 1 IN IP4 h\nb=AS:x\n", "line 3: malformed b= line"},
      {"v=0\no=- 1 1 IN IP4 h\na=\n", "line 3: empty attribute"},
      {"v=0\no=- 1 1 IN IP4 h\na=:x\n", "line 3: attribute without a name"},
      {"v=0\no=- 1 1 IN IP4 h\nhello\n", "line 3: not of the form <type>=<value>"},
      {"v=0\nm=audio 9 RTP/AVP 0\n", "line 2: m= line before o="},
      {"v=0\no=- 1 1 IN IP4 h\nv=0\n", "line 3: repeated v= line"},
      {std::string("v=0\no=- 1 1 IN IP4 h\n") + std::string(SdpReader::kMaxSize, 'a'), "description too large"},
  };
  for (const auto& c : cases) {
    SessionDescription d;
    // The excerpt keeps a failure readable, as the last text is longer than kMaxSize.
    EXPECT_EQ(SdpReader::read(c.text, d), c.reason) << c.text.substr(0, 60);
  }
}

TEST(SdpReader, CryptoKeyParametersAreCheckedWithoutShowingTheKey) {
  const std::string key = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
  struct Case {
    std::string value;
    const char* problem;
  };
  // After the key come an optional lifetime and an optional MKI as value:length, and either may
  // stand alone. The exponent in 2^99 is too large and an MKI of length 0 is refused. The expected
  // messages name the unsupported suite but show nothing of the key.
  const Case cases[] = {
      {"1 AES_CM_128_HMAC_SHA1_80 " + key, ""},
      {"2 AES_CM_128_HMAC_SHA1_32 " + key + "|2^31", ""},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + "|2^20|1:4", ""},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + "|1:4", ""},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + " KDR=1", ""},
      {"1 AES_256_CM_HMAC_SHA1_80 " + key, "unsupported crypto suite AES_256_CM_HMAC_SHA1_80"},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:c2hvcnQ=", "malformed crypto key"},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGV!", "malformed crypto key"},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + "|2^99", "malformed crypto key parameters"},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + "|1:0", "malformed crypto key parameters"},
      {"1 AES_CM_128_HMAC_SHA1_80 " + key + ";" + key, "several keys in one crypto line are not supported"},
      {"1 AES_CM_128_HMAC_SHA1_80 uri:x", "crypto key method is not inline"},
  };
  for (const auto& c : cases) {
    auto crypto = CryptoAttribute::parse(c.value);
    // All rows must parse, even those with an unusable key, so that the caller can get a reason
    // from keyProblem.
    ASSERT_TRUE(crypto) << c.value;
    EXPECT_EQ(crypto->keyProblem(), c.problem) << c.value;
  }
  // Parsing itself fails when the tag is not a number or the key parameters are absent.
  EXPECT_FALSE(CryptoAttribute::parse("x AES_CM_128_HMAC_SHA1_80 " + key));
  EXPECT_FALSE(CryptoAttribute::parse("1 AES_CM_128_HMAC_SHA1_80"));

  // A generated key is 30 bytes of base64 that the check takes.
  CryptoAttribute generated{1, CryptoAttribute::kSuite80, CryptoAttribute::inlineKey(std::vector<uint8_t>(30, 0xA5)), ""};
  EXPECT_EQ(generated.keyProblem(), "");
  // "inline:" has 7 characters, and 30 bytes give 30 / 3 * 4 = 40 base64 characters without
  // padding.
  EXPECT_EQ(generated.keyParams.size(), 7u + 40u);
}

TEST(SdpReader, DirectionAttributesAreReplacedInPlace) {
  MediaSection m;
  m.add("mid", "0");
  m.add("sendonly");
  m.add("rtcp-mux");
  m.add("inactive");
  // Two directions are present and the later one counts.
  EXPECT_EQ(m.direction(), Direction::kInactive);
  m.setDirection(Direction::kRecvOnly);
  // The first direction attribute is rewritten where it stands and the second is removed, so four
  // attributes become three and recvonly sits between mid and rtcp-mux.
  ASSERT_EQ(m.attributes.size(), 3u);
  EXPECT_EQ(m.attributes[1].name, "recvonly");
  EXPECT_EQ(m.direction(), Direction::kRecvOnly);
}

} // namespace
