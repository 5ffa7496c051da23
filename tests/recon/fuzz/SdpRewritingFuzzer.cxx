// Peer and engine SDP through every rewriting step of a call, and the same
// bytes as an engine candidate text. Bodies the stack accepts must come out
// of the steps without an exception and encode to text the stack accepts
// again; candidate texts are never trusted.
#include "logging/Logger.h"
#include "recon/IceCandidateBridge.hxx"
#include "recon/MediaSettings.hxx"
#include "recon/SdpRewriter.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SdpContents.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using recon::IceCandidateBridge;
using recon::SdpRewriter;
using resip::Data;
using resip::SdpContents;

namespace
{

void check(bool ok, const char* what)
{
   if (ok) return;
   std::fprintf(stderr, "fuzz check failed: %s\n", what);
   std::abort();
}

// The encoding of a rewritten body parses again with as many sections.
void checkReparses(const SdpContents& body)
{
   const SdpContents again(body.getBodyData());
   try
   {
      check(again.session().media().size() == body.session().media().size(), "sections kept on re-parse");
   }
   catch (const resip::ParseException&)
   {
      check(false, "rewritten body does not parse");
   }
}

void rewrite(const SdpContents& original, std::uint32_t flags)
{
   recon::MediaSettings settings;
   settings.iceEnabled = flags & 1;
   settings.rtcpMux = flags & 2;
   settings.sdesSrtp = flags & 4;
   settings.srtpEnabled = flags & 12;
   settings.avpfEnabled = flags & 16;
   settings.audioCodecs = (flags & 32) ? "AFGH" : "";
   settings.videoCodecs = (flags & 64) ? "QP" : "";
   settings.sdesKeyAudio = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
   settings.sdesKeyVideo = "ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3";
   recon::SdpRewriteInputs in;
   in.settings = &settings;
   in.localHoldAudio = flags & 128;
   in.remoteHoldAudio = flags & 256;
   in.localHoldVideo = flags & 512;
   in.remoteHoldVideo = flags & 1024;
   in.videoRequested = flags & 2048;
   in.hasPeerConnection = flags & 4096;
   in.h264ProfileLevelIds = (flags & 8192) ? "42001f,42e01f" : "";
   in.h264PacketizationModes = (flags & 16384) ? "1" : "";

   // A remote offer towards the engine, and the answer back with the
   // refused lines restored.
   SdpContents remote = original;
   SdpRewriter::removeUnsupportedMedia(remote);
   SdpRewriter::filterRemoteCodecs(remote, in);
   SdpRewriter::removeRemoteRtcpMux(remote, in);
   IceCandidateBridge::addMissingIceUfrag(remote, "uf01");
   SdpRewriter::adjustH264Fmtp(remote, in);
   SdpRewriter::capVideoBandwidth(remote, 600);
   checkReparses(remote);
   SdpRewriter::restoreRefusedMedia(remote, original);
   check(remote.session().media().size() == original.session().media().size(), "one answer line per offered line");
   checkReparses(remote);
   for (const auto& c : IceCandidateBridge::remoteCandidatesWithoutIce(original, flags & 32768, "uf01", "1"))
   {
      check(c.port >= 0 && c.port <= 65536, "synthetic candidate port");
   }

   // The same body as an engine's local description towards the peer.
   SdpContents local = original;
   SdpRewriter::applyLibraryMediaDirections(local, in);
   SdpRewriter::applyTransportProfileAndCrypto(local, in);
   SdpRewriter::removeUnsupportedFeedback(local);
   IceCandidateBridge::copyIceCredentialsToAllLines(local);
   SdpRewriter::prepareForPeer(local, in);
   std::uint64_t highest = 7;
   SdpRewriter::keepVersionRising(local, highest);
   checkReparses(local);
   IceCandidateBridge::applySelectedPairs(local, {{"192.0.2.1", "5000", "198.51.100.1", "6000", 1}}, 42);
   checkReparses(local);
   IceCandidateBridge::PortStates ports;
   IceCandidateBridge::allPortsReady(local, ports, flags & 1, flags & 2, flags & 4);
}

void candidate(const std::string& text, std::uint32_t flags)
{
   std::string address;
   int port = 0;
   int component = 0;
   if (IceCandidateBridge::parseCandidateAddress(text, address, port, component))
   {
      check(port >= 0 && port <= 65535 && (component == 1 || component == 2), "candidate fields in range");
   }
   IceCandidateBridge::candidateMatchesAddress(text, "10.0.0.2");
   SdpContents pending(Data("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n"
                            "a=rtcp:9 IN IP4 0.0.0.0\r\n"));
   IceCandidateBridge::LocalCandidateContext context;
   context.iceEnabled = flags & 1;
   context.stunServerSet = flags & 2;
   context.turnServerSet = flags & 4;
   context.preferredLocalIp = "10.0.0.2";
   IceCandidateBridge::PortStates ports;
   IceCandidateBridge::placeLocalCandidate(pending, 0, text, context, ports);
   checkReparses(pending);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   resip::Log::setLevel(5);
   Orvane::stackLogLevel = Orvane::kLogLevelOff + 1;
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   const Data raw(reinterpret_cast<const char*>(data), size);
   // The call's settings follow from the bytes, so mutations explore both.
   std::uint32_t flags = 2166136261u;
   for (std::size_t i = 0; i < size; ++i) flags = (flags ^ data[i]) * 16777619u;

   const SdpContents body(raw);
   bool parses = true;
   try
   {
      body.session();
   }
   catch (const resip::ParseException&)
   {
      parses = false;
   }
   if (parses) rewrite(body, flags);
   candidate(raw.str(), flags);
   return 0;
}
