/*
 * Turns candidate texts into plain values or into edits of an SDP body, keeping nothing between
 * calls: the caller owns the bodies and the PortStates map. For a local description,
 * placeLocalCandidate runs once per gathered candidate and records its progress in the map, and
 * allPortsReady reads the same map, under the same line indexes, to tell when the description is
 * complete. After the checks, applySelectedPairs cuts the candidate lists down to the chosen
 * pairs. For a peer without ICE, remoteCandidatesWithoutIce makes up candidates from the addresses
 * in its body. Library exceptions during parsing are turned into a false or empty result.
 */
#include "recon/IceCandidateBridge.hxx"

#include "logging/Logger.h"
#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Random.hxx"
#include "sdp/SdpConverter.hxx"

#include <algorithm>
#include <cctype>

namespace recon
{

namespace
{
using resip::Data;
using resip::SdpContents;
using sdpcontainer::SdpCandidate;
using Medium = resip::SdpContents::Session::Medium;

// candidateAttributeValue skips exactly this many characters, so the colon has to stay part of the
// prefix.
constexpr std::string_view kPrefix = "candidate:";

// Brackets and an IPv6 zone suffix ("%eth0") are not part of the address.
std::string_view bareAddress(std::string_view a)
{
   // Brackets go first so that a zone inside them is cut next: "[fe80::1%eth0]" becomes
   // "fe80::1%eth0", then "fe80::1". The size test must lead, because front() and back() need a
   // non-empty text.
   if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
   // The zone is cut only when the text also has a colon, so any other text with a '%' stays
   // whole.
   if (const std::size_t zone = a.find('%'); zone != std::string_view::npos && a.find(':') != std::string_view::npos)
   {
      a = a.substr(0, zone);
   }
   return a;
}

bool isIpv6(std::string_view address)
{
   return address.find(':') != std::string_view::npos;
}

// The pointer leads into the body's own list and is good only while that list keeps the line.
// Indexes count from 0 over all lines: with two lines, 2 gives null.
Medium* mediumAt(SdpContents& body, int index)
{
   if (index < 0) return nullptr;
   auto& media = body.session().media();
   if (static_cast<std::size_t>(index) >= media.size()) return nullptr;
   return &*std::next(media.begin(), index);
}

// The leading decimal number of a text; none without digits.
std::optional<unsigned long> leadingNumber(std::string_view text)
{
   unsigned long n = 0;
   std::size_t i = 0;
   for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i < 10; ++i)
   {
      n = n * 10 + static_cast<unsigned long>(text[i] - '0');
   }
   if (i == 0) return std::nullopt;
   return n;
}

} // namespace

bool IceCandidateBridge::parseCandidate(std::string_view text, SdpCandidate& candidate)
{
   try
   {
      // The two forms need different parsers. This one takes pointer and length, so the view need
      // not end in a null character.
      if (text.starts_with(kPrefix))
      {
         return sdpcontainer::SdpConverter::parseCandidateValue(text.data(), text.size(), candidate);
      }
      auto parsed = sdpcontainer::SdpConverter::parseCandidateAttribute(Data(text));
      if (!parsed) return false;
      // Reached only after a successful parse, so on this path a refused text leaves the caller's
      // candidate as it was.
      candidate = std::move(*parsed);
      return true;
   }
   catch (const resip::BaseException&)
   {
      return false;
   }
}

bool IceCandidateBridge::parseCandidateAddress(const std::string& candidateText, std::string& address, int& port,
                                               int& component)
{
   // Parsing goes into a local object and the outputs are written after the last check, so on
   // false the caller's address, port and component are unchanged.
   SdpCandidate c;
   if (!parseCandidate(candidateText, c) || c.transport() != SdpCandidate::TransportType::Udp) return false;
   if (c.id() != 1 && c.id() != 2) return false;
   address = c.connectionAddress();
   port = static_cast<int>(c.port());
   component = static_cast<int>(c.id());
   return true;
}

bool IceCandidateBridge::sameAddress(std::string_view a, std::string_view b)
{
   a = bareAddress(a);
   b = bareAddress(b);
   // The size test must come before std::equal, which takes no end for b and would read past a
   // shorter text. It also makes two empty texts unequal.
   if (a.empty() || a.size() != b.size()) return false;
   // IPv6 hex digits may be written in either case.
   return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
   });
}

