#pragma once

#include "resip/rutil/Data.hxx"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recon
{

class ConversationProfile;

// The media choices of one call: a copy of its account's settings, taken
// when the call starts and again when it is answered, plus what the call
// itself asks for (video, INVITE extras) and its ICE-restart bookkeeping.
// The media side reads it for every offer and answer. Owned by the call leg;
// SIP processing thread only.
//
// Holds the TURN password and the SDES keys: nothing here is ever streamed
// or logged as a whole.
struct MediaSettings
{
      // Extra headers of an outgoing INVITE, in order (name, value).
      std::vector<std::pair<resip::Data, resip::Data>> extraHeaders;
      // Network id of the local candidate on the preferred network.
      std::string preferredLocalNetworkId;
      // From display name of an outgoing INVITE.
      std::string displayName;
      bool videoRequested = false;
      // The account profile last applied.
      std::shared_ptr<ConversationProfile> profile;
      // The next offer restarts ICE; a restart is under way.
      bool iceRestartRequested = false;
      bool iceRestartRunning = false;
      // "turn:<server>", "stun:<server>" or empty.
      resip::Data iceServer;
      resip::Data turnUser;
      resip::Data turnPassword;
      resip::Data preferredLocalIp;
      std::string publicSrflxAddress;
      // Codec letters in preference order; empty enables every codec.
      std::string audioCodecs;
      std::string videoCodecs;
      bool sdesSrtp = false;
      bool dtlsSrtp = false;
      bool rtcpMux = false;
      bool srtpEnabled = false;
      bool avpfEnabled = false;
      bool iceEnabled = false;
      // Set when a profile with such a server was applied; never cleared.
      bool stunServerSet = false;
      bool turnServerSet = false;
      // SDES master key and salt: base64 of 30 random bytes each.
      resip::Data sdesKeyAudio;
      resip::Data sdesKeyVideo;
      // The account's upgrade-to-video mode: 3, 2 and 1 in that order; mode
      // 0 sets none.
      bool upgradeModeAsk = false;
      bool upgradeModeRejectVideo = false;
      bool upgradeModeAcceptMuted = true;
      // The host's last answer to a remote request to add video.
      bool acceptVideoUpgradeAnswer = true;

      // Copies the account's media choices from `account` (kept as
      // `profile`), with fresh SDES keys when SDES is on. A null profile is
      // kept and nothing else changes.
      void applyProfileSettings(std::shared_ptr<ConversationProfile> account);

      // False when the codec list of the kind (audio or video) is empty or
      // one of its letters names `codecName` (ASCII case ignored).
      bool isCodecDisabled(std::string_view codecName, bool isAudio) const;

      // RTP/AVP, RTP/SAVP or UDP/TLS/RTP/SAVP, with the F of the feedback
      // profiles when those are on.
      std::string getRtpProfileName() const;

      // The codec a letter stands for; "_" for any other character.
      static std::string_view codecNameOfLetter(char letter);
};

} // namespace recon
