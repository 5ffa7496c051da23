/*
 * Edits SDP on its way between the peer and the media engine. Remote descriptions lose the lines,
 * codecs and attributes the engine should not see, and have their H.264 parameters and video
 * bandwidth adjusted; local ones get directions, transport profile, keys and a rising version
 * before they are sent. The steps are independent edits in place, driven by SdpRewriteInputs. Two
 * of them belong together: lines taken out by removeUnsupportedMedia() must be put back into the
 * answer by restoreRefusedMedia(), using the original offer.
 */
#include "recon/SdpRewriter.hxx"

#include "recon/RemoteCodecFilter.hxx"

#include "logging/Logger.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace recon
{

namespace
{
using resip::Data;
using Session = resip::SdpContents::Session;
using Medium = resip::SdpContents::Session::Medium;

const MediaSettings& settingsOf(const SdpRewriteInputs& in)
{
   // Inputs without settings behave like default-constructed ones. The object is static because a
   // reference to it is returned.
   static const MediaSettings defaults;
   return in.settings ? *in.settings : defaults;
}

bool isAudio(const Medium& m)
{
   return m.name() == "audio";
}

// The first audio and the first video line are the ones the engine gets.
bool keptLine(const Medium& m, bool& audioSeen, bool& videoSeen)
{
   // std::exchange() returns the old flag and sets it, so the first line of a kind gives true and
   // later ones false: audio, video, audio yields true, true, false. Removal and restoring share
   // this rule and so agree on which lines were kept, provided both start with cleared flags.
   if (m.name() == "audio") return !std::exchange(audioSeen, true);
   if (m.name() == "video") return !std::exchange(videoSeen, true);
   return false;
}

// Looked for in this order.
const std::array<Data, 4> kDirections{"inactive", "sendonly", "recvonly", "sendrecv"};
const Data kInactive("inactive");
const Data kSendOnly("sendonly");
const Data kRecvOnly("recvonly");
const Data kSendRecv("sendrecv");

// The line's own direction attribute, else the session's; null when neither
// has one.
const Data* presentDirection(const Medium& m)
{
   // The returned pointer refers to an entry of kDirections, not to the SDP, so it stays valid
   // while the caller changes the attributes.
   for (const Data& d : kDirections)
   {
      if (m.attributes().exists(d)) return &d;
   }
   if (!m.getSession()) return nullptr;
   for (const Data& d : kDirections)
   {
      if (m.getSession()->exists(d)) return &d;
   }
   return nullptr;
}

template <class Wanted>
void applyDirections(resip::SdpContents& body, const SdpRewriteInputs& in, Wanted wantedFor)
{
   for (Medium& m : body.session().media())
   {
      // A refused line keeps the inactive it was refused with.
      if (m.port() == 0 && m.exists(kInactive)) continue;
      const bool audio = isAudio(m);
      // Lines that are not audio follow the video hold flags.
      const Data& wanted = wantedFor(audio ? in.localHoldAudio : in.localHoldVideo,
                                     audio ? in.remoteHoldAudio : in.remoteHoldVideo);
      const Data* present = presentDirection(m);
      if (!present || *present == wanted) continue;
      // If the direction came from the session, this removes nothing from the line, and the
      // attribute added next overrides the session's for this line. The test before adding avoids
      // a duplicate when the line already had the wanted direction beside another one.
      m.clearAttribute(*present);
      if (!m.attributes().exists(wanted)) m.addAttribute(wanted);
   }
}

// Offsets into the searched string, so that callers can replace the value in place. They hold
// until the string changes length.
struct ParamValue
{
   std::size_t start = 0;
   std::size_t length = 0;
};

// The value of the ";"-separated format parameter `name` ("name=value").
std::optional<ParamValue> paramValue(const std::string& text, std::string_view name)
{
   std::size_t pos = 0;
   while (pos <= text.size())
   {
      const std::size_t end = std::min(text.find(';', pos), text.size());
      std::size_t at = text.find_first_not_of(' ', pos);
      // The "=" must follow the name directly, so a longer name with the same beginning does not
      // match. In "a=1; packetization-mode=1" the second part starts at 5 after the blank, "=" is
      // at 23, and the result is start 24, length 1.
      if (at < end && std::string_view(text).substr(at, end - at).starts_with(name) && at + name.size() < end &&
          text[at + name.size()] == '=')
      {
         const std::size_t start = at + name.size() + 1;
         return ParamValue{start, end - start};
      }
      pos = end + 1;
   }
   return std::nullopt;
}

void adjustProfileLevelId(std::string& params, const std::string& supported)
{
   // Fewer than six characters cannot hold a complete value to offer instead.
   if (supported.size() <= 5) return;
   const auto value = paramValue(params, "profile-level-id");
   // Too short to be a profile: left as the peer wrote it.
   if (!value || value->length < 6) return;
   const std::string old = params.substr(value->start, 6);
   if (supported.find(old) != std::string::npos) return;
   // An entry beginning with 42e is preferred, else the first six characters are taken. With
   // "640c1f,42e01f" supported, a peer's "4d0032" is not found and becomes "42e01f"; a peer's
   // "640c1f" is found and stays.
   const std::size_t preferred = supported.find("42e");
   const std::string replacement =
      preferred != std::string::npos && preferred + 6 <= supported.size() ? supported.substr(preferred, 6)
                                                                          : supported.substr(0, 6);
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "Replace " << "profile-level-id=" << old << " with:" << replacement);
   // Only the parameter's value: the same text inside sprop-parameter-sets
   // is picture data.
   params.replace(value->start, 6, replacement);
}

void adjustPacketizationMode(std::string& params, const std::string& supported)
{
   if (supported.empty()) return;
   // The first supported mode is the wanted one. With "1" supported, a peer's
   // "packetization-mode=0" becomes 1.
   const char wanted = supported.front();
   const auto value = paramValue(params, "packetization-mode");
   if (!value)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Append " << "packetization-mode=" << wanted);
      params += ";packetization-mode=";
      params += wanted;
      return;
   }
   if (value->length == 0 || params[value->start] == wanted) return;
   ORVN_STACK_LOG(Orvane::LogLevel::Info,
                  "Replace " << "packetization-mode=" << params[value->start] << " with:" << wanted);
   params[value->start] = wanted;
}

