/*
 * Converts the transport and type keywords of a candidate to enumeration values and back, and
 * defines the sort order of candidates. Parsing ignores case and falls back to None; the way back
 * uses the value's number as an array index and gives upper-case text.
 */
#include "sdp/SdpCandidate.hxx"

#include "sdp/KeywordTable.hxx"

#include <array>
#include <tuple>

namespace sdpcontainer
{

namespace
{
using namespace std::string_view_literals;
// Entries must stand in the order of the enumerator numbers: value 2 yields "TCP-SO". A number
// past the end yields empty text.
constexpr std::array kTransportTypes{"NONE"sv,   "UDP"sv,    "TCP-SO"sv,  "TCP-ACT"sv,
                                     "TCP-PASS"sv, "TLS-SO"sv, "TLS-ACT"sv, "TLS-PASS"sv};
constexpr std::array kCandidateTypes{"NONE"sv, "HOST"sv, "SRFLX"sv, "PRFLX"sv, "RELAY"sv};
} // namespace

SdpCandidate::TransportType SdpCandidate::transportTypeFromString(std::string_view text)
{
   // Whole tokens only: "TCP-ACT" matches, but plain "tcp" gives None.
   return KeywordTable::parse(text,
                              {{"udp", TransportType::Udp},
                               {"tcp-so", TransportType::TcpSo},
                               {"tcp-act", TransportType::TcpAct},
                               {"tcp-pass", TransportType::TcpPass},
                               {"tls-so", TransportType::TlsSo},
                               {"tls-act", TransportType::TlsAct},
                               {"tls-pass", TransportType::TlsPass}},
                              TransportType::None);
}

SdpCandidate::CandidateType SdpCandidate::candidateTypeFromString(std::string_view text)
{
   return KeywordTable::parse(text,
                              {{"host", CandidateType::Host},
                               {"srflx", CandidateType::Srflx},
                               {"prflx", CandidateType::Prflx},
                               {"relay", CandidateType::Relay}},
                              CandidateType::None);
}

std::string_view SdpCandidate::text(TransportType v) { return KeywordTable::text(kTransportTypes, v); }
std::string_view SdpCandidate::text(CandidateType v) { return KeywordTable::text(kCandidateTypes, v); }

bool SdpCandidate::operator<(const SdpCandidate& o) const
{
   // Higher priority first.
   if (mPriority != o.mPriority) return mPriority > o.mPriority;
   // Equal priorities fall through to these eight fields, compared left to right, so the port
   // counts only when foundation, id, transport and address all match. An ordered set therefore
   // treats two candidates as duplicates only if the priority and all eight agree. Both lists must
   // name the same fields in the same order.
   return std::tie(mFoundation, mId, mTransport, mConnectionAddress, mPort, mCandidateType, mRelatedAddress,
                   mRelatedPort) < std::tie(o.mFoundation, o.mId, o.mTransport, o.mConnectionAddress, o.mPort,
                                            o.mCandidateType, o.mRelatedAddress, o.mRelatedPort);
}

} // namespace sdpcontainer
