/*
 * Turns the enumerations of a media section into text and back, and decides as a candidate arrives
 * whether the section already uses its address. Incoming words go through the FromString methods,
 * which hand KeywordTable a keyword list and a fallback value. The way back is text(), which reads
 * one of the constant name tables. Those names are upper-case labels: the parser takes "audio" but
 * text() gives "AUDIO", so they are not meant as SDP output. addCandidate compares with the
 * connections stored so far, so a section's connections have to be added before its candidates.
 */
#include "sdp/SdpMediaLine.hxx"

#include "sdp/KeywordTable.hxx"

#include <array>

namespace sdpcontainer
{

namespace
{
using namespace std::string_view_literals;
using L = SdpMediaLine;

// Position is the sole link between a value and its name, here and in the tables below. Audio is
// the third enumerator of MediaType, so "AUDIO" stands third. A new enumerator needs its name at
// the same position, or the names after it shift by one.
constexpr std::array kMediaTypes{"NONE"sv, "UNKNOWN"sv, "AUDIO"sv, "VIDEO"sv, "TEXT"sv, "APPLICATION"sv, "MESSAGE"sv};
// This order has to follow TransportProtocol in the header, not the order of the keyword list in
// transportProtocolFromString, which pairs words with values explicitly and may be rearranged
// freely.
constexpr std::array kTransportProtocols{"NONE"sv,
                                         "UNKNOWN"sv,
                                         "UDP"sv,
                                         "RTP/AVP"sv,
                                         "RTP/SAVP"sv,
                                         "RTP/SAVPF"sv,
                                         "TCP"sv,
                                         "TCP/RTP/AVP"sv,
                                         "TCP/TLS"sv,
                                         "UDP/TLS"sv,
                                         "DCCP/TLS"sv,
                                         "DCCP/TLS/RTP/SAVP"sv,
                                         "UDP/TLS/RTP/SAVP"sv,
                                         "TCP/TLS/RTP/SAVP"sv};
constexpr std::array kEncryptionMethods{"NONE"sv, "CLEAR"sv, "BASE64"sv, "URI"sv, "PROMPT"sv};
constexpr std::array kDirections{"NONE"sv, "SENDRECV"sv, "SENDONLY"sv, "RECVONLY"sv, "INACTIVE"sv};
constexpr std::array kOrientations{"NONE"sv, "PORTRAIT"sv, "LANDSCAPE"sv, "SEASCAPE"sv};
constexpr std::array kTcpSetups{"NONE"sv, "ACTIVE"sv, "PASSIVE"sv, "ACTPASS"sv, "HOLDCONN"sv};
constexpr std::array kTcpConnections{"NONE"sv, "NEW"sv, "EXISTING"sv};
constexpr std::array kCryptoSuites{"NONE"sv, "AES_CM_128_HMAC_SHA1_80"sv, "AES_CM_128_HMAC_SHA1_32"sv,
                                   "F8_128_HMAC_SHA1_80"sv};
constexpr std::array kCryptoKeyMethods{"NONE"sv, "INLINE"sv};
constexpr std::array kFecOrders{"NONE"sv, "FEC_SRTP"sv, "SRTP_FEC"sv};
constexpr std::array kFingerprintHashes{"NONE"sv,    "SHA-1"sv, "SHA-224"sv, "SHA-256"sv,
                                        "SHA-384"sv, "SHA-512"sv, "MD5"sv,   "MD2"sv};
constexpr std::array kKeyManagementProtocols{"NONE"sv, "MIKEY"sv};
constexpr std::array kPreconditionTypes{"NONE"sv, "QOS"sv};
// Unlike the other tables this one does not start with "NONE": PreconditionStrength has Mandatory
// as its value 0 and None as its value 2.
constexpr std::array kPreconditionStrengths{"MANDATORY"sv, "OPTIONAL"sv, "NONE"sv, "FAILURE"sv, "UNKNOWN"sv};
constexpr std::array kPreconditionStatusTypes{"NONE"sv, "E2E"sv, "LOCAL"sv, "REMOTE"sv};
constexpr std::array kPreconditionDirections{"NONE"sv, "SEND"sv, "RECV"sv, "SENDRECV"sv};

// Same port and the very same address text: "10.0.0.01" is not "10.0.0.1".
const L::Connection* findConnection(const std::vector<L::Connection>& connections, const SdpCandidate& c)
{
   // The first match wins, and an empty vector gives null. The result points into the caller's
   // vector and holds until that vector changes; addCandidate just tests it for null and does not
   // keep it.
   for (const auto& conn : connections)
   {
      if (conn.port == c.port() && conn.address == c.connectionAddress()) return &conn;
   }
   return nullptr;
}
} // namespace

// A copy is deep: it duplicates the candidates, the key material and the nested potential views,
// so its cost grows with the number of views.
SdpMediaLine::SdpMediaLine() = default;
SdpMediaLine::SdpMediaLine(const SdpMediaLine&) = default;
// A move takes over the containers but merely copies enums, numbers and flags. The source may
// therefore still report a candidate as present after its candidates are gone; assign a new value
// to it before using it again.
SdpMediaLine::SdpMediaLine(SdpMediaLine&&) noexcept = default;
SdpMediaLine& SdpMediaLine::operator=(const SdpMediaLine&) = default;
SdpMediaLine& SdpMediaLine::operator=(SdpMediaLine&&) noexcept = default;
SdpMediaLine::~SdpMediaLine() = default;

L::MediaType L::mediaTypeFromString(std::string_view t)
{
   // A word outside the list gives Unknown rather than None, so None keeps the meaning that no
   // media type was set.
   return KeywordTable::parse(t,
                              {{"audio", MediaType::Audio},
                               {"video", MediaType::Video},
                               {"text", MediaType::Text},
                               {"application", MediaType::Application},
                               {"message", MediaType::Message}},
                              MediaType::Unknown);
}

L::TransportProtocol L::transportProtocolFromString(std::string_view t)
{
   using P = TransportProtocol;
   // Layered profiles have entries of their own and are not assembled from parts:
   // "TCP/TLS/RTP/SAVP" is one keyword beside "TCP/TLS" and "RTP/SAVP". Supporting another
   // combination takes an enumerator, a name in kTransportProtocols and an entry here.
   return KeywordTable::parse(t,
                              {{"udp", P::Udp},
                               {"RTP/AVP", P::RtpAvp},
                               {"RTP/SAVP", P::RtpSavp},
                               {"RTP/SAVPF", P::RtpSavpf},
                               {"TCP", P::Tcp},
                               {"TCP/RTP/AVP", P::TcpRtpAvp},
                               {"TCP/TLS", P::TcpTls},
                               {"UDP/TLS", P::UdpTls},
                               {"DCCP/TLS", P::DccpTls},
                               {"DCCP/TLS/RTP/SAVP", P::DccpTlsRtpSavp},
                               {"UDP/TLS/RTP/SAVP", P::UdpTlsRtpSavp},
                               {"TCP/TLS/RTP/SAVP", P::TcpTlsRtpSavp}},
                              P::Unknown);
}

L::Orientation L::orientationFromString(std::string_view t)
{
   return KeywordTable::parse(
      t, {{"portrait", Orientation::Portrait}, {"landscape", Orientation::Landscape}, {"seascape", Orientation::Seascape}},
      Orientation::None);
}

L::TcpSetupAttribute L::tcpSetupFromString(std::string_view t)
{
   using S = TcpSetupAttribute;
   // The fallback is None, which is also the initial value in SdpMediaLine, so an unrecognised
   // role looks the same as an absent one.
   return KeywordTable::parse(
      t, {{"active", S::Active}, {"passive", S::Passive}, {"actpass", S::ActPass}, {"holdconn", S::HoldConn}}, S::None);
}

L::TcpConnectionAttribute L::tcpConnectionAttributeFromString(std::string_view t)
{
   using C = TcpConnectionAttribute;
   return KeywordTable::parse(t, {{"new", C::New}, {"existing", C::Existing}}, C::None);
}

L::CryptoSuite L::cryptoSuiteFromString(std::string_view t)
{
   using S = CryptoSuite;
   // None marks a suite outside this list. A caller has to test for it before storing the entry,
   // since addCrypto takes what it is given.
   return KeywordTable::parse(t,
                              {{"AES_CM_128_HMAC_SHA1_80", S::AesCm128HmacSha1_80},
                               {"AES_CM_128_HMAC_SHA1_32", S::AesCm128HmacSha1_32},
                               {"F8_128_HMAC_SHA1_80", S::F8_128HmacSha1_80}},
                              S::None);
}

L::CryptoKeyMethod L::cryptoKeyMethodFromString(std::string_view t)
{
   return KeywordTable::parse(t, {{"inline", CryptoKeyMethod::Inline}}, CryptoKeyMethod::None);
}

L::FecOrder L::fecOrderFromString(std::string_view t)
{
   return KeywordTable::parse(t, {{"FEC_SRTP", FecOrder::FecSrtp}, {"SRTP_FEC", FecOrder::SrtpFec}}, FecOrder::None);
}

L::FingerprintHash L::fingerprintHashFromString(std::string_view t)
{
   using H = FingerprintHash;
   // An unrecognised hash name gives None while the fingerprint text may still be stored beside
   // it, so code that verifies a fingerprint has to look at the hash first.
   return KeywordTable::parse(t,
                              {{"sha-1", H::Sha1},
                               {"sha-224", H::Sha224},
                               {"sha-256", H::Sha256},
                               {"sha-384", H::Sha384},
                               {"sha-512", H::Sha512},
                               {"md5", H::Md5},
                               {"md2", H::Md2}},
                              H::None);
}

L::KeyManagementProtocol L::keyManagementProtocolFromString(std::string_view t)
{
   return KeywordTable::parse(t, {{"mikey", KeyManagementProtocol::Mikey}}, KeyManagementProtocol::None);
}

L::PreconditionType L::preconditionTypeFromString(std::string_view t)
{
   return KeywordTable::parse(t, {{"qos", PreconditionType::Qos}}, PreconditionType::None);
}

L::PreconditionStrength L::preconditionStrengthFromString(std::string_view t)
{
   using S = PreconditionStrength;
   // "none" and "unknown" are real keywords here. A word outside the list falls back to None, not
   // Unknown, and so reads the same as a literal "none".
   return KeywordTable::parse(t,
                              {{"mandatory", S::Mandatory},
                               {"optional", S::Optional},
                               {"none", S::None},
                               {"failure", S::Failure},
                               {"unknown", S::Unknown}},
                              S::None);
}

L::PreconditionStatusType L::preconditionStatusTypeFromString(std::string_view t)
{
   using S = PreconditionStatusType;
   return KeywordTable::parse(t, {{"e2e", S::E2e}, {"local", S::Local}, {"remote", S::Remote}}, S::None);
}

L::PreconditionDirection L::preconditionDirectionFromString(std::string_view t)
{
   using D = PreconditionDirection;
   // These words differ from those of a media direction: a precondition says "send" where the
   // media attribute says "sendonly", which is why the two have separate enums.
   return KeywordTable::parse(t, {{"send", D::Send}, {"recv", D::Recv}, {"sendrecv", D::SendRecv}}, D::None);
}

// The argument's type selects the overload and with it the table, so None of one enum cannot pick
// up a name from another enum's table.
std::string_view L::text(MediaType v) { return KeywordTable::text(kMediaTypes, v); }
std::string_view L::text(TransportProtocol v) { return KeywordTable::text(kTransportProtocols, v); }
std::string_view L::text(EncryptionMethod v) { return KeywordTable::text(kEncryptionMethods, v); }
std::string_view L::text(Direction v) { return KeywordTable::text(kDirections, v); }
std::string_view L::text(Orientation v) { return KeywordTable::text(kOrientations, v); }
std::string_view L::text(TcpSetupAttribute v) { return KeywordTable::text(kTcpSetups, v); }
std::string_view L::text(TcpConnectionAttribute v) { return KeywordTable::text(kTcpConnections, v); }
std::string_view L::text(CryptoSuite v) { return KeywordTable::text(kCryptoSuites, v); }
std::string_view L::text(CryptoKeyMethod v) { return KeywordTable::text(kCryptoKeyMethods, v); }
std::string_view L::text(FecOrder v) { return KeywordTable::text(kFecOrders, v); }
std::string_view L::text(FingerprintHash v) { return KeywordTable::text(kFingerprintHashes, v); }
std::string_view L::text(KeyManagementProtocol v) { return KeywordTable::text(kKeyManagementProtocols, v); }
std::string_view L::text(PreconditionType v) { return KeywordTable::text(kPreconditionTypes, v); }
std::string_view L::text(PreconditionStrength v) { return KeywordTable::text(kPreconditionStrengths, v); }
std::string_view L::text(PreconditionStatusType v) { return KeywordTable::text(kPreconditionStatusTypes, v); }
std::string_view L::text(PreconditionDirection v) { return KeywordTable::text(kPreconditionDirections, v); }

void SdpMediaLine::addCandidate(SdpCandidate candidate)
{
   // The mark is set on the local copy before it is inserted, because elements of a std::set are
   // const and could not be changed in place afterwards.
   if (findConnection(mConnections, candidate))
   {
      mRtpCandidatePresent = true;
      candidate.setInUse(true);
   }
   if (!mRtcpConnections.empty() && findConnection(mRtcpConnections, candidate))
   {
      mRtcpCandidatePresent = true;
      candidate.setInUse(true);
   }
   // If an equal candidate is already stored, this one is dropped along with its mark, but the
   // flags set above stay. They tell that a matching candidate was passed in, not which element of
   // the set it is.
   mCandidates.insert(std::move(candidate));
}

} // namespace sdpcontainer