bool IceCandidateBridge::candidateMatchesAddress(const SdpCandidate& candidate, const std::string& address)
{
   if (address.empty()) return false;
   // The comparison needs the address on our side of any server. A host candidate carries it as
   // its own address; a server-reflexive or relayed one shows an outer address there and names the
   // inner one as related. Other types never match.
   switch (candidate.candidateType())
   {
      case SdpCandidate::CandidateType::Host:
         return sameAddress(candidate.connectionAddress(), address);
      case SdpCandidate::CandidateType::Srflx:
      case SdpCandidate::CandidateType::Relay:
         return sameAddress(candidate.relatedAddress(), address);
      default:
         return false;
   }
}

bool IceCandidateBridge::candidateMatchesAddress(const std::string& candidateText, const std::string& address)
{
   SdpCandidate c;
   return !address.empty() && parseCandidate(candidateText, c) && candidateMatchesAddress(c, address);
}

std::string IceCandidateBridge::syntheticCandidate(int component, const std::string& address, int port,
                                                   bool turnServerSet, const std::string& iceUfrag,
                                                   const std::string& networkId)
{
   return "candidate:orvane_no_ice " + std::to_string(component) + " UDP 555 " + address + " " +
          std::to_string(port) + " typ " + (turnServerSet ? "relay" : "host") + " ufrag " + iceUfrag +
          " network-id " + networkId;
}

void IceCandidateBridge::addMissingIceUfrag(SdpContents& remote, const std::string& iceUfrag)
{
   // A peer with ICE meets an account without it: its password goes, so the
   // engine forces the pair to the peer's default address as for a peer
   // without ICE, instead of checking against a peer that never hears our
   // credentials and so cannot answer.
   remote.session().clearAttribute("ice-pwd");
   for (Medium& m : remote.session().media())
   {
      // The password may stand at session level or on a line, so both places are cleared. A
      // fragment the peer did send is kept; iceUfrag only fills the gaps.
      m.clearAttribute("ice-pwd");
      if (!m.exists("ice-ufrag")) m.addAttribute("ice-ufrag", Data(iceUfrag));
   }
}

void IceCandidateBridge::copyIceCredentialsToAllLines(SdpContents& local)
{
   auto& media = local.session().media();
   if (media.empty()) return;
   // Returns a copy, not a reference, so the value does not depend on the attribute lists that are
   // changed below.
   const auto first = [](const Medium& m, const char* name) {
      const auto& values = m.getValues(name);
      return values.empty() ? Data() : values.front();
   };
   const Data ufrag = first(media.front(), "ice-ufrag");
   const Data pwd = first(media.front(), "ice-pwd");
   for (auto it = std::next(media.begin()); it != media.end(); ++it)
   {
      // Clearing before adding leaves exactly one value of each per line; adding alone would put a
      // second one beside the engine's own.
      it->clearAttribute("ice-ufrag");
      it->clearAttribute("ice-pwd");
      it->addAttribute("ice-ufrag", ufrag);
      it->addAttribute("ice-pwd", pwd);
   }
}

