/*
 * Turns an account profile into one call's own media choices and answers questions about them. The
 * profile's values are copied into plain fields, so a later change to the profile reaches the call
 * only when the settings are applied again. Codec choices are kept as strings of letters, and one
 * letter table translates them wherever a codec name has to be matched. The RTP profile name is
 * worked out from the copied SRTP and feedback flags at each request, so the settings have to be
 * applied before it is asked for.
 */
#include "recon/MediaSettings.hxx"

#include "recon/ConversationProfile.hxx"

#include "logging/Logger.h"
#include "resip/rutil/Random.hxx"

#include <cctype>

namespace recon
{

namespace
{

bool equalNoCase(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      // std::tolower is undefined for negative values other than EOF, which a signed char above
      // 127 would become, hence the casts.
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
         return false;
   }
   return true;
}

// 30 bytes: the AES-128 master key and the 112-bit salt of one SDES line.
resip::Data newSdesKey() { return resip::Random::getCryptoRandom(30).base64encode(); }

} // namespace

void MediaSettings::applyProfileSettings(std::shared_ptr<ConversationProfile> account)
{
   profile = std::move(account);
   if (!profile)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "applyProfileSettings: no profile, media settings unchanged");
      return;
   }
   sdesSrtp = profile->isSdesSrtp();
   dtlsSrtp = profile->isDtlsSrtp();
   srtpEnabled = profile->isSrtpEnabled();

   const int mode = profile->upgradeToVideoMode();
   // The mode is a single value, so at most one of the three flags ends up true. A mode that
   // matches none clears all of them, including upgradeModeAcceptMuted, which starts as true.
   upgradeModeAsk = mode == ConversationProfile::AskHost;
   upgradeModeRejectVideo = mode == ConversationProfile::RefuseVideo;
   upgradeModeAcceptMuted = mode == ConversationProfile::AcceptCameraMuted;

   if (sdesSrtp)
   {
      // Audio and video get separate keys, and applying the settings again replaces both. With
      // SDES off, keys from an earlier application stay as they were.
      sdesKeyAudio = newSdesKey();
      sdesKeyVideo = newSdesKey();
   }

   rtcpMux = profile->rtcpMuxEnabled();
   avpfEnabled = profile->avpfEnabled();
   iceEnabled = profile->iceEnabled();
   audioCodecs = profile->getAudioCodecs();
   videoCodecs = profile->getVideoCodecs();
   preferredLocalIp = profile->preferredLocalIp();

   const resip::Data turn = profile->turnServer();
   const resip::Data stun = profile->stunServer();
   // TURN wins when both servers are set: the STUN server is then neither stored nor flagged.
   if (!turn.empty())
   {
      // A server written as a turn: or turns: address keeps its scheme, so
      // that TLS to the server can be chosen.
      const bool hasScheme = turn.prefix("turn:") || turn.prefix("turns:");
      iceServer = hasScheme ? turn : resip::Data("turn:") + turn;
      turnServerSet = true;
   }
   else if (!stun.empty())
   {
      iceServer = resip::Data("stun:") + stun;
      stunServerSet = true;
   }
   else
   {
      iceServer = resip::Data();
   }
   turnPassword = profile->turnPassword();
   turnUser = profile->turnUser();

   // The TURN credentials and the keys stay out of this line.
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "iceServer:" << iceServer << " iceEnabled:" << iceEnabled
                                                       << " prefIP:" << preferredLocalIp << " sdesSrtp:" << sdesSrtp
                                                       << " audioCodecs:" << audioCodecs
                                                       << " videoCodecs:" << videoCodecs);
}

std::string_view MediaSettings::codecNameOfLetter(char letter)
{
   switch (letter)
   {
      case 'A': return "opus";
      case 'B':
      case 'C': return "ISAC";
      case 'D': return "G722";
      case 'E': return "ILBC";
      case 'F': return "PCMU";
      case 'G': return "PCMA";
      case 'H': return "telephone-event";
      case 'I': return "CN";
      case 'J': return "G729";
      case 'P': return "H264";
      case 'Q': return "VP8";
      case 'R': return "VP9";
      case 'S': return "AV1";
      default: return "_";
   }
}

bool MediaSettings::isCodecDisabled(std::string_view codecName, bool isAudio) const
{
   const std::string& letters = isAudio ? audioCodecs : videoCodecs;
   // An empty list has to be caught here, because the loop would find no match and report every
   // codec as disabled.
   if (letters.empty()) return false;
   for (const char letter : letters)
   {
      const std::string_view name = codecNameOfLetter(letter);
      // An unknown letter names no codec, not even one called "_".
      if (name != "_" && equalNoCase(name, codecName)) return false;
   }
   return true;
}

std::string MediaSettings::getRtpProfileName() const
{
   std::string name;
   // SRTP being off outranks the SDES flag. With SRTP, SDES and feedback all on, the result is
   // "RTP/SAVP" plus 'F', so "RTP/SAVPF".
   if (!srtpEnabled) name = "RTP/AVP";
   else if (sdesSrtp) name = "RTP/SAVP";
   else name = "UDP/TLS/RTP/SAVP";
   if (avpfEnabled) name += 'F';
   return name;
}

} // namespace recon
