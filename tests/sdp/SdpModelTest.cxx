/*
 * Checks the SDP value classes directly, with no SDP text parsed as a whole. One table drives the
 * keyword parsers, each reduced to a function from text to int so that different enums fit in one
 * row type, and a second test goes the other way, from enumerator to text. The media line tests
 * then build candidates and connections through two helpers and look at what the line stores:
 * which candidates are kept and in what order, which are flagged as in use, and what a copy
 * carries along.
 */
#include "sdp/Sdp.hxx"
#include "sdp/SdpCandidate.hxx"
#include "sdp/SdpMediaLine.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace sdpcontainer;
using L = SdpMediaLine;

namespace
{

// The lambda copies a plain function pointer, so the result depends on nothing that could go out
// of scope. Because the enum is cast to int, the table pins numeric values: renumbering an enum
// breaks rows even when every name stays the same.
template <class E>
std::function<int(std::string_view)> parser(E (*fn)(std::string_view))
{
   return [fn](std::string_view t) { return static_cast<int>(fn(t)); };
}

struct KeywordRow
{
   // Only a label for the failure message; parse is what runs.
   const char* parser;
   std::function<int(std::string_view)> parse;
   // Owned by the row, so the string_view handed to parse stays valid during the call.
   std::string text;
   int expected;
};

TEST(SdpKeywordParsers, WholeTokenIgnoringCaseWithFixedDefault)
{
   const auto proto = parser(&L::transportProtocolFromString);
   const auto media = parser(&L::mediaTypeFromString);
   // Unmatched text yields a fixed value that differs by parser: 1 for protocol and media, 2 for
   // strength, 0 for address or bandwidth. "RTP/SAVPF " with its trailing space gives 1 and not 5,
   // so input is not trimmed, and "RTP/AV" gives 1 and not 3, so a prefix does not match.
   const std::vector<KeywordRow> rows = {
      {"protocol", proto, "RTP/SAVPF", 5},
      {"protocol", proto, "rtp/savpf", 5},
      {"protocol", proto, "RTP/AVPF", 1},
      {"protocol", proto, "RTP/SAVPF ", 1},
      {"protocol", proto, "UDP/TLS/RTP/SAVPF", 1},
      {"protocol", proto, "RTP/AVP", 3},
      {"protocol", proto, "RTP/AV", 1},
      {"protocol", proto, "udp/tls/rtp/savp", 12},
      {"protocol", proto, "", 1},
      {"media", media, "AUDIO", 2},
      {"media", media, "Video", 3},
      {"media", media, "image", 1},
      {"media", media, "audi", 1},
      {"strength", parser(&L::preconditionStrengthFromString), "Mandatory", 0},
      {"strength", parser(&L::preconditionStrengthFromString), "mandatory-ish", 2},
      {"strength", parser(&L::preconditionStrengthFromString), "UNKNOWN", 4},
      {"address", parser(&Sdp::addressTypeFromString), "ip6", 2},
      {"address", parser(&Sdp::addressTypeFromString), "IP46", 0},
      {"bandwidth", parser(&Sdp::bandwidthTypeFromString), "tias", 3},
      {"bandwidth", parser(&Sdp::bandwidthTypeFromString), "X-AS", 0},
      {"bandwidth", parser(&Sdp::bandwidthTypeFromString), "rr", 5},
      {"conference", parser(&Sdp::conferenceTypeFromString), "h332", 4},
      {"conference", parser(&Sdp::conferenceTypeFromString), "BROADCAST", 1},
      {"group", parser(&Sdp::groupSemanticsFromString), "BUNDLE", 0},
      {"group", parser(&Sdp::groupSemanticsFromString), "fid", 2},
      {"cand transport", parser(&SdpCandidate::transportTypeFromString), "UDP", 1},
      {"cand transport", parser(&SdpCandidate::transportTypeFromString), "tcp", 0},
      {"cand transport", parser(&SdpCandidate::transportTypeFromString), "TLS-PASS", 7},
      {"cand type", parser(&SdpCandidate::candidateTypeFromString), "HOST", 1},
      {"cand type", parser(&SdpCandidate::candidateTypeFromString), "hosts", 0},
      {"suite", parser(&L::cryptoSuiteFromString), "aes_cm_128_hmac_sha1_32", 2},
      {"suite", parser(&L::cryptoSuiteFromString), "AES_256_CM_HMAC_SHA1_80", 0},
      {"key method", parser(&L::cryptoKeyMethodFromString), "INLINE", 1},
      {"key method", parser(&L::cryptoKeyMethodFromString), "uri", 0},
      {"fingerprint", parser(&L::fingerprintHashFromString), "SHA-256", 3},
      {"fingerprint", parser(&L::fingerprintHashFromString), "sha256", 0},
      {"setup", parser(&L::tcpSetupFromString), "ACTPASS", 3},
      {"connection", parser(&L::tcpConnectionAttributeFromString), "New", 1},
      {"orient", parser(&L::orientationFromString), "Seascape", 3},
      {"fec", parser(&L::fecOrderFromString), "srtp_fec", 2},
      {"key-mgmt", parser(&L::keyManagementProtocolFromString), "MIKEY", 1},
      {"precondition", parser(&L::preconditionTypeFromString), "QoS", 1},
      {"status type", parser(&L::preconditionStatusTypeFromString), "E2E", 1},
      {"direction", parser(&L::preconditionDirectionFromString), "SendRecv", 3},
      {"direction", parser(&L::preconditionDirectionFromString), "sendrecv2", 0},
   };
   for (const auto& row : rows)
   {
      // EXPECT lets the remaining rows run after a mismatch, and the quotes in the message make a
      // trailing space or an empty text visible.
      EXPECT_EQ(row.parse(row.text), row.expected) << row.parser << " \"" << row.text << "\"";
   }
}

// An enumerator inserted without its text would shift the names after it, which a sample from
// further down a list can reveal.
TEST(SdpKeywordParsers, TextFormsAreIndexedByValue)
{
   EXPECT_EQ(L::text(L::TransportProtocol::RtpSavpf), "RTP/SAVPF");
   EXPECT_EQ(L::text(L::TransportProtocol::TcpTlsRtpSavp), "TCP/TLS/RTP/SAVP");
   EXPECT_EQ(L::text(L::MediaType::Unknown), "UNKNOWN");
   EXPECT_EQ(L::text(L::PreconditionStrength::None), "NONE");
   EXPECT_EQ(L::text(L::FingerprintHash::Md2), "MD2");
   EXPECT_EQ(SdpCandidate::text(SdpCandidate::TransportType::TcpAct), "TCP-ACT");
   EXPECT_EQ(Sdp::text(Sdp::ConferenceType::H332), "H332");
}

// Everything but the three parameters is constant, so two calls with equal arguments give
// candidates that differ in nothing set here.
SdpCandidate candidate(std::uint64_t priority, const std::string& address, std::uint32_t port)
{
   SdpCandidate c;
   c.setFoundation("1");
   c.setId(1);
   c.setTransport(SdpCandidate::TransportType::Udp);
   c.setPriority(priority);
   c.setConnectionAddress(address);
   c.setPort(port);
   c.setCandidateType(SdpCandidate::CandidateType::Host);
   return c;
}

// RTP and RTCP share the address and differ only in port, 5000 against 5001, so the port decides
// which of them a candidate matches.
L lineWithConnections()
{
   L line;
   line.addConnection({Sdp::NetType::In, Sdp::AddressType::Ip4, "192.0.2.10", 5000, 0});
   line.addRtcpConnection({Sdp::NetType::In, Sdp::AddressType::Ip4, "192.0.2.10", 5001, 0});
   return line;
}

TEST(SdpMediaLineCandidates, SetOrdersByDescendingPriorityAndIgnoresExtensions)
{
   L line;
   line.addCandidate(candidate(100, "198.51.100.1", 4000));
   line.addCandidate(candidate(2130706431, "198.51.100.1", 4000));
   // Differs from the first candidate only in its extension attribute. The set must treat it as
   // already present: the size stays 2 and the stored element is the earlier one, without
   // attributes.
   auto dup = candidate(100, "198.51.100.1", 4000);
   dup.addExtensionAttribute("generation", "1");
   line.addCandidate(dup);

   ASSERT_EQ(line.candidates().size(), 2u);
   EXPECT_EQ(line.candidates().begin()->priority(), 2130706431u);
   EXPECT_TRUE(line.candidates().rbegin()->extensionAttributes().empty());
   // Byte-wise texts: a prefix sorts first.
   EXPECT_TRUE(candidate(5, "10.0.0.1", 1) < candidate(5, "10.0.0.10", 1));
   // Both directions are checked because a set takes two elements as equal when neither sorts
   // before the other, and would then drop one of these addresses.
   EXPECT_FALSE(candidate(5, "10.0.0.10", 1) < candidate(5, "10.0.0.1", 1));
}

TEST(SdpMediaLineCandidates, InUseOnlyForTheExactRtpOrRtcpAddress)
{
   L line = lineWithConnections();
   line.addCandidate(candidate(10, "192.0.2.10", 5000));
   EXPECT_TRUE(line.isRtpCandidatePresent());
   EXPECT_FALSE(line.isRtcpCandidatePresent());
   // The flag is read from the stored element, since the candidate passed in was a temporary.
   EXPECT_TRUE(line.candidates().begin()->isInUse());

   L rtcp = lineWithConnections();
   rtcp.addCandidate(candidate(10, "192.0.2.10", 5001));
   EXPECT_FALSE(rtcp.isRtpCandidatePresent());
   EXPECT_TRUE(rtcp.isRtcpCandidatePresent());

   // With RTP and RTCP on one port, a single candidate has to set both flags, so finding the RTP
   // match must not end the search.
   L both;
   both.addConnection({Sdp::NetType::In, Sdp::AddressType::Ip4, "192.0.2.10", 5000, 0});
   both.addRtcpConnection({Sdp::NetType::In, Sdp::AddressType::Ip4, "192.0.2.10", 5000, 0});
   both.addCandidate(candidate(10, "192.0.2.10", 5000));
   EXPECT_TRUE(both.isRtpCandidatePresent());
   EXPECT_TRUE(both.isRtcpCandidatePresent());

   L leadingZero = lineWithConnections();
   leadingZero.addCandidate(candidate(10, "192.0.2.010", 5000));
   EXPECT_FALSE(leadingZero.isRtpCandidatePresent());
   EXPECT_FALSE(leadingZero.candidates().begin()->isInUse());
}

TEST(SdpMediaLineCopy, CopiesPotentialViewsWithTheirText)
{
   L line = lineWithConnections();
   L view;
   view.setPotentialMediaViewString("1 t=2");
   view.addCandidate(candidate(1, "192.0.2.10", 5000));
   line.addPotentialMediaView(view);
   const L copy = line;
   // ASSERT, because the next lines index element 0, which must not happen on an empty list.
   ASSERT_EQ(copy.potentialMediaViews().size(), 1u);
   EXPECT_EQ(copy.potentialMediaViews()[0].potentialMediaViewString(), "1 t=2");
   EXPECT_EQ(copy.potentialMediaViews()[0].candidates().size(), 1u);
   EXPECT_EQ(copy.rtcpConnections().size(), 1u);
}

} // namespace
