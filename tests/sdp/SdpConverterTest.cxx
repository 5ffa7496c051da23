/*
 * Checks how SDP text becomes the container objects, field by field. Most tests build a body, pass
 * it through the stack's SdpContents and then the converter, and inspect the result; others hand
 * single candidate, crypto or capability values straight to the converter's parsers. The cases
 * cover values inherited from the session, ports worked out from other ports, unknown values that
 * are dropped or kept, and malformed input that must raise ParseException. The tests share only
 * constants and small builders, so they can run in any order.
 */
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SdpContents.hxx"
#include "sdp/SdpConverter.hxx"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace sdpcontainer;
using L = SdpMediaLine;

namespace
{

// Lines joined with CRLF.
std::string crlf(std::initializer_list<const char*> lines)
{
   // The last line gets its CRLF too, so the results of several calls can be joined into one body.
   std::string text;
   for (const char* l : lines) text += std::string(l) + "\r\n";
   return text;
}

// The parsed body is gone when this returns, so the checks on the result rely on the container
// holding its own data. Exceptions from either stage pass through to the test.
std::unique_ptr<Sdp> convert(const std::string& text)
{
   const resip::SdpContents body{resip::Data(text)};
   return SdpConverter::createSdpFromSdpContents(body);
}

// These repeat the inline key text of the offer below, up to the "|" or the space, and must change
// together with it.
constexpr const char* kAudioKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
constexpr const char* kVideoKey = "PS1uQCVeeiNdc2pQT3VyIH5ZV3hNcHFRUDhJZVVk";

// The two media sections differ on purpose-relevant points: audio has a=rtcp but no ICE
// credentials, while video has its own ice-ufrag but no a=rtcp. Neither has a c= line, so both
// depend on the session's.
const std::string kOffer = crlf({
   "v=0",
   "o=alice 2890844526 2890844527 IN IP4 192.0.2.10",
   "s=call",
   "i=a test call",
   "u=http://www.example.com/seminars/sdp.pdf",
   "e=j.doe@example.com (Jane Doe)",
   "p=+1 617 555-6011",
   "c=IN IP4 192.0.2.10",
   "b=AS:512",
   "b=X-YZ:128",
   "t=0 0",
   "a=group:BUNDLE 0 1",
   "a=group:LS 0 1",
   "a=ice-ufrag:F7gI",
   "a=ice-pwd:x9cml/YzichV2+XlhiMu8g",
   "a=tool:orvane",
   "m=audio 49170 RTP/SAVP 111 0 101",
   "a=mid:0",
   "a=rtpmap:111 opus/48000/2",
   "a=fmtp:111 minptime=10;useinbandfec=1",
   "a=rtpmap:0 PCMU/8000",
   "a=rtpmap:101 telephone-event/8000",
   "a=fmtp:101 0-15",
   "a=ptime:20",
   "a=rtcp:49171",
   "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4",
   "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20",
   "a=candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ host",
   "a=candidate:2 1 UDP 1694498815 198.51.100.7 61000 typ srflx raddr 192.0.2.10 rport 49170",
   "a=candidate:3 2 UDP 2130706430 192.0.2.10 49171 typ host",
   "a=sendrecv",
   "m=video 51372 RTP/SAVPF 96",
   "a=mid:1",
   "a=rtpmap:96 VP8/90000",
   "a=rtcp-fb:96 nack",
   "a=rtcp-fb:96 nack pli",
   "a=rtcp-fb:96 ccm fir",
   "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeiNdc2pQT3VyIH5ZV3hNcHFRUDhJZVVk KDR=2 UNENCRYPTED_SRTCP WSH=64 FOO=bar",
   "a=ice-ufrag:V1dq",
   "a=setup:ACTPASS",
   "a=recvonly",
   "a=framerate:30",
});

TEST(SdpConverter, RealisticAudioVideoOffer)
{
   const auto sdp = convert(kOffer);
   EXPECT_EQ(sdp->sdpVersion(), 0);
   EXPECT_EQ(sdp->originatorUserName(), "alice");
   EXPECT_EQ(sdp->originatorSessionVersion(), 2890844527u);
   EXPECT_EQ(sdp->originatorAddressType(), Sdp::AddressType::Ip4);
   EXPECT_EQ(sdp->originatorNetType(), Sdp::NetType::In);
   EXPECT_EQ(sdp->sessionUri(), "http://www.example.com/seminars/sdp.pdf");
   // ASSERT ends the test on a wrong size, so the index on the next line is not applied to an
   // empty list.
   ASSERT_EQ(sdp->emailAddresses().size(), 1u);
   EXPECT_EQ(sdp->emailAddresses()[0], "j.doe@example.com (Jane Doe)");
   ASSERT_EQ(sdp->bandwidths().size(), 1u); // the unknown modifier is dropped
   EXPECT_EQ(sdp->bandwidths()[0].type, Sdp::BandwidthType::As);
   ASSERT_EQ(sdp->groups().size(), 1u); // BUNDLE is not in the table
   EXPECT_EQ(sdp->groups()[0].semantics, Sdp::GroupSemantics::Ls);
   EXPECT_EQ(sdp->groups()[0].identificationTags, (std::vector<std::string>{"0", "1"}));
   EXPECT_EQ(sdp->toolNameAndVersion(), "orvane");
   ASSERT_EQ(sdp->mediaLines().size(), 2u);

   const L& audio = *sdp->mediaLines()[0];
   EXPECT_EQ(audio.mediaType(), L::MediaType::Audio);
   EXPECT_EQ(audio.transportProtocolType(), L::TransportProtocol::RtpSavp);
   EXPECT_EQ(audio.identificationTag(), "0");
   ASSERT_EQ(audio.codecs().size(), 3u);
   // Codecs are expected in the order of the formats on the m= line: 111, 0, 101.
   EXPECT_EQ(audio.codecs()[0].mimeSubtype(), "opus");
   EXPECT_EQ(audio.codecs()[0].mimeType(), "audio");
   EXPECT_EQ(audio.codecs()[0].rate(), 48000u);
   EXPECT_EQ(audio.codecs()[0].numChannels(), 2);
   // The packet length is in microseconds and the packet time in milliseconds, so a=ptime:20 reads
   // as 20000 here and as 20 further down.
   EXPECT_EQ(audio.codecs()[0].packetLength(), 20000);
   EXPECT_EQ(audio.codecs()[0].formatParameters(), "minptime=10;useinbandfec=1");
   EXPECT_EQ(audio.codecs()[1].payloadType(), 0);
   // An rtpmap without a channel count, such as PCMU/8000, means one channel.
   EXPECT_EQ(audio.codecs()[1].numChannels(), 1);
   EXPECT_EQ(audio.codecs()[2].formatParameters(), "0-15");
   EXPECT_EQ(audio.packetTime(), 20);
   ASSERT_EQ(audio.connections().size(), 1u);
   // The address comes from the session's c= line and the port from the m= line.
   EXPECT_EQ(audio.connections()[0].address, "192.0.2.10");
   EXPECT_EQ(audio.connections()[0].port, 49170u);
   ASSERT_EQ(audio.rtcpConnections().size(), 1u);
   EXPECT_EQ(audio.rtcpConnections()[0].port, 49171u);
   // a=rtcp:49171 names only a port, so the address is that of the RTP connection.
   EXPECT_EQ(audio.rtcpConnections()[0].address, "192.0.2.10");

   ASSERT_EQ(audio.cryptos().size(), 2u);
   const auto& c1 = audio.cryptos()[0];
   EXPECT_EQ(c1.tag, 1u);
   EXPECT_EQ(c1.suite, L::CryptoSuite::AesCm128HmacSha1_80);
   ASSERT_EQ(c1.keyParams.size(), 1u);
   EXPECT_EQ(c1.keyParams[0].method, L::CryptoKeyMethod::Inline);
   EXPECT_EQ(c1.keyParams[0].keyValue, kAudioKey);
   // The lifetime 2^20 is stored as its value, 1048576. The "1:4" after it is the MKI value 1 with
   // a length of 4 bytes.
   EXPECT_EQ(c1.keyParams[0].srtpLifetime, 1048576u);
   EXPECT_EQ(c1.keyParams[0].mkiValue, 1u);
   EXPECT_EQ(c1.keyParams[0].mkiLength, 4u);
   EXPECT_EQ(audio.cryptos()[1].suite, L::CryptoSuite::AesCm128HmacSha1_32);
   // The second crypto line ends after its lifetime, and a length of 0 stands for no MKI.
   EXPECT_EQ(audio.cryptos()[1].keyParams[0].mkiLength, 0u);

   // Session-level ICE credentials apply to the audio line, which has none.
   EXPECT_EQ(audio.iceUserFrag(), "F7gI");
   EXPECT_EQ(audio.icePassword(), "x9cml/YzichV2+XlhiMu8g");
   ASSERT_EQ(audio.candidates().size(), 3u);
   // Component 1 of a candidate is RTP and component 2 is RTCP; the audio section offers both.
   EXPECT_TRUE(audio.isRtpCandidatePresent());
   EXPECT_TRUE(audio.isRtcpCandidatePresent());
   // The set runs from highest to lowest priority, not in the order of the text: the srflx
   // candidate is second in the offer but comes last here, with 1694498815 against 2130706430 and
   // 2130706431.
   const SdpCandidate& best = *audio.candidates().begin();
   EXPECT_EQ(best.priority(), 2130706431u);
   EXPECT_TRUE(best.isInUse());
   const SdpCandidate& srflx = *audio.candidates().rbegin();
   EXPECT_EQ(srflx.candidateType(), SdpCandidate::CandidateType::Srflx);
   EXPECT_EQ(srflx.relatedAddress(), "192.0.2.10");
   EXPECT_EQ(srflx.relatedPort(), 49170u);
   EXPECT_FALSE(srflx.isInUse());
   EXPECT_EQ(audio.direction(), L::Direction::SendRecv);

   const L& video = *sdp->mediaLines()[1];
   EXPECT_EQ(video.transportProtocolType(), L::TransportProtocol::RtpSavpf);
   ASSERT_EQ(video.codecs().size(), 1u);
   EXPECT_EQ(video.codecs()[0].mimeSubtype(), "VP8");
   EXPECT_EQ(video.codecs()[0].rate(), 90000u);
   // The section's own value wins over the session's "F7gI".
   EXPECT_EQ(video.iceUserFrag(), "V1dq");
   EXPECT_EQ(video.direction(), L::Direction::RecvOnly);
   // The offer writes ACTPASS in capitals, so the match must ignore case.
   EXPECT_EQ(video.tcpSetupAttribute(), L::TcpSetupAttribute::ActPass);
   EXPECT_EQ(video.frameRate(), 30u);
   // Without a=rtcp the port is the RTP port plus one, 51372 + 1.
   EXPECT_EQ(video.rtcpConnections()[0].port, 51373u);
   ASSERT_EQ(video.cryptos().size(), 1u);
   const auto& vc = video.cryptos()[0];
   EXPECT_EQ(vc.keyParams[0].keyValue, kVideoKey);
   // The KDR number is kept as written, not raised to a power of two.
   EXPECT_EQ(vc.keyDerivationRate, 2u);
   // UNENCRYPTED_SRTCP clears only the SRTCP flag; SRTP stays encrypted.
   EXPECT_FALSE(vc.encryptedSrtcp);
   EXPECT_TRUE(vc.encryptedSrtp);
   EXPECT_EQ(vc.windowSizeHint, 64u);
   // A session parameter with an unknown name is kept whole, name and value together.
   EXPECT_EQ(vc.genericSessionParams, (std::vector<std::string>{"FOO=bar"}));
}

TEST(SdpConverter, ConvertingLeavesTheBodyAsItWas)
{
   const resip::SdpContents body{resip::Data(kOffer)};
   // A copy of the serialised body taken before the conversion; comparing it with a second one
   // afterwards shows any change made through the const reference.
   const resip::Data before = body.getBodyData();
   SdpConverter::createSdpFromSdpContents(body);
   EXPECT_EQ(body.getBodyData(), before);
}

// The extra session lines go before the first m= line, since whatever follows an m= belongs to
// that media section. The origin is IP6 while the connection is IP4, so a test can tell which of
// the two a field came from.
std::string withMedia(std::initializer_list<const char*> sessionExtra, std::initializer_list<const char*> media)
{
   std::string text = crlf({"v=0", "o=- 1 1 IN IP6 2001:db8::1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0"});
   text += crlf(sessionExtra);
   text += crlf(media);
   return text;
}

TEST(SdpConverter, RtcpFollowsRrAndRsBandwidths)
{
   // RR and RS both at zero turn RTCP off for the first line. The second line's own RR:800
   // overrides the session value, so RTCP returns on 4100 + 1.
   const auto sdp = convert(withMedia({"b=RR:0", "b=RS:0"},
                                      {"m=audio 4000 RTP/AVP 0", "m=audio 4100 RTP/AVP 0", "b=RR:800"}));
   EXPECT_EQ(sdp->originatorAddressType(), Sdp::AddressType::Ip6);
   EXPECT_TRUE(sdp->mediaLines()[0]->rtcpConnections().empty());
   ASSERT_EQ(sdp->mediaLines()[1]->rtcpConnections().size(), 1u);
   EXPECT_EQ(sdp->mediaLines()[1]->rtcpConnections()[0].port, 4101u);
}

TEST(SdpConverter, PortCountGivesEveryOtherPort)
{
   // The "/2" asks for two RTP ports. RTP takes the even ones, 5000 and 5002, and RTCP the odd
   // port after each, 5001 and 5003.
   const auto sdp = convert(withMedia({}, {"m=video 5000/2 RTP/AVP 31"}));
   const L& line = *sdp->mediaLines()[0];
   ASSERT_EQ(line.connections().size(), 2u);
   EXPECT_EQ(line.connections()[0].port, 5000u);
   EXPECT_EQ(line.connections()[1].port, 5002u);
   ASSERT_EQ(line.rtcpConnections().size(), 2u);
   EXPECT_EQ(line.rtcpConnections()[0].port, 5001u);
   EXPECT_EQ(line.rtcpConnections()[1].port, 5003u);
}

TEST(SdpConverter, RtcpAttributeWithAndWithoutAddress)
{
   const auto sdp = convert(withMedia(
      {}, {"m=audio 4000 RTP/AVP 0", "a=rtcp:4444", "m=audio 4002 RTP/AVP 0", "a=rtcp:5555 IN IP4 198.51.100.9/127",
           "m=audio 4004 RTP/AVP 0", "c=IN IP4 192.0.2.2", "c=IN IP4 192.0.2.3", "a=rtcp:6666"}));
   const auto& a = sdp->mediaLines()[0]->rtcpConnections();
   ASSERT_EQ(a.size(), 1u);
   EXPECT_EQ(a[0].port, 4444u);
   // The attribute gives no address, so the one from the session's c= line is used.
   EXPECT_EQ(a[0].address, "192.0.2.1");
   const auto& b = sdp->mediaLines()[1]->rtcpConnections();
   ASSERT_EQ(b.size(), 1u);
   EXPECT_EQ(b[0].port, 5555u);
   // "/127" is split from the address and read as the multicast TTL.
   EXPECT_EQ(b[0].address, "198.51.100.9");
   EXPECT_EQ(b[0].multicastTtl, 127u);
   // Two RTP connections: the attribute does not apply.
   const auto& c = sdp->mediaLines()[2]->rtcpConnections();
   ASSERT_EQ(c.size(), 2u);
   // The port falls back to the RTP port plus one, 4004 + 1, and not the 6666 of the attribute.
   EXPECT_EQ(c[1].port, 4005u);
}

TEST(SdpConverter, SessionAttributesApplyToLinesWithoutTheirOwn)
{
   const auto sdp = convert(withMedia({"a=inactive", "a=ice-ufrag:sess", "a=ptime:30"},
                                      {"m=audio 4000 RTP/AVP 0", "m=audio 4002 RTP/AVP 0", "a=sendonly",
                                       "a=ice-ufrag:own"}));
   const L& first = *sdp->mediaLines()[0];
   EXPECT_EQ(first.direction(), L::Direction::Inactive);
   EXPECT_EQ(first.iceUserFrag(), "sess");
   // The line has no rtpmap, so this also needs a codec entry for the static payload type 0. The
   // session's 30 ms applies to it as 30000 microseconds.
   EXPECT_EQ(first.codecs()[0].packetLength(), 30000);
   EXPECT_EQ(sdp->mediaLines()[1]->direction(), L::Direction::SendOnly);
   EXPECT_EQ(sdp->mediaLines()[1]->iceUserFrag(), "own");
}

TEST(SdpConverter, CandidateTextsOfSectionAndEngine)
{
   // The same candidate as in the section below, without the "a=". Feeding one text through both
   // paths shows where their results differ.
   const char* text = "candidate:842163049 1 udp 1677729535 198.51.100.7 55000 typ srflx raddr 10.0.0.2 rport 55000 "
                      "generation 0";
   const auto sdp = convert(withMedia({}, {"m=audio 4000 RTP/AVP 0",
                                           "a=candidate:842163049 1 udp 1677729535 198.51.100.7 55000 typ srflx "
                                           "raddr 10.0.0.2 rport 55000 generation 0",
                                           "a=candidate:9 1 sctp 1 192.0.2.1 4000 typ host"}));
   const auto& candidates = sdp->mediaLines()[0]->candidates();
   ASSERT_EQ(candidates.size(), 1u); // the sctp one is dropped
   const SdpCandidate& fromSection = *candidates.begin();
   ASSERT_EQ(fromSection.extensionAttributes().size(), 1u);
   // From a media section, "generation 0" is expected twice: as an extension attribute and through
   // generation().
   EXPECT_EQ(fromSection.extensionAttributes()[0], (SdpCandidate::ExtensionAttribute{"generation", "0"}));
   EXPECT_EQ(fromSection.generation(), 0u);

   SdpCandidate engine;
   ASSERT_TRUE(SdpConverter::parseCandidateValue(text, std::strlen(text), engine));
   // Parsed directly, the same text leaves the extension list empty, although its other fields are
   // filled.
   EXPECT_TRUE(engine.extensionAttributes().empty());
   EXPECT_EQ(engine.relatedPort(), 55000u);
   const std::string withUfrag = "candidate:1 1 UDP 2122260223 192.0.2.5 50000 typ host generation 3 ufrag abcd "
                                 "network-id 2";
   // The object of the first parse is used again, so these checks also show that new values
   // replace the old ones, such as generation 3 over 0.
   ASSERT_TRUE(SdpConverter::parseCandidateValue(withUfrag.data(), withUfrag.size(), engine));
   EXPECT_EQ(engine.generation(), 3u);
   EXPECT_EQ(engine.userFragment(), "abcd");
   EXPECT_EQ(engine.networkId(), "2");
   EXPECT_FALSE(engine.isInUse());

   struct Row
   {
      std::string text;
      // The expected return value: false means the text was turned down without an exception.
      bool filled;
   };
   // An unsupported transport and a missing type, with or without a trailing space, give false. An
   // unknown type name is still accepted, as the last row shows.
   for (const Row& row : std::vector<Row>{{"candidate:1 1 sctp 1 192.0.2.5 5000 typ host", false},
                                          {"candidate:1 1 udp 1 192.0.2.5 5000", false},
                                          {"candidate:1 1 udp 1 192.0.2.5 5000 ", false},
                                          {"candidate:1 1 tcp-act 1 192.0.2.5 5000 unknown x", true}})
   {
      SdpCandidate c;
      EXPECT_EQ(SdpConverter::parseCandidateValue(row.text.data(), row.text.size(), c), row.filled) << row.text;
   }
}

TEST(SdpConverter, KeyLifetimesAndMki)
{
   struct Row
   {
      const char* value;
      std::uint32_t lifetime;
      std::uint32_t mki;
      std::uint32_t mkiLength;
   };
   const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
   // A power is stored as its value, and one too large for 32 bits stops at the maximum, as 2^40
   // does. Zero to a huge power stays 0, and a plain 1000 is taken as it is. A lone field with a
   // colon is an MKI and not a lifetime, so "7:2" leaves the lifetime at 0.
   for (const Row& row : std::vector<Row>{{"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20", 1048576, 0, 0},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^0", 1, 0, 0},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^40", max, 0, 0},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|0^4000000000", 0, 0, 0},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|1000", 1000, 0, 0},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|7:2", 0, 7, 2},
                                          {"1 AES_CM_128_HMAC_SHA1_80 inline:KEY|1000|7:2", 1000, 7, 2}})
   {
      const auto crypto = SdpConverter::parseCryptoAttribute(resip::Data(row.value));
      ASSERT_TRUE(crypto) << row.value;
      ASSERT_EQ(crypto->keyParams.size(), 1u);
      EXPECT_EQ(crypto->keyParams[0].keyValue, "KEY") << row.value;
      EXPECT_EQ(crypto->keyParams[0].srtpLifetime, row.lifetime) << row.value;
      EXPECT_EQ(crypto->keyParams[0].mkiValue, row.mki) << row.value;
      EXPECT_EQ(crypto->keyParams[0].mkiLength, row.mkiLength) << row.value;
   }
   // A semicolon separates the keys of one attribute, and FEC_KEY takes a key in the same inline
   // form.
   const auto two = SdpConverter::parseCryptoAttribute(
      resip::Data("5 F8_128_HMAC_SHA1_80 inline:A|2^31;inline:B|2^31 FEC_ORDER=SRTP_FEC FEC_KEY=inline:C"));
   ASSERT_TRUE(two);
   EXPECT_EQ(two->keyParams.size(), 2u);
   EXPECT_EQ(two->keyParams[1].keyValue, "B");
   EXPECT_EQ(two->fecOrder, L::FecOrder::SrtpFec);
   EXPECT_EQ(two->fecKey.keyValue, "C");
   // An unknown suite gives an empty result instead of an exception, so a caller can skip the line
   // and go on.
   EXPECT_FALSE(SdpConverter::parseCryptoAttribute(resip::Data("1 AES_256_CM_HMAC_SHA1_80 inline:KEY")));
}

