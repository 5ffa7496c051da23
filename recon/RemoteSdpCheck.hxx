#pragma once

#include "resip/stack/SdpContents.hxx"

#include <string>

namespace recon
{

// Whether a peer's description is acceptable for a call: common audio
// codecs, and media security that matches the account's. Neither check
// changes the description.
class RemoteSdpCheck
{
   public:
      // The call's media settings the checks read.
      struct Settings
      {
         bool srtpEnabled = false; // SDES or DTLS-SRTP required
         bool sdesSrtp = false;
         bool dtlsSrtp = false;
         std::string audioCodecs; // codec letters; empty enables all
         std::string videoCodecs;
         bool videoRequested = false;
         bool hasPeerConnection = false;
      };

      // Every media line (port 0 too) must carry "crypto" or "fingerprint"
      // when SRTP is required, and none may be SAVP when SRTP is off. With
      // SRTP required, lines that mix SDES and DTLS keying are refused too:
      // such a peer connection would carry media in the clear.
      // allLinesSecure: every line has "crypto", or every line has
      // "fingerprint" (true without media lines).
      static bool checkSrtpAttributes(const resip::SdpContents& body, const Settings& settings, bool& allLinesSecure);

      // Could an answer be built for this offer: every audio line keeps a
      // codec other than telephone-event after the account's filter, and
      // the security check passes.
      static bool canAcceptSdp(const resip::SdpContents& offer, const Settings& settings);
};

} // namespace recon
