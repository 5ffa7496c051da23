#pragma once

#include "recon/MediaSettings.hxx"

#include "resip/stack/SdpContents.hxx"

#include <cstdint>
#include <string>

namespace recon
{

// What the rewriting steps read besides the body: the call's hold flags and
// media settings, and the engine adapter's H264 texts.
struct SdpRewriteInputs
{
      bool localHoldAudio = false, localHoldVideo = false, remoteHoldAudio = false, remoteHoldVideo = false;
      bool videoRequested = false;
      bool hasPeerConnection = false;
      // Codecs, sdesSrtp, srtpEnabled, avpfEnabled, rtcpMux, iceEnabled and
      // the SDES keys; null reads as a record of defaults.
      const MediaSettings* settings = nullptr;
      std::string h264ProfileLevelIds, h264PacketizationModes;
};

// The textual rewriting of descriptions between the media engine and the
// SIP peer. Every step edits the body in place (and so marks it for
// encoding again) and never logs an SDES key.
//
// Remote offer or answer, before the engine sees it, in this order:
// removeUnsupportedMedia (on a copy of an offer: restoreRefusedMedia needs
// the original), filterRemoteCodecs, removeRemoteRtcpMux,
// IceCandidateBridge::addMissingIceUfrag (ICE off), adjustH264Fmtp.
// Local offer before it is applied: applyLibraryMediaDirections,
// applyTransportProfileAndCrypto, removeUnsupportedFeedback; a local answer
// the same without the transport step. Towards the peer: prepareForPeer,
// then for an answer restoreRefusedMedia, and keepVersionRising.
class SdpRewriter
{
   public:
      // Keeps the first "audio" and the first "video" line; every other
      // line is removed and logged.
      static void removeUnsupportedMedia(resip::SdpContents& remote);

      // Port 0 for video of a new call without video; the account's disabled
      // codecs removed, port 0 when none is left (the codecs stay then).
      static void filterRemoteCodecs(resip::SdpContents& remote, const SdpRewriteInputs& in);

      // Without rtcp-mux on the account the peer's "rtcp-mux" is removed,
      // so the engine does not multiplex what the peer is told is apart.
      static void removeRemoteRtcpMux(resip::SdpContents& remote, const SdpRewriteInputs& in);

      // H264 profile-level-id values the engine lacks become its preferred
      // one (42e...), and packetization-mode follows the engine's first one.
      static void adjustH264Fmtp(resip::SdpContents& remote, const SdpRewriteInputs& in);

      // Directions of the local description for the engine: inactive on
      // local hold, recvonly on remote hold, else sendrecv.
      static void applyLibraryMediaDirections(resip::SdpContents& local, const SdpRewriteInputs& in);

      // The account's RTP profile on every line and, with SDES, exactly two
      // crypto lines (tags 1 and 2) carrying the line kind's key.
      static void applyTransportProfileAndCrypto(resip::SdpContents& local, const SdpRewriteInputs& in);

      // Drops the "goog-remb" and "transport-cc" feedback types.
      static void removeUnsupportedFeedback(resip::SdpContents& local);

      // ICE and rtcp-mux attributes the account does not use removed, then
      // applyPeerMediaDirections.
      static void prepareForPeer(resip::SdpContents& local, const SdpRewriteInputs& in);

      // Directions for the peer: remote hold gives inactive (local hold too)
      // or recvonly, otherwise sendonly (local hold) or sendrecv.
      static void applyPeerMediaDirections(resip::SdpContents& local, const SdpRewriteInputs& in);

      // Puts back, as refused lines ("m=<kind> 0 <protocol> <first format>"),
      // the lines removeUnsupportedMedia took out of originalOffer, at their
      // positions, so the answer has one line per offered line. The answer
      // must hold the kept lines in offer order.
      static void restoreRefusedMedia(resip::SdpContents& answer, const resip::SdpContents& originalOffer);

      // Caps each non-audio line's bandwidth at bitrateKbps (0: no cap):
      // AS (or TIAS / 1000) not below the cap, or none, becomes one AS line;
      // RR and RS stay.
      static void capVideoBandwidth(resip::SdpContents& remote, unsigned long bitrateKbps);

      // Raises an o= version below highestSent to highestSent + 1, then
      // records the version: the versions sent to the peer never go back.
      static void keepVersionRising(resip::SdpContents& local, std::uint64_t& highestSent);
};

} // namespace recon