TEST(SdpConverter, CapabilityNegotiationViews)
{
   // The transports of a=tcap:1 are numbered upwards from 1, so t=1 is RTP/SAVP and t=2 is
   // RTP/SAVPF. "t=1|2" offers them as alternatives, and each makes its own view combined with
   // a=1.
   const auto sdp = convert(withMedia(
      {}, {"m=audio 4000 RTP/AVP 0", "a=tcap:1 RTP/SAVP RTP/SAVPF", "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:K",
           "a=acap:2 ptime:40", "a=pcfg:1 t=1|2 a=1", "m=audio 4002 RTP/AVP 0", "a=acap:1 sendonly",
           "a=acap:2 ptime:40", "a=pcfg:2 a=-m:1,[2]"}));
   const auto& views = sdp->mediaLines()[0]->potentialMediaViews();
   ASSERT_EQ(views.size(), 2u);
   EXPECT_EQ(views[0].potentialMediaViewString(), "1 t=1 a=1");
   EXPECT_EQ(views[0].transportProtocolType(), L::TransportProtocol::RtpSavp);
   ASSERT_EQ(views[0].cryptos().size(), 1u);
   EXPECT_EQ(views[1].potentialMediaViewString(), "1 t=2 a=1");
   EXPECT_EQ(views[1].transportProtocolTypeString(), "RTP/SAVPF");
   // The key from a=acap belongs to the views alone; the actual line must not gain it.
   EXPECT_TRUE(sdp->mediaLines()[0]->cryptos().empty());

   const auto& second = sdp->mediaLines()[1]->potentialMediaViews();
   ASSERT_EQ(second.size(), 1u);
   // "-m" drops the media-level attributes first, and the brackets mark capability 2 as optional.
   // It is applied all the same, which gives the packet time of 40. With no t= the view keeps the
   // line's own RTP/AVP.
   EXPECT_EQ(second[0].potentialMediaViewString(), "2 a=-m:1,[2]");
   EXPECT_EQ(second[0].transportProtocolType(), L::TransportProtocol::RtpAvp);
   EXPECT_EQ(second[0].direction(), L::Direction::SendOnly);
   EXPECT_EQ(second[0].packetTime(), 40);
}

