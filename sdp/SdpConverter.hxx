#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/SdpContents.hxx"
#include "sdp/Sdp.hxx"
#include "sdp/SdpMediaLine.hxx"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sdpcontainer
{

// Fills the model from the stack's parsed SDP body; the body keeps its
// encoding. Malformed numbers, ports and fixed characters raise
// resip::ParseException; unknown keywords give their defaults and unknown
// candidate transports or crypto suites drop that item.
class SdpConverter
{
   public:
      using Session = resip::SdpContents::Session;
      using Medium = resip::SdpContents::Session::Medium;

      // At most this many potential views per media line: every transport
      // alternative times every attribute alternative copies the section.
      static constexpr std::size_t MaxPotentialViews = 16;
      // Ports of one m= line (RTP and RTCP) stay within 1..65535 and the port
      // count within this many.
      static constexpr std::uint32_t MaxPortCount = 64;

      // One configuration of a "pcfg" value: a transport capability (0: the
      // m= line's own) and the attribute capabilities to add.
      struct PotentialConfiguration
      {
         struct Attribute
         {
            std::uint32_t id = 0;
            bool optional = false;
         };
         std::uint32_t id = 0;
         bool mandatory = false; // "-m:"
         bool session = false;   // "-s:"
         std::uint32_t transportId = 0;
         std::vector<Attribute> attributes;
      };
      using TransportCapabilities = std::map<std::uint32_t, SdpMediaLine::TransportProtocol>;

      static std::unique_ptr<Sdp> createSdpFromSdpContents(const resip::SdpContents& body);
      static std::unique_ptr<SdpMediaLine> createMediaLineFromMedium(const Medium& medium, const Session& session,
                                                                     bool rtcpEnabled);

      // A candidate as the media engine writes it ("candidate:..."). False
      // for an unknown transport or a text ending at the port.
      static bool parseCandidateValue(const char* text, std::size_t length, SdpCandidate& candidate);
      // The value of a section's "candidate" attribute (no "candidate:");
      // tokens after typ/raddr/rport are kept as extension pairs. None for
      // an unknown transport.
      static std::optional<SdpCandidate> parseCandidateAttribute(const resip::Data& value);

      // None for a suite outside the table. A malformed value raises a
      // ParseException that quotes none of the value (it holds keys).
      static std::optional<SdpMediaLine::Crypto> parseCryptoAttribute(const resip::Data& value);
      static SdpMediaLine::CryptoKeyParam parseCryptoKeyParams(resip::ParseBuffer& pb);

      static void parsePotentialConfiguration(const resip::Data& value, std::vector<PotentialConfiguration>& out);
      static void parseCapabilityList(const resip::Data& value, TransportCapabilities& out);
};

} // namespace sdpcontainer