// The first format of an offered line, for its refused copy.
Data firstFormat(const Medium& m)
{
   if (!m.getFormats().empty()) return m.getFormats().front();
   if (!m.codecs().empty()) return Data(m.codecs().front().payloadType());
   // An m= line needs at least one format even when it is refused, so a line without any gets this
   // one.
   return "0";
}

} // namespace

void SdpRewriter::removeUnsupportedMedia(resip::SdpContents& remote)
{
   auto& media = remote.session().media();
   bool audioSeen = false;
   bool videoSeen = false;
   for (auto it = media.begin(); it != media.end();)
   {
      if (keptLine(*it, audioSeen, videoSeen))
      {
         ++it;
         continue;
      }
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Remove unsupported/duplicated media:" << it->name());
      // erase() returns the line after the removed one, so the iterator is not advanced again. The
      // remaining lines keep their order, on which restoreRefusedMedia() relies.
      it = media.erase(it);
   }
}

void SdpRewriter::filterRemoteCodecs(resip::SdpContents& remote, const SdpRewriteInputs& in)
{
   const MediaSettings& s = settingsOf(in);
   RemoteCodecFilter::filter(remote, s.audioCodecs, s.videoCodecs, in.videoRequested, in.hasPeerConnection);
}

void SdpRewriter::removeRemoteRtcpMux(resip::SdpContents& remote, const SdpRewriteInputs& in)
{
   if (settingsOf(in).rtcpMux) return;
   Session& session = remote.session();
   // The attribute is removed at both levels, so neither can still suggest multiplexing to the
   // engine.
   session.clearAttribute("rtcp-mux");
   for (Medium& m : session.media()) m.clearAttribute("rtcp-mux");
}

void SdpRewriter::adjustH264Fmtp(resip::SdpContents& remote, const SdpRewriteInputs& in)
{
   for (Medium& m : remote.session().media())
   {
      if (m.name() != "video") continue;
      for (auto& codec : m.codecs())
      {
         if (codec.getName() != "H264") continue;
         std::string params = codec.parameters().str();
         adjustProfileLevelId(params, in.h264ProfileLevelIds);
         adjustPacketizationMode(params, in.h264PacketizationModes);
         // Written back only when something changed, so codecs that already fit keep the peer's
         // own parameters.
         if (params != codec.parameters().str()) codec.parameters() = Data(std::move(params));
      }
   }
}

void SdpRewriter::applyLibraryMediaDirections(resip::SdpContents& local, const SdpRewriteInputs& in)
{
   // A local hold gives inactive whatever the remote side does, and a remote hold alone gives
   // recvonly. The version for the peer differs when only the local side holds: there it is
   // sendonly.
   applyDirections(local, in, [](bool localHold, bool remoteHold) -> const Data& {
      if (localHold) return kInactive;
      return remoteHold ? kRecvOnly : kSendRecv;
   });
}

void SdpRewriter::applyPeerMediaDirections(resip::SdpContents& local, const SdpRewriteInputs& in)
{
   applyDirections(local, in, [](bool localHold, bool remoteHold) -> const Data& {
      // Seen from our side: a peer on hold still sends, so we answer recvonly; our own hold keeps
      // us sending, so sendonly; with both holds neither direction is left.
      if (remoteHold) return localHold ? kInactive : kRecvOnly;
      return localHold ? kSendOnly : kSendRecv;
   });
}

void SdpRewriter::applyTransportProfileAndCrypto(resip::SdpContents& local, const SdpRewriteInputs& in)
{
   const MediaSettings& s = settingsOf(in);
   const Data profile(s.getRtpProfileName());
   for (Medium& m : local.session().media())
   {
      m.setProtocol(profile);
      if (!s.sdesSrtp) continue;
      const Data& key = isAudio(m) ? s.sdesKeyAudio : s.sdesKeyVideo;
      // Old crypto lines go first, so that the peer can pick only from the two added here. Both
      // suites use the same key and differ in their tag, 1 or 2, by which an answer names its
      // choice.
      m.clearAttribute("crypto");
      m.addAttribute("crypto", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key);
      m.addAttribute("crypto", "2 AES_CM_128_HMAC_SHA1_32 inline:" + key);
   }
}