TEST(SdpConverter, CapabilityOrderFollowsTheFirstList)
{
   std::vector<SdpConverter::PotentialConfiguration> tFirst;
   std::vector<SdpConverter::PotentialConfiguration> aFirst;
   SdpConverter::parsePotentialConfiguration(resip::Data("3 t=1|2 a=1|2"), tFirst);
   SdpConverter::parsePotentialConfiguration(resip::Data("3 a=1|2 t=1|2"), aFirst);
   ASSERT_EQ(tFirst.size(), 4u);
   ASSERT_EQ(aFirst.size(), 4u);
   // The list written first changes slowest, like an outer loop. With t= first the pairs of
   // transport and attribute run 1/1, 1/2, 2/1, 2/2; with a= first they run 1/1, 2/1, 1/2, 2/2.
   // Index 1 is the first place where the two orders differ.
   EXPECT_EQ(tFirst[1].transportId, 1u);
   EXPECT_EQ(tFirst[1].attributes[0].id, 2u);
   EXPECT_EQ(aFirst[1].transportId, 2u);
   EXPECT_EQ(aFirst[1].attributes[0].id, 1u);

   // Alternatives multiply; the views of one line stay bounded.
   std::string many = "1 t=";
   // Two lists of 200 alternatives would make 40000 combinations, so the result has to stop at the
   // limit.
   for (int i = 0; i < 200; ++i) many += "1|";
   many += " a=";
   for (int i = 0; i < 200; ++i) many += "1|";
   std::vector<SdpConverter::PotentialConfiguration> bounded;
   SdpConverter::parsePotentialConfiguration(resip::Data(many), bounded);
   EXPECT_EQ(bounded.size(), SdpConverter::MaxPotentialViews);
}

