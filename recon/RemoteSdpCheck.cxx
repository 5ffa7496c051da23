/*
 * Decides whether a peer's SDP can be used for a call, first by codecs and then by media security.
 * canAcceptSdp() filters a copy of the offer, looks at what is left of the audio lines, and passes
 * the same copy to checkSrtpAttributes(), which can also be called alone. The checks keep no
 * state, and SDP that cannot be parsed is logged and refused instead of throwing to the caller.
 */
#include "recon/RemoteSdpCheck.hxx"

#include "logging/Logger.h"
#include "recon/RemoteCodecFilter.hxx"
#include "resip/rutil/ParseException.hxx"

namespace recon
{

namespace
{
constexpr const char* kNoKeysReceived = "SRTP required by local side, but no 'fingerprint'/'crypto' attributes received";
} // namespace

bool RemoteSdpCheck::checkSrtpAttributes(const resip::SdpContents& body, const Settings& settings,
                                         bool& allLinesSecure)
{
   // Set first, so that the early returns below leave it false.
   allLinesSecure = false;
   std::size_t lines = 0;
   std::size_t withCrypto = 0;
   std::size_t withFingerprint = 0;
   try
   {
      for (const auto& medium : body.session().media())
      {
         ++lines;
         const bool hasCrypto = medium.exists("crypto");
         const bool hasFingerprint = medium.exists("fingerprint");
         if (settings.srtpEnabled && !hasCrypto && !hasFingerprint)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Info, kNoKeysReceived);
            return false;
         }
         // A substring search, so RTP/SAVP and UDP/TLS/RTP/SAVPF both match. One enabled keying
         // method is enough to pass.
         if (medium.protocol().find("SAVP") != resip::Data::npos && !settings.sdesSrtp && !settings.dtlsSrtp)
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Info, "SRTP required by remote side, but disabled on local");
            return false;
         }
         withCrypto += hasCrypto;
         withFingerprint += hasFingerprint;
      }
   }
   catch (const resip::ParseException&)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Can't accept - malformed SDP");
      return false;
   }
   // Two lines with one crypto and one fingerprint give 2, 1 and 1, hence false. Two lines that
   // both have crypto give 2 and 2, hence true.
   allLinesSecure = lines == withCrypto || lines == withFingerprint;
   if (settings.srtpEnabled && !allLinesSecure)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, kNoKeysReceived);
      return false;
   }
   return true;
}

bool RemoteSdpCheck::canAcceptSdp(const resip::SdpContents& offer, const Settings& settings)
{
   // The filter edits the description in place, and the caller's offer must stay untouched.
   resip::SdpContents copy(offer);
   try
   {
      RemoteCodecFilter::filter(copy, settings.audioCodecs, settings.videoCodecs, settings.videoRequested,
                                settings.hasPeerConnection);
      using Codec = resip::SdpContents::Session::Codec;
      for (const auto& medium : copy.session().media())
      {
         if (medium.name() != "audio") continue;
         const auto& codecs = medium.codecs();
         // Telephone-event carries key presses, not speech, so a line left with it alone cannot
         // carry a conversation. A single unusable audio line refuses the whole offer, while video
         // lines are not judged here.
         if (medium.port() == 0 || codecs.empty() || (codecs.size() == 1 && codecs.front() == Codec::TelephoneEvent))
         {
            ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Can't accept - no common audio codecs");
            return false;
         }
      }
   }
   catch (const resip::ParseException&)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "Can't accept - malformed SDP");
      return false;
   }
   bool allLinesSecure = false;
   const bool ok = checkSrtpAttributes(copy, settings, allLinesSecure);
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "canAcceptSdp:" << (ok ? 1 : 0));
   return ok;
}

} // namespace recon