void SdpRewriter::removeUnsupportedFeedback(resip::SdpContents& local)
{
   for (Medium& m : local.session().media())
   {
      for (auto& codec : m.codecs())
      {
         // Other feedback values, such as nack, stay.
         std::erase_if(codec.feedbackValues(),
                       [](const Data& v) { return v == "goog-remb" || v == "transport-cc"; });
      }
   }
}

void SdpRewriter::prepareForPeer(resip::SdpContents& local, const SdpRewriteInputs& in)
{
   const MediaSettings& s = settingsOf(in);
   Session& session = local.session();
   // ICE attributes may sit at session level too; a peer without ICE gets
   // none at either level.
   session.clearAttribute("ice-options");
   if (!s.iceEnabled)
   {
      for (const char* name : {"group", "msid-semantic", "extmap-allow-mixed", "ice-ufrag", "ice-pwd"})
      {
         session.clearAttribute(name);
      }
   }
   for (Medium& m : session.media())
   {
      m.clearAttribute("ice-options");
      if (!s.iceEnabled)
      {
         for (const char* name : {"ice-ufrag", "ice-pwd", "candidate", "extmap", "ssrc"}) m.clearAttribute(name);
      }
      // Unlike the ICE attributes this depends on its own setting, so a peer can have ICE without
      // RTCP multiplexing or the reverse.
      if (!s.rtcpMux) m.clearAttribute("rtcp-mux");
   }
   applyPeerMediaDirections(local, in);
}

void SdpRewriter::restoreRefusedMedia(resip::SdpContents& answer, const resip::SdpContents& originalOffer)
{
   // An answer must have one line for each line of the offer, in the same order, so both are
   // walked in step. For an offer of audio, application, video and an answer of audio, video, `at`
   // moves past audio, the refused application is inserted before video, and `at` points to video
   // again.
   Session& session = answer.session();
   auto at = session.media().begin();
   bool audioSeen = false;
   bool videoSeen = false;
   for (const Medium& offered : originalOffer.session().media())
   {
      if (keptLine(offered, audioSeen, videoSeen))
      {
         if (at != session.media().end()) ++at;
         continue;
      }
      // Port 0 is how an answer refuses a line. Name and protocol are copied from the offer so
      // that the peer can match it.
      Medium refused(offered.name(), 0, 1, offered.protocol());
      refused.addFormat(firstFormat(offered));
      at = std::next(session.insertMedium(at, refused));
   }
}

void SdpRewriter::capVideoBandwidth(resip::SdpContents& remote, unsigned long bitrateKbps)
{
   // Zero means no cap.
   if (bitrateKbps == 0) return;
   const auto is = [](const Session::Bandwidth& b, const char* modifier) {
      return b.modifier().isEqualNoCase(Data(modifier));
   };
   for (Medium& m : remote.session().media())
   {
      if (isAudio(m)) continue;
      // AS wins over TIAS when both are present. With a cap of 2000, TIAS 1500000 gives 1500 and
      // the line stays as it is; AS 4000 or no limit at all ends up as AS 2000.
      std::optional<unsigned long> kbps;
      for (const auto& b : m.getBandwidths())
      {
         if (is(b, "AS"))
         {
            kbps = b.kbs();
            break;
         }
      }
      if (!kbps)
      {
         for (const auto& b : m.getBandwidths())
         {
            if (!is(b, "TIAS")) continue;
            kbps = b.kbs() / 1000; // TIAS is in bit/s
            break;
         }
      }
      if (kbps && *kbps < bitrateKbps) continue;
      // The RTCP bandwidths (RR, RS) and unknown modifiers stay.
      std::list<Session::Bandwidth> kept;
      for (const auto& b : m.getBandwidths())
      {
         if (!is(b, "AS") && !is(b, "TIAS") && !is(b, "CT")) kept.push_back(b);
      }
      // `kept` holds copies, because this call empties the list they were taken from.
      m.clearBandwidths();
      m.addBandwidth(Session::Bandwidth("AS", bitrateKbps));
      for (const auto& b : kept) m.addBandwidth(b);
   }
}

void SdpRewriter::keepVersionRising(resip::SdpContents& local, std::uint64_t& highestSent)
{
   auto& origin = local.session().origin();
   // With 7 already sent, a local version of 5 becomes 8, while 7 stays 7 because an unchanged
   // description may be sent again. At the largest value the version is left alone, since adding
   // one would wrap to 0.
   if (origin.getVersion() < highestSent && highestSent < std::numeric_limits<std::uint64_t>::max())
   {
      origin.setVersion(highestSent + 1);
   }
   highestSent = std::max(highestSent, origin.getVersion());
}

} // namespace recon
