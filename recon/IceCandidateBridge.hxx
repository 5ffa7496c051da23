#pragma once

#include "resip/stack/SdpContents.hxx"
#include "sdp/SdpCandidate.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recon
{

// Bridges the engine's ICE and peers with or without ICE: candidate texts,
// the candidates written into local descriptions, synthetic remote
// candidates and ICE credentials. Engine-free: the participant hands the
// results to the engine and to its own settings. Candidate texts are outside
// input and never throw here: what does not parse is refused.
class IceCandidateBridge
{
   public:
      // Per media line of a pending local description (by 0-based index over
      // all lines): the ports still without a candidate on the preferred
      // network, and the server candidates seen (ICE on).
      struct PortState
      {
            bool rtpMissing = true, rtcpMissing = true;
            bool srflxRtp = false, srflxRtcp = false, relayRtp = false, relayRtcp = false;
      };
      using PortStates = std::map<int, PortState>;

      // One selected candidate pair as the engine reports it.
      struct CandidatePair
      {
            std::string localAddress, localPort, remoteAddress, remotePort;
            int component = 0; // 1 RTP, 2 RTCP
      };

      // A synthetic candidate for a peer without ICE, ready for the engine's
      // add-remote-candidate (mid, lineIndex, text).
      struct RemoteCandidate
      {
            std::string mid;
            int lineIndex = 0;
            std::string address;
            int port = 0;
            int component = 1;
            std::string text;
      };

      // The call's settings placeLocalCandidate reads.
      struct LocalCandidateContext
      {
            bool iceEnabled = false, stunServerSet = false, turnServerSet = false;
            std::string preferredLocalIp, publicSrflxAddress;
      };
      // What placeLocalCandidate learned; the participant stores the two
      // texts (setPublicSrflxAddr, setLocalCandidateAddress) when set.
      struct LocalCandidateResult
      {
            bool parsed = false; // false: ignore the candidate
            bool kept = false;   // passed the ICE-off server filter
            std::optional<std::string> publicSrflxAddress;
            std::optional<std::string> preferredNetworkId;
      };

      // Parses a candidate with or without its "candidate:" prefix; false
      // for malformed text, an unknown transport or a port above 65535.
      static bool parseCandidate(std::string_view text, sdpcontainer::SdpCandidate& candidate);

      // Address, port and component (1 or 2) of a UDP candidate; false for
      // any other transport or component and for malformed text.
      static bool parseCandidateAddress(const std::string& candidateText, std::string& address, int& port,
                                        int& component);

      // A host candidate whose own address, or a server-reflexive or relayed
      // candidate whose related address, is the address (sameAddress).
      static bool candidateMatchesAddress(const std::string& candidateText, const std::string& address);
      static bool candidateMatchesAddress(const sdpcontainer::SdpCandidate& candidate, const std::string& address);
      // Whole address texts equal, IPv6 brackets and zone suffix ignored;
      // empty never matches (10.0.0.1 is not 10.0.0.11).
      static bool sameAddress(std::string_view a, std::string_view b);

      // "candidate:orvane_no_ice <component> UDP 555 <address> <port> typ
      // relay|host ufrag <iceUfrag> network-id <networkId>".
      static std::string syntheticCandidate(int component, const std::string& address, int port, bool turnServerSet,
                                            const std::string& iceUfrag, const std::string& networkId);

      // ICE off: every remote line without "ice-ufrag" gets iceUfrag, and the
      // peer's "ice-pwd" goes, so that the engine forces the pair.
      static void addMissingIceUfrag(resip::SdpContents& remote, const std::string& iceUfrag);

      // ICE off: every line of the engine's answer gets the first line's
      // ice-ufrag and ice-pwd.
      static void copyIceCredentialsToAllLines(resip::SdpContents& local);

      // The engine's candidate text as a "candidate" attribute value: after
      // "candidate:", up to " generation".
      static std::string candidateAttributeValue(const std::string& candidateText);

      // One local candidate of the engine into the pending description at
      // lineIndex: ICE off keeps only srflx (STUN) or relay (TURN) ones and
      // writes the first one on the preferred network per component into
      // c=, m= port and "rtcp"; ICE on also adds it as a "candidate" line and
      // notes server candidates. Logs the "addr:" line.
      static LocalCandidateResult placeLocalCandidate(resip::SdpContents& pending, int lineIndex,
                                                      const std::string& candidateText,
                                                      const LocalCandidateContext& context, PortStates& portStates);

      // Every line refused (port 0) or with its ports on the preferred
      // network (and, ICE on with a server, its server candidates); a line
      // without an entry passes unless it still carries the placeholder 9.
      static bool allPortsReady(const resip::SdpContents& pending, const PortStates& portStates, bool iceEnabled,
                                bool stunServerSet, bool turnServerSet);

      // ICE off: one RTP and one RTCP candidate per remote line with an RTP
      // connection (RTCP from "rtcp", else RTP port + 1); mid falls back to
      // the index. A body the model cannot read gives none (logged).
      static std::vector<RemoteCandidate> remoteCandidatesWithoutIce(const resip::SdpContents& remote,
                                                                     bool turnServerSet, const std::string& iceUfrag,
                                                                     const std::string& networkId);

      // A local candidate the engine gathered: its line index and its
      // "candidate" attribute value.
      struct GatheredCandidate
      {
            int lineIndex = 0;
            std::string value;
      };

      // The updated offer after ICE: o= version set to sessionVersion; per
      // line only the candidates of selected pairs stay, plus
      // "remote-candidates" naming the pairs' remote ends. A selected local
      // candidate that came after the first description left is looked up
      // in `gathered`: the engine checks from every candidate it has.
      static void applySelectedPairs(resip::SdpContents& local, const std::vector<CandidatePair>& pairs,
                                     std::uint64_t sessionVersion,
                                     const std::vector<GatheredCandidate>& gathered = {});

      // A fresh ICE user fragment: base64 of 3 random bytes (4 characters).
      static std::string newIceUfrag();
};

} // namespace recon