std::string IceCandidateBridge::candidateAttributeValue(const std::string& candidateText)
{
   const std::size_t start = candidateText.starts_with(kPrefix) ? kPrefix.size() : 0;
   const std::size_t end = candidateText.find(" generation", start);
   return candidateText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Works in three stages: parse, filter by server type when ICE is off, then write into the line.
// Both result flags are set before the line is looked up, so a candidate for an index the body
// does not have still reports parsed and kept, with nothing written.
IceCandidateBridge::LocalCandidateResult IceCandidateBridge::placeLocalCandidate(SdpContents& pending, int lineIndex,
                                                                                 const std::string& candidateText,
                                                                                 const LocalCandidateContext& context,
                                                                                 PortStates& portStates)
{
   LocalCandidateResult result;
   SdpCandidate c;
   if (!parseCandidate(candidateText, c)) return result;
   result.parsed = true;

   // Starts from what the caller stored earlier. An address learned below replaces it at once for
   // this call and goes back in the result, so that the caller can pass it in with later
   // candidates.
   std::string publicSrflx = context.publicSrflxAddress;
   if (!context.iceEnabled)
   {
      const auto type = c.candidateType();
      // Without a STUN server the engine still learns the public address of
      // the preferred one; a relayed candidate is then found through it.
      if (!context.stunServerSet && type == SdpCandidate::CandidateType::Srflx && !context.preferredLocalIp.empty() &&
          sameAddress(c.relatedAddress(), context.preferredLocalIp))
      {
         publicSrflx = c.connectionAddress();
         result.publicSrflxAddress = publicSrflx;
      }
      if (context.stunServerSet && type != SdpCandidate::CandidateType::Srflx) return result;
      if (context.turnServerSet && type != SdpCandidate::CandidateType::Relay) return result;
   }
   result.kept = true;

   Medium* m = mediumAt(pending, lineIndex);
   if (!m) return result;
   // The first kept candidate of a line creates its entry with both ports marked missing. From
   // then on allPortsReady judges the line by these flags and no longer by the placeholder port.
   PortState& state = portStates[lineIndex];
   const bool rtp = c.id() == 1;
   const bool rtcp = c.id() == 2;
   try
   {
      // Once both ports are placed, later candidates change neither the address nor the preferred
      // network; with ICE on they are still listed further down.
      if (state.rtpMissing || state.rtcpMissing)
      {
         const bool preferred =
            candidateMatchesAddress(c, context.preferredLocalIp) || candidateMatchesAddress(c, publicSrflx);
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "addr:" << c.connectionAddress() << ":" << c.port()
                                                        << (preferred ? " setPrefferedLocalNetId:" : " skipNetId:")
                                                        << c.networkId());
         if (preferred) result.preferredNetworkId = c.networkId();
         const Data address(c.connectionAddress());
         const bool v6 = isIpv6(c.connectionAddress());
         if (rtcp && state.rtcpMissing && preferred)
         {
            m->clearAttribute("rtcp");
            m->addAttribute("rtcp", Data(c.port()) + (v6 ? " IN IP6 " : " IN IP4 ") + address);
            // Cleared only after the writes: if the body refuses the text and throws, the port
            // still counts as missing and a later candidate can fill it.
            state.rtcpMissing = false;
         }
         if (rtp && state.rtpMissing && preferred)
         {
            // Old connections go first, so the line ends up with this address as its only one.
            m->clearConnections();
            m->addConnection(SdpContents::Session::Connection(v6 ? SdpContents::IP6 : SdpContents::IP4, address));
            m->setPort(c.port());
            state.rtpMissing = false;
         }
      }
      if (context.iceEnabled)
      {
         // Server candidates are noted whether or not they are on the preferred network;
         // allPortsReady waits for them when the matching server is set.
         if (c.candidateType() == SdpCandidate::CandidateType::Srflx)
         {
            if (rtp) state.srflxRtp = true;
            if (rtcp) state.srflxRtcp = true;
         }
         if (c.candidateType() == SdpCandidate::CandidateType::Relay)
         {
            if (rtp) state.relayRtp = true;
            if (rtcp) state.relayRtcp = true;
         }
         m->addAttribute("candidate", Data(candidateAttributeValue(candidateText)));
      }
   }
   catch (const resip::BaseException&)
   {
      // A text the body refuses (a control byte in the address) is not written.
   }
   return result;
}

bool IceCandidateBridge::allPortsReady(const SdpContents& pending, const PortStates& portStates, bool iceEnabled,
                                       bool stunServerSet, bool turnServerSet)
{
   int index = -1;
   for (const Medium& m : pending.session().media())
   {
      // Counted before the refused line is skipped, so the index stays in step with the keys
      // placeLocalCandidate used.
      ++index;
      if (m.port() == 0) continue;
      const bool hasRtcp = m.exists("rtcp");
      if (const auto it = portStates.find(index); it != portStates.end())
      {
         const PortState& s = it->second;
         // A missing RTCP port holds the line back only if the line has an "rtcp" attribute. The
         // same condition applies to the server candidates below.
         if (s.rtpMissing || (s.rtcpMissing && hasRtcp)) return false;
         if (iceEnabled && stunServerSet && (!s.srflxRtp || (hasRtcp && !s.srflxRtcp))) return false;
         if (iceEnabled && turnServerSet && (!s.relayRtp || (hasRtcp && !s.relayRtcp))) return false;
         continue;
      }
      // 9 is the engine's placeholder before any candidate is known.
      if (m.port() == 9) return false;
      if (!hasRtcp) continue;
      const auto& values = m.getValues("rtcp");
      // An attribute without a leading number yields no value, which is unequal to 9, so it does
      // not hold the line back.
      if (!values.empty() && leadingNumber(values.front().view()) == 9ul) return false;
   }
   return true;
}