TEST(SdpConverter, OddButWellFormedBodies)
{
   // No media lines at all.
   EXPECT_TRUE(convert(withMedia({}, {}))->mediaLines().empty());

   // Unknown transport: kept as written.
   const auto avpf = convert(withMedia({}, {"m=audio 4000 RTP/AVPF 0", "m=audio 4002 UDP/TLS/RTP/SAVPF 0"}));
   // RTP/AVPF is not matched to its near neighbours RTP/AVP or RTP/SAVPF; the type is Unknown and
   // the text is the only record of it.
   EXPECT_EQ(avpf->mediaLines()[0]->transportProtocolType(), L::TransportProtocol::Unknown);
   EXPECT_EQ(avpf->mediaLines()[0]->transportProtocolTypeString(), "RTP/AVPF");
   EXPECT_EQ(avpf->mediaLines()[1]->transportProtocolType(), L::TransportProtocol::Unknown);

   // Keys on a plain RTP/AVP line are converted like any other.
   const auto avp = convert(withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJD",
                                           "a=crypto:2 NULL inline:QUJD"}));
   // Only the first key line remains, because the suite NULL is not a known one.
   ASSERT_EQ(avp->mediaLines()[0]->cryptos().size(), 1u);
   EXPECT_EQ(avp->mediaLines()[0]->transportProtocolType(), L::TransportProtocol::RtpAvp);

   // A fingerprint with an unknown hash stores nothing.
   const auto fp = convert(withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=fingerprint:sha-3 AB:CD"}));
   // The hash and the fingerprint stay unset together, so no value is left without its hash.
   EXPECT_EQ(fp->mediaLines()[0]->fingerPrintHashFunction(), L::FingerprintHash::None);
   EXPECT_TRUE(fp->mediaLines()[0]->fingerPrint().empty());
}

