/*
 * Gives the words for a pair's check state and offerer, taken from tables whose entries stand in
 * the order of the enumerators, so both must change together.
 */
#include "sdp/SdpCandidatePair.hxx"

#include "sdp/KeywordTable.hxx"

#include <array>

namespace sdpcontainer
{

namespace
{
using namespace std::string_view_literals;
constexpr std::array kCheckStates{"FROZEN"sv, "WAITING"sv, "INPROGRESS"sv, "SUCCEEDED"sv, "FAILED"sv};
constexpr std::array kOfferers{"LOCAL"sv, "REMOTE"sv};
} // namespace

std::string_view SdpCandidatePair::text(CheckState v) { return KeywordTable::text(kCheckStates, v); }
std::string_view SdpCandidatePair::text(Offerer v) { return KeywordTable::text(kOfferers, v); }

} // namespace sdpcontainer