std::vector<IceCandidateBridge::RemoteCandidate>
IceCandidateBridge::remoteCandidatesWithoutIce(const SdpContents& remote, bool turnServerSet,
                                               const std::string& iceUfrag, const std::string& networkId)
{
   std::vector<RemoteCandidate> out;
   std::unique_ptr<sdpcontainer::Sdp> model;
   try
   {
      // Only the conversion is guarded: a body it cannot take gives an empty list, not an
      // exception to the caller.
      model = sdpcontainer::SdpConverter::createSdpFromSdpContents(remote);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "addRemoteCandidatesWithoutIce: remote SDP not usable: " << e.what());
      return out;
   }
   int index = 0;
   for (const auto& line : model->mediaLines())
   {
      if (line->connections().empty()) continue;
      const auto& rtp = line->connections().front();
      const std::string mid = line->identificationTag().empty() ? std::to_string(index) : line->identificationTag();
      const auto add = [&](int component, const std::string& address, std::uint32_t port) {
         out.push_back(RemoteCandidate{mid, index, address, static_cast<int>(port), component,
                                       syntheticCandidate(component, address, static_cast<int>(port), turnServerSet,
                                                          iceUfrag, networkId)});
      };
      add(1, rtp.address, rtp.port);
      // An "rtcp" value may carry only a port, in which case the RTP address is used with it.
      // Without any RTCP connection the next port is taken: RTP on 4000 gives RTCP on 4001.
      if (!line->rtcpConnections().empty())
      {
         const auto& rtcp = line->rtcpConnections().front();
         add(2, rtcp.address.empty() ? rtp.address : rtcp.address, rtcp.port);
      }
      else
      {
         add(2, rtp.address, rtp.port + 1);
      }
      ++index;
   }
   return out;
}

void IceCandidateBridge::applySelectedPairs(SdpContents& local, const std::vector<CandidatePair>& pairs,
                                            std::uint64_t sessionVersion,
                                            const std::vector<GatheredCandidate>& gathered)
{
   auto& session = local.session();
   session.origin().setVersion(sessionVersion);
   int lineIndex = 0;
   for (Medium& m : session.media())
   {
      const auto& own = m.attributes().getValues("candidate");
      // Copied because the line's own candidates are cleared below and then added back one by one
      // from this list.
      std::vector<Data> values(own.begin(), own.end());
      for (const GatheredCandidate& g : gathered)
         if (g.lineIndex == lineIndex && std::find(values.begin(), values.end(), Data(g.value)) == values.end())
            values.emplace_back(g.value);
      ++lineIndex;
      m.clearAttribute("candidate");
      std::string rtpText;
      std::string rtcpText;
      for (const Data& value : values)
      {
         std::string address;
         int port = 0;
         int component = 0;
         // Candidates that are not UDP, or have a component other than 1 or 2, drop out here,
         // since the line's list was just cleared.
         if (!parseCandidateAddress(value.str(), address, port, component)) continue;
         // Component, port and address must all match. The port is compared as text because the
         // pair holds it as text: 5000 matches "5000".
         const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const CandidatePair& p) {
            return p.component == component && p.localPort == std::to_string(port) &&
                   sameAddress(p.localAddress, address);
         });
         if (pair == pairs.end()) continue;
         m.addAttribute("candidate", value);
         (component == 1 ? rtpText : rtcpText) =
            std::to_string(component) + " " + pair->remoteAddress + " " + pair->remotePort;
      }
      std::string remote = rtpText;
      if (!rtcpText.empty()) remote += (remote.empty() ? "" : " ") + rtcpText;
      m.clearAttribute("remote-candidates");
      m.addAttribute("remote-candidates", Data(remote));
   }
}

std::string IceCandidateBridge::newIceUfrag()
{
   // Three bytes fill four base64 characters with no "=" padding, and four is the shortest
   // fragment ICE allows.
   return resip::Random::getRandomBase64(3).str();
}

} // namespace recon