TEST(SdpConverter, MalformedPeerInputRaisesParseException)
{
   // Some ports go out of range only once worked out: 65000/2000 would end at 65000 + 2 * 1999 =
   // 68998, and 65535 leaves no port above it for RTCP. The other bodies have numbers that are too
   // large or not numeric, a net type other than IN, or a remote candidate without its port.
   const std::vector<std::string> bodies = {
      withMedia({}, {"m=audio 70000 RTP/AVP 0"}),
      withMedia({}, {"m=audio 65000/2000 RTP/AVP 0"}),
      withMedia({}, {"m=audio 4000/4000000000 RTP/AVP 0"}),
      withMedia({}, {"m=audio 65535 RTP/AVP 0"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=rtcp:abc"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=rtcp:70000"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=rtcp:4001 OUT IP4 192.0.2.1"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=candidate:1 x udp 1 192.0.2.1 4000 typ host"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=candidate:1 1 udp 1 192.0.2.1 99999 typ host"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=remote-candidates:1 192.0.2.1"}),
      withMedia({}, {"m=audio 4000 RTP/AVP 0", "a=tcap:x RTP/SAVP", "a=pcfg:1 t=1"}),
   };
   for (const auto& body : bodies)
   {
      EXPECT_THROW(convert(body), resip::ParseException) << body;
   }
}

