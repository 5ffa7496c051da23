/*
 * Implements the keyword conversions and the few non-trivial members of the session description
 * model. Text becomes an enumeration value through a keyword list, and a value becomes text by
 * using its number as an index into a constant array. The two directions are separate tables, so a
 * new keyword has to be added to both and to the enumeration.
 */
#include "sdp/Sdp.hxx"

#include "sdp/KeywordTable.hxx"
#include "sdp/SdpMediaLine.hxx"

#include <array>

namespace sdpcontainer
{

namespace
{
using namespace std::string_view_literals;
constexpr std::array kNetTypes{"NONE"sv, "IN"sv};
constexpr std::array kAddressTypes{"NONE"sv, "IP4"sv, "IP6"sv};
// Position must equal the enumerator's number: Tias is 3, and entry 3 is "TIAS". Inserting an
// enumerator without its text here shifts every later name.
constexpr std::array kBandwidthTypes{"NONE"sv, "CT"sv, "AS"sv, "TIAS"sv, "RS"sv, "RR"sv};
constexpr std::array kConferenceTypes{"NONE"sv, "BROADCAST"sv, "MODERATED"sv, "TEST"sv, "H332"sv};
constexpr std::array kGroupSemantics{"NONE"sv, "LS"sv, "FID"sv, "SRF"sv, "ANAT"sv};
} // namespace

// Defined here, where SdpMediaLine is a complete type; destroying the unique_ptr elements needs
// that.
Sdp::Sdp() = default;
Sdp::~Sdp() = default;

Sdp::AddressType Sdp::addressTypeFromString(std::string_view text)
{
   // "ip6" gives Ip6, while "IP6 " with a trailing blank has another length and gives None.
   return KeywordTable::parse(text, {{"IP4", AddressType::Ip4}, {"IP6", AddressType::Ip6}}, AddressType::None);
}

Sdp::BandwidthType Sdp::bandwidthTypeFromString(std::string_view text)
{
   return KeywordTable::parse(text,
                              {{"CT", BandwidthType::Ct},
                               {"AS", BandwidthType::As},
                               {"TIAS", BandwidthType::Tias},
                               {"RS", BandwidthType::Rs},
                               {"RR", BandwidthType::Rr}},
                              BandwidthType::None);
}

Sdp::ConferenceType Sdp::conferenceTypeFromString(std::string_view text)
{
   // Lower case here and upper case in kConferenceTypes still round-trip, because the comparison
   // ignores case.
   return KeywordTable::parse(text,
                              {{"broadcast", ConferenceType::Broadcast},
                               {"moderated", ConferenceType::Moderated},
                               {"test", ConferenceType::Test},
                               {"H332", ConferenceType::H332}},
                              ConferenceType::None);
}

Sdp::GroupSemantics Sdp::groupSemanticsFromString(std::string_view text)
{
   return KeywordTable::parse(text,
                              {{"LS", GroupSemantics::Ls},
                               {"FID", GroupSemantics::Fid},
                               {"SRF", GroupSemantics::Srf},
                               {"ANAT", GroupSemantics::Anat}},
                              GroupSemantics::None);
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view Sdp::text(NetType v) { return KeywordTable::text(kNetTypes, v); }
std::string_view Sdp::text(AddressType v) { return KeywordTable::text(kAddressTypes, v); }
std::string_view Sdp::text(BandwidthType v) { return KeywordTable::text(kBandwidthTypes, v); }
std::string_view Sdp::text(ConferenceType v) { return KeywordTable::text(kConferenceTypes, v); }
std::string_view Sdp::text(GroupSemantics v) { return KeywordTable::text(kGroupSemantics, v); }

void Sdp::setOriginatorInfo(std::string userName, std::uint64_t sessionId, std::uint64_t sessionVersion,
                            NetType netType, AddressType addressType, std::string unicastAddress)
{
   // The strings arrive by value and are moved in, so a caller passing temporaries pays for no
   // copy.
   mOriginatorUserName = std::move(userName);
   mOriginatorSessionId = sessionId;
   mOriginatorSessionVersion = sessionVersion;
   mOriginatorNetType = netType;
   mOriginatorAddressType = addressType;
   mOriginatorUnicastAddress = std::move(unicastAddress);
}

void Sdp::addMediaLine(std::unique_ptr<SdpMediaLine> line)
{
   // A null line is dropped silently, so readers of mediaLines() need no null check.
   if (line) mMediaLines.push_back(std::move(line));
}

} // namespace sdpcontainer