TEST(SdpConverter, MalformedKeyLineNeverQuotesTheKey)
{
   const char* key = "c2VjcmV0LWtleS1tYXRlcmlhbC0xMjM0NTY3ODkw";
   // The fault sits in a different place each time: the tag, the lifetime's exponent, the missing
   // colon after "inline", and a KDR value that is itself the key text.
   for (const std::string& line : {std::string("a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:") + key,
                                  std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + key + "|2^x",
                                  std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline") + key,
                                  std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:A KDR=") + key})
   {
      // EXPECT_THROW would discard the exception, and the checks need its message and context.
      try
      {
         convert(withMedia({}, {"m=audio 4000 RTP/SAVP 0", line.c_str()}));
         ADD_FAILURE() << "no exception for " << line;
      }
      catch (const resip::ParseException& e)
      {
         // The stack's own message quotes a few bytes around the fault.
         const std::string message = std::string(e.what()) + e.getContext().str();
         const std::string_view k(key);
         // Looking for each run of 8 characters of the key also finds a partial quote, which a
         // search for the whole key would miss. Quotes of up to 7 characters pass. Adding 8 to
         // `i`, rather than subtracting it from the size, keeps the unsigned arithmetic from
         // wrapping.
         for (std::size_t i = 0; i + 8 <= k.size(); ++i)
         {
            EXPECT_EQ(message.find(k.substr(i, 8)), std::string::npos) << message;
         }
      }
   }
}

} // namespace
