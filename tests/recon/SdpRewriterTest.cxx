/*
 * Runs the steps that rewrite SDP between a media engine and a peer, mostly as tables of small
 * bodies with their expected results. A step changes the body in place; the options it needs come
 * in an inputs struct that holds only a pointer to the account settings, so those must outlive the
 * call. Results are read from the parsed media list or from the encoded text. Several tests also
 * demand the exact Info lines, which reach a static list through one global callback.
 */
#include "logging/Logger.h"
#include "recon/MediaSettings.hxx"
#include "recon/SdpRewriter.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

using recon::MediaSettings;
using recon::SdpRewriteInputs;
using recon::SdpRewriter;
using resip::Data;
using resip::SdpContents;

namespace
{

// Call-layer lines written while a rewrite runs.
class RewriteLog
{
   public:
      // Each table row builds its own recorder. The shared list has to be emptied first, because
      // infoLinesAre counts lines and would otherwise include those of the row before.
      RewriteLog() : mOldLevel(Orvane::stackLogLevel.load())
      {
         lines().clear();
         Orvane::stackLogLevel = 0;
         Orvane::setStackLogCallback(&record);
      }
      ~RewriteLog()
      {
         // Recording ends here even if an outer recorder is still alive, so two of them must not
         // overlap.
         Orvane::setStackLogCallback(nullptr);
         Orvane::stackLogLevel = mOldLevel;
      }
      static std::vector<std::string> infoTexts()
      {
         std::vector<std::string> out;
         for (const auto& [level, text] : lines())
         {
            if (level == Orvane::LogLevel::Info) out.push_back(text);
         }
         return out;
      }
      // Lines at Info, each expected one found as the end of a line, in order.
      static bool infoLinesAre(const std::vector<std::string>& expected)
      {
         const auto texts = infoTexts();
         // Comparing the sizes first makes an extra Info line fail just like a missing one, and
         // keeps expected[i] in range. An empty expected list therefore means that nothing may be
         // logged at Info.
         if (texts.size() != expected.size()) return false;
         for (std::size_t i = 0; i < texts.size(); ++i)
         {
            if (!texts[i].ends_with(expected[i])) return false;
         }
         return true;
      }
      static const std::vector<std::pair<int, std::string>>& all() { return lines(); }

   private:
      static std::vector<std::pair<int, std::string>>& lines()
      {
         static std::vector<std::pair<int, std::string>> recorded;
         return recorded;
      }
      // Static, because the callback is installed as a plain function and has no object to write
      // to.
      static void record(int level, const std::string& text) { lines().emplace_back(level, text); }
      int mOldLevel;
};

// sessionAttributes lands before the first m= line, which is what makes it session-level. Both
// strings have to bring their own line endings.
std::string sdp(const std::string& media, const std::string& sessionAttributes = "")
{
   return "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n" + sessionAttributes + media;
}

std::string text(const SdpContents& body)
{
   return body.getBodyData().str();
}

bool has(const std::string& haystack, const std::string& needle)
{
   return haystack.find(needle) != std::string::npos;
}

// The section text of the n-th m= line.
std::string section(const std::string& body, int n)
{
   // n counts from 0, and a body with fewer sections gives an empty string. Searching from at + 1
   // steps past the current hit. Any "m=" counts as a section start, so the text must not contain
   // one elsewhere.
   std::size_t at = 0;
   for (int i = 0; i <= n; ++i)
   {
      at = body.find("m=", i == 0 ? 0 : at + 1);
      if (at == std::string::npos) return {};
   }
   // After the last section find returns npos, and substr cuts the huge length down to the end of
   // the body. So the last section keeps its final line ending while the others lose theirs, and
   // the expected texts below differ accordingly.
   return body.substr(at, body.find("\r\nm=", at) - at);
}

// The direction attributes of a line itself, in order.
std::vector<std::string> directionsOf(const resip::SdpContents::Session::Medium& m)
{
   // Collects every direction instead of stopping at the first, so a step that adds a new one
   // without removing the old one shows up as two entries.
   std::vector<std::string> out;
   for (const auto& [name, value] : m.attributes().all())
   {
      if (name == "inactive" || name == "sendonly" || name == "recvonly" || name == "sendrecv") out.push_back(name.str());
   }
   return out;
}

// Ends inside the audio section, so an attribute appended to this string still belongs to the
// audio line.
const std::string kAudio = "m=audio 5000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
const std::string kVideo = "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=sendrecv\r\n";

TEST(SdpRewriter, RemovesDuplicatedAndUnsupportedLinesAndAnswersEachOfferedLine)
{
   struct Row
   {
      std::string media;
      std::vector<std::string> keptKinds;
      std::vector<std::string> logs;
   };
   // The first audio and the first video line survive in their offered order, whichever kind
   // leads. Later lines of the same kind and lines of other kinds go, each with one log line, so a
   // lone text line leaves no media.
   const Row rows[] = {
      {kAudio + kAudio + kVideo + "m=application 9 UDP/BFCP *\r\n",
       {"audio", "video"},
       {"Remove unsupported/duplicated media:audio", "Remove unsupported/duplicated media:application"}},
      {kVideo + kAudio + kVideo, {"video", "audio"}, {"Remove unsupported/duplicated media:video"}},
      {"m=text 5000 RTP/AVP 98\r\n", {}, {"Remove unsupported/duplicated media:text"}},
      {kAudio, {"audio"}, {}},
   };
   for (const Row& row : rows)
   {
      RewriteLog log;
      const SdpContents original(Data(sdp(row.media)));
      // Works on a copy, because the untouched original is needed again to restore the lines that
      // this removal drops.
      SdpContents offer = original;
      SdpRewriter::removeUnsupportedMedia(offer);
      std::vector<std::string> kinds;
      for (const auto& m : offer.session().media()) kinds.push_back(m.name().str());
      EXPECT_EQ(kinds, row.keptKinds) << row.media;
      EXPECT_TRUE(RewriteLog::infoLinesAre(row.logs)) << row.media;

      // The engine's answer has the kept lines; the peer gets one per offered line.
      SdpContents answer = offer;
      SdpRewriter::restoreRefusedMedia(answer, original);
      // The loop below advances the offered iterator once per answer line, so it may only run when
      // both lists have the same length.
      ASSERT_EQ(answer.session().media().size(), original.session().media().size()) << row.media;
      auto kept = offer.session().media().begin();
      bool audioSeen = false;
      bool videoSeen = false;
      auto offered = original.session().media().begin();
      for (const auto& m : answer.session().media())
      {
         EXPECT_EQ(m.name(), offered->name());
         bool keptLine = false;
         // exchange returns the old value, so keptLine is true only for the first line of a kind.
         // Audio, audio, video, application gives true, false, true, false, and so ports 5000, 0,
         // 5002, 0.
         if (m.name() == "audio") keptLine = !std::exchange(audioSeen, true);
         if (m.name() == "video") keptLine = !std::exchange(videoSeen, true);
         if (keptLine)
         {
            // kept moves on only for surviving lines, which pairs them with the filtered offer in
            // order.
            EXPECT_EQ(m.port(), (kept++)->port());
         }
         else
         {
            EXPECT_EQ(m.port(), 0u);
         }
         ++offered;
      }
   }

   // Checks the text of restored lines. The second audio line offered 0 8 101 and comes back with
   // port 0 and the single format 0; the application line keeps its protocol and its "*".
   const SdpContents original(Data(sdp(kAudio + kAudio + "m=application 9 UDP/BFCP *\r\n")));
   SdpContents answer(Data(sdp(kAudio)));
   SdpRewriter::restoreRefusedMedia(answer, original);
   const std::string out = text(answer);
   EXPECT_TRUE(has(out, "m=audio 0 RTP/AVP 0\r\n")) << out;
   EXPECT_TRUE(has(out, "m=application 0 UDP/BFCP *\r\n")) << out;
}

TEST(SdpRewriter, FiltersRemoteCodecsByTheAccountsLetters)
{
   struct Row
   {
      const char* name;
      std::string audioCodecs, videoCodecs;
      bool videoRequested, hasPeerConnection;
      std::string media;
      std::vector<unsigned long> ports;
      std::vector<std::vector<int>> payloadTypes;
      std::vector<std::string> logs;
   };
   const std::string g722Only = "m=audio 5000 RTP/AVP 9\r\n";
   const std::string noCodec = "m=audio 5000 RTP/AVP\r\n";
   const std::string vp9 = "m=video 5002 RTP/AVP 98\r\na=rtpmap:98 VP9/90000\r\n";
   // Single disabled codecs are removed, 0 9 101 becoming 0 101. If none would be left, the line
   // gets port 0 and keeps its codecs, so an m= line is not left without formats by the filter.
   // Video is refused when it was not requested, unless a peer connection already exists. Only the
   // video refusals log at Info; the audio ones expect no line.
   const Row rows[] = {
      {"disabled codec removed", "AFGH", "QP", false, false, "m=audio 5000 RTP/AVP 0 9 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       {5000}, {{0, 101}}, {}},
      {"all disabled keeps codecs", "AFGH", "QP", false, false, g722Only, {0}, {{9}}, {}},
      {"no codec at all", "AFGH", "QP", false, false, noCodec, {0}, {{}}, {}},
      {"video of a call without video", "", "", false, false, kAudio + kVideo, {5000, 0}, {{0, 8, 101}, {96}},
       {"Set video port to 0 as video disabled for this call"}},
      {"video of an established call", "", "", false, true, kAudio + kVideo, {5000, 5002}, {{0, 8, 101}, {96}}, {}},
      {"no video codec enabled", "", "QP", true, false, vp9, {0}, {{98}},
       {"Set video port to 0 as there is no video codecs enabled"}},
   };
   for (const Row& row : rows)
   {
      RewriteLog log;
      MediaSettings settings;
      settings.audioCodecs = row.audioCodecs;
      settings.videoCodecs = row.videoCodecs;
      SdpRewriteInputs in;
      in.settings = &settings;
      in.videoRequested = row.videoRequested;
      in.hasPeerConnection = row.hasPeerConnection;
      SdpContents body(Data(sdp(row.media)));
      SdpRewriter::filterRemoteCodecs(body, in);
      std::vector<unsigned long> ports;
      std::vector<std::vector<int>> payloadTypes;
      for (auto& m : body.session().media())
      {
         ports.push_back(m.port());
         payloadTypes.emplace_back();
         for (const auto& c : m.codecs()) payloadTypes.back().push_back(c.payloadType());
      }
      EXPECT_EQ(ports, row.ports) << row.name;
      EXPECT_EQ(payloadTypes, row.payloadTypes) << row.name;
      EXPECT_TRUE(RewriteLog::infoLinesAre(row.logs)) << row.name;
   }
}

TEST(SdpRewriter, RemoteRtcpMuxOnlyWhenTheAccountMultiplexes)
{
   for (bool rtcpMux : {false, true})
   {
      MediaSettings settings;
      settings.rtcpMux = rtcpMux;
      SdpRewriteInputs in;
      in.settings = &settings;
      SdpContents body(Data(sdp(kAudio + "a=rtcp-mux\r\n")));
      SdpRewriter::removeRemoteRtcpMux(body, in);
      // The setting itself is the expected presence: false strips the attribute and true keeps it.
      EXPECT_EQ(has(text(body), "a=rtcp-mux"), rtcpMux);
   }
}

TEST(SdpRewriter, AdjustsH264ParametersToTheEngines)
{
   struct Row
   {
      const char* name;
      // modes is a string of digits of which the first is used: "10" gives packetization-mode=1. A
      // different value is replaced, an absent parameter is appended, and with an empty string or
      // a parameter without a value nothing changes. Appending to empty parameters still writes
      // the leading semicolon.
      std::string profiles, modes, fmtp, expected;
      std::vector<std::string> logs;
   };
   const std::string supported = "42001f,42e01f,42e034";
   // A profile that is not in the list is replaced by the first entry starting with 42e, so 640c1f
   // becomes 42e01f although 42001f comes earlier. Without a complete 42e entry the first six
   // characters of the list are taken: "4d001f,42e" gives 4d001f. A list or value shorter than six
   // characters changes nothing.
   const Row rows[] = {
      {"unsupported profile", supported, "", "profile-level-id=640c1f;packetization-mode=1",
       "profile-level-id=42e01f;packetization-mode=1", {"Replace profile-level-id=640c1f with:42e01f"}},
      {"supported profile", supported, "", "profile-level-id=42001f", "profile-level-id=42001f", {}},
      {"list too short", "42e01", "", "profile-level-id=640c1f", "profile-level-id=640c1f", {}},
      {"no 42e in the list", "640c1f,4d001f", "", "profile-level-id=42001f", "profile-level-id=640c1f",
       {"Replace profile-level-id=42001f with:640c1f"}},
      {"42e too close to the end", "4d001f,42e", "", "profile-level-id=42001f", "profile-level-id=4d001f",
       {"Replace profile-level-id=42001f with:4d001f"}},
      {"value too short", supported, "", "profile-level-id=640", "profile-level-id=640", {}},
      {"only the parameter value", supported, "", "sprop-parameter-sets=Z640c1f;profile-level-id=640c1f",
       "sprop-parameter-sets=Z640c1f;profile-level-id=42e01f", {"Replace profile-level-id=640c1f with:42e01f"}},
      {"mode appended", "", "10", "profile-level-id=42e01f", "profile-level-id=42e01f;packetization-mode=1",
       {"Append packetization-mode=1"}},
      {"mode appended to nothing", "", "1", "", ";packetization-mode=1", {"Append packetization-mode=1"}},
      {"mode replaced", "", "1", "packetization-mode=0;level-asymmetry-allowed=1",
       "packetization-mode=1;level-asymmetry-allowed=1", {"Replace packetization-mode=0 with:1"}},
      {"mode kept", "", "1", "packetization-mode=1", "packetization-mode=1", {}},
      {"mode without a value", "", "1", "packetization-mode=", "packetization-mode=", {}},
      {"no engine modes", "", "", "packetization-mode=0", "packetization-mode=0", {}},
   };
   for (const Row& row : rows)
   {
      RewriteLog log;
      SdpRewriteInputs in;
      in.h264ProfileLevelIds = row.profiles;
      in.h264PacketizationModes = row.modes;
      // Three codecs get the same parameters, but only payload 96 is spelled H264. 97 is VP8 and
      // 98 is lower-case h264, so both must come out unchanged.
      std::string media = "m=video 5002 RTP/AVP 96 97 98\r\na=rtpmap:96 H264/90000\r\n"
                          "a=rtpmap:97 VP8/90000\r\na=rtpmap:98 h264/90000\r\n";
      // An empty value leaves out the fmtp lines altogether, which is the case where the mode is
      // appended to nothing.
      if (!row.fmtp.empty())
      {
         media += "a=fmtp:96 " + row.fmtp + "\r\na=fmtp:97 " + row.fmtp + "\r\na=fmtp:98 " + row.fmtp + "\r\n";
      }
      SdpContents body(Data(sdp(media)));
      SdpRewriter::adjustH264Fmtp(body, in);
      const auto& codecs = body.session().media().front().codecs();
      // Has to stop the test on failure, since front() and next(begin()) below need the codecs to
      // be there.
      ASSERT_EQ(codecs.size(), 3u);
      EXPECT_EQ(codecs.front().parameters(), Data(row.expected)) << row.name;
      // Other codecs, and other spellings of the name, are not H264 here.
      for (auto it = std::next(codecs.begin()); it != codecs.end(); ++it)
      {
         EXPECT_EQ(it->parameters(), Data(row.fmtp)) << row.name;
      }
      // One line per change is expected although three codecs carry the value, which also shows
      // that the two others were not reported as changed.
      EXPECT_TRUE(RewriteLog::infoLinesAre(row.logs)) << row.name;
   }

   // Audio lines are never touched.
   SdpRewriteInputs in;
   // The same mode gives ";packetization-mode=1" on a video line without parameters, so the empty
   // result below comes from the line being audio.
   in.h264PacketizationModes = "1";
   SdpContents body(Data(sdp("m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n")));
   SdpRewriter::adjustH264Fmtp(body, in);
   EXPECT_TRUE(body.session().media().front().codecs().front().parameters().empty());
}

TEST(SdpRewriter, DirectionsForEveryHoldCombinationTowardsEngineAndPeer)
{
   struct Row
   {
      bool localHold, remoteHold;
      const char* engine;
      const char* peer;
   };
   // The two sides differ for a hold from one end. On a local hold the engine is told inactive
   // while the peer sees sendonly; a remote hold gives recvonly to both.
   const Row rows[] = {
      {false, false, "sendrecv", "sendrecv"},
      {true, false, "inactive", "sendonly"},
      {false, true, "recvonly", "recvonly"},
      {true, true, "inactive", "inactive"},
   };
   // Each kind reads its own flags: video takes the row after audio's.
   for (std::size_t i = 0; i < std::size(rows); ++i)
   {
      const Row& audio = rows[i];
      // The modulo wraps the last row round to the first. Neighbouring rows differ in both
      // direction columns, so a step that reads the audio flags for video, or the reverse, fails.
      const Row& video = rows[(i + 1) % std::size(rows)];
      SdpRewriteInputs in;
      in.localHoldAudio = audio.localHold;
      in.remoteHoldAudio = audio.remoteHold;
      in.localHoldVideo = video.localHold;
      in.remoteHoldVideo = video.remoteHold;
      // The direction already present must not influence the result while the port is non-zero.
      // Even an inactive line becomes sendrecv again when no hold is set.
      for (const char* start : {"sendrecv", "inactive", "sendonly"})
      {
         const std::string media = std::string("m=audio 5000 RTP/AVP 0\r\na=") + start +
                                   "\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=" + start + "\r\n";
         SdpContents engine(Data(sdp(media)));
         SdpRewriter::applyLibraryMediaDirections(engine, in);
         SdpContents peer(Data(sdp(media)));
         SdpRewriter::applyPeerMediaDirections(peer, in);
         // The tuples hold pointers so that the bodies the steps have changed are checked without
         // being copied into the list.
         for (const auto& [body, audioWanted, videoWanted] :
              {std::tuple{&engine, audio.engine, video.engine}, std::tuple{&peer, audio.peer, video.peer}})
         {
            // Comparing with a one-element list checks the value and also that exactly one
            // direction is left on the line.
            EXPECT_EQ(directionsOf(body->session().media().front()), std::vector<std::string>{audioWanted})
               << i << start;
            EXPECT_EQ(directionsOf(body->session().media().back()), std::vector<std::string>{videoWanted})
               << i << start;
         }
      }
   }
}

TEST(SdpRewriter, DirectionsLeaveRefusedInactiveLinesAndLinesWithoutDirection)
{
   SdpRewriteInputs in;
   in.localHoldAudio = true;
   in.localHoldVideo = true;
   const std::string media = "m=audio 0 RTP/AVP 0\r\na=inactive\r\na=rtcp:9\r\n"  // refused, inactive: kept
                             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=recvonly\r\n" // refused, rewritten
                             "m=audio 5004 RTP/AVP 0\r\n";                          // no direction: kept
   // Both steps share one signature, so a function pointer runs them over the same body. With both
   // local holds set, the rewritten line must read inactive for the engine and sendonly for the
   // peer.
   for (auto step : {&SdpRewriter::applyLibraryMediaDirections, &SdpRewriter::applyPeerMediaDirections})
   {
      SdpContents body(Data(sdp(media)));
      step(body, in);
      const std::string out = text(body);
      // The whole section is compared, so the direction and the unrelated rtcp attribute both have
      // to survive in place.
      EXPECT_EQ(section(out, 0), "m=audio 0 RTP/AVP 0\r\na=inactive\r\na=rtcp:9") << out;
      EXPECT_TRUE(has(section(out, 1), step == &SdpRewriter::applyLibraryMediaDirections ? "a=inactive"
                                                                                          : "a=sendonly"))
         << out;
      EXPECT_FALSE(has(section(out, 1), "a=recvonly")) << out;
      // Nothing may be added to a line that has no direction of its own and inherits none. The
      // line ending is part of the expected text because this is the last section.
      EXPECT_EQ(section(out, 2), "m=audio 5004 RTP/AVP 0\r\n") << out;
   }

   // A session-level direction counts for lines without their own.
   SdpContents body(Data(sdp("m=audio 5000 RTP/AVP 0\r\n", "a=sendrecv\r\n")));
   // Unlike the third line above, this one inherits sendrecv from the session, so the local hold
   // is written onto the line itself as sendonly.
   SdpRewriter::applyPeerMediaDirections(body, in);
   EXPECT_TRUE(body.session().media().front().attributes().exists("sendonly")) << text(body);
}

TEST(SdpRewriter, TransportProfileAndTwoCryptoLinesWithTheKindsKey)
{
   struct Row
   {
      bool avpf, srtp, sdes;
      const char* profile;
   };
   // sdes picks the plain SAVP names, srtp without sdes the UDP/TLS ones, and neither gives AVP.
   // avpf only adds the F at the end.
   const Row rows[] = {
      {true, true, true, "RTP/SAVPF"},  {true, true, false, "UDP/TLS/RTP/SAVPF"}, {true, false, false, "RTP/AVPF"},
      {false, true, true, "RTP/SAVP"},  {false, true, false, "UDP/TLS/RTP/SAVP"}, {false, false, false, "RTP/AVP"},
   };
   for (const Row& row : rows)
   {
      MediaSettings settings;
      settings.avpfEnabled = row.avpf;
      settings.srtpEnabled = row.srtp;
      settings.sdesSrtp = row.sdes;
      settings.sdesKeyAudio = "AUDIOKEYaudiokeyAUDIOKEYaudiokeyAUDIOKEYa";
      settings.sdesKeyVideo = "VIDEOKEYvideokeyVIDEOKEYvideokeyVIDEOKEYv";
      SdpRewriteInputs in;
      in.settings = &settings;
      // Audio starts with a secure profile and an old crypto line, video with a plain profile and
      // none. Each row thus has to overwrite the profile in both directions, and leftovers of the
      // old key are noticed.
      SdpContents body(Data(sdp("m=audio 5000 UDP/TLS/RTP/SAVPF 0\r\na=crypto:7 AES_CM_128_HMAC_SHA1_80 inline:OLD\r\n"
                                "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n")));
      SdpRewriter::applyTransportProfileAndCrypto(body, in);
      for (const auto& m : body.session().media())
      {
         EXPECT_EQ(m.protocol(), Data(row.profile));
         const auto& crypto = m.getValues("crypto");
         if (!row.sdes)
         {
            // Without SDES the step leaves crypto lines alone: audio still has its one old line
            // and video has none.
            EXPECT_EQ(crypto.size(), m.name() == "audio" ? 1u : 0u);
            continue;
         }
         const Data& key = m.name() == "audio" ? settings.sdesKeyAudio : settings.sdesKeyVideo;
         // With SDES the old line with tag 7 must be gone. Exactly two remain, tag 1 with the
         // 80-bit suite and tag 2 with the 32-bit one, both using the key of the line's own kind.
         EXPECT_EQ(std::vector<Data>(crypto.begin(), crypto.end()),
                   (std::vector<Data>{"1 AES_CM_128_HMAC_SHA1_80 inline:" + key,
                                      "2 AES_CM_128_HMAC_SHA1_32 inline:" + key}));
      }
   }
}

TEST(SdpRewriter, RemovesOnlyTheUnsupportedFeedbackTypes)
{
   // Values are compared as a whole: goog-remb and transport-cc are dropped, while "goog-remb 1"
   // and "transport-cc-x" stay. The wildcard line checks that removal is not limited to entries
   // for a single payload type.
   SdpContents body(Data(sdp("m=video 5002 RTP/AVPF 96 97\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 VP9/90000\r\n"
                             "a=rtcp-fb:* goog-remb\r\na=rtcp-fb:96 transport-cc\r\na=rtcp-fb:96 nack\r\n"
                             "a=rtcp-fb:96 nack pli\r\na=rtcp-fb:97 ccm fir\r\na=rtcp-fb:97 transport-cc-x\r\n"
                             "a=rtcp-fb:97 goog-remb 1\r\n")));
   SdpRewriter::removeUnsupportedFeedback(body);
   const auto& codecs = body.session().media().front().codecs();
   EXPECT_EQ(codecs.front().feedbackValues(), (std::vector<Data>{"nack", "nack pli"}));
   EXPECT_EQ(codecs.back().feedbackValues(), (std::vector<Data>{"ccm fir", "transport-cc-x", "goog-remb 1"}));
   const std::string out = text(body);
   // The line ending is part of the search because "goog-remb 1" and "transport-cc-x" are still in
   // the text and would match without it.
   EXPECT_FALSE(has(out, "goog-remb\r\n")) << out;
   EXPECT_FALSE(has(out, "transport-cc\r\n")) << out;
}

TEST(SdpRewriter, PreparesForThePeerWithAndWithoutIce)
{
   // ice-options appears both here and in the media section, so the check below fails if only one
   // of the two levels is stripped.
   const std::string session = "a=group:BUNDLE 0 1\r\na=msid-semantic: WMS\r\na=extmap-allow-mixed\r\n"
                               "a=ice-options:trickle\r\n";
   const std::string media = "m=audio 5000 RTP/AVP 0\r\na=mid:0\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\n"
                             "a=ice-options:trickle\r\na=candidate:1 1 udp 2122 192.0.2.1 5000 typ host\r\n"
                             "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\na=ssrc:1234 cname:x\r\n"
                             "a=rtcp-mux\r\na=sendrecv\r\n";
   // These stay with ICE and go without it. The colon in "a=extmap:" keeps that entry from
   // matching a=extmap-allow-mixed, which is checked separately.
   const char* iceOnly[] = {"a=ice-ufrag", "a=ice-pwd", "a=candidate", "a=extmap:", "a=ssrc", "a=group",
                            "a=msid-semantic", "a=extmap-allow-mixed"};
   for (bool ice : {false, true})
   {
      for (bool rtcpMux : {false, true})
      {
         MediaSettings settings;
         settings.iceEnabled = ice;
         settings.rtcpMux = rtcpMux;
         SdpRewriteInputs in;
         in.settings = &settings;
         // The body starts as sendrecv, so finding sendonly afterwards shows that this step
         // applies the peer directions as well.
         in.localHoldAudio = true;
         SdpContents body(Data(sdp(media, session)));
         SdpRewriter::prepareForPeer(body, in);
         const std::string out = text(body);
         EXPECT_FALSE(has(out, "a=ice-options")) << out;
         for (const char* attribute : iceOnly) EXPECT_EQ(has(out, attribute), ice) << attribute << out;
         EXPECT_EQ(has(out, "a=rtcp-mux"), rtcpMux) << out;
         EXPECT_TRUE(has(out, "a=sendonly")) << out;
         EXPECT_TRUE(has(out, "a=mid:0")) << out;
      }
   }
}

TEST(SdpRewriter, CapsVideoBandwidthByKind)
{
   struct Row
   {
      const char* name;
      std::string lines, expected;
   };
   // AS counts kilobits and TIAS bits per second, so with a cap of 600 the value TIAS:300000 is
   // below it and TIAS:900000 above. A line above the cap, or without any such limit, ends up with
   // one AS:600. CT goes when the limit is rewritten, whereas RS and RR stay behind the new AS.
   const Row rows[] = {
      {"AS above the cap", "b=AS:2000\r\n", "b=AS:600\r\n"},
      {"AS below the cap", "b=AS:300\r\n", "b=AS:300\r\n"},
      {"no bandwidth", "", "b=AS:600\r\n"},
      {"TIAS below the cap", "b=TIAS:300000\r\n", "b=TIAS:300000\r\n"},
      {"TIAS above the cap", "b=TIAS:900000\r\n", "b=AS:600\r\n"},
      {"RTCP bandwidths stay", "b=RS:0\r\nb=RR:0\r\n", "b=AS:600\r\nb=RS:0\r\nb=RR:0\r\n"},
      {"CT with AS above", "b=CT:5000\r\nb=AS:1000\r\nb=RR:800\r\n", "b=AS:600\r\nb=RR:800\r\n"},
   };
   for (const Row& row : rows)
   {
      // Both sections carry the same bandwidth lines, so a cap that does not look at the kind
      // would change the audio section too.
      SdpContents body(Data(sdp("m=audio 5000 RTP/AVP 0\r\n" + row.lines + "m=video 5002 RTP/AVP 96\r\n" + row.lines +
                                "a=rtpmap:96 VP8/90000\r\n")));
      SdpRewriter::capVideoBandwidth(body, 600);
      const std::string out = text(body);
      // section() cuts the line ending in front of the next m= line, so it is put back before
      // comparing.
      EXPECT_EQ(section(out, 0) + "\r\n", "m=audio 5000 RTP/AVP 0\r\n" + row.lines) << row.name;
      // Ending the search with "a=rtpmap" makes sure that no further bandwidth line follows the
      // expected ones.
      EXPECT_TRUE(has(section(out, 1), "\r\n" + row.expected + "a=rtpmap")) << row.name << out;
   }
}

TEST(SdpRewriter, VersionsSentNeverGoBack)
{
   // Carried from one pair to the next as the highest version sent so far. A lower engine version
   // is replaced by highest + 1, so 3 after 5 becomes 6 and 2 after 10 becomes 11. An equal or
   // higher one passes unchanged, which is why 6 after 6 stays 6.
   std::uint64_t highest = 0;
   for (const auto& [engineVersion, sent] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {5, 5}, {3, 6}, {6, 6}, {10, 10}, {2, 11}})
   {
      // Written out here because sdp() fixes the version in the o= line at 1.
      SdpContents body(Data("v=0\r\no=- 1 " + std::to_string(engineVersion) + " IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n"));
      SdpRewriter::keepVersionRising(body, highest);
      EXPECT_EQ(body.session().origin().getVersion(), sent);
      EXPECT_EQ(highest, sent);
   }
}

TEST(SdpRewriter, NoStepLogsAnSdesKey)
{
   RewriteLog log;
   MediaSettings settings;
   settings.srtpEnabled = settings.sdesSrtp = true;
   settings.audioCodecs = "F";
   settings.sdesKeyAudio = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
   settings.sdesKeyVideo = "ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3";
   SdpRewriteInputs in;
   in.settings = &settings;
   in.h264ProfileLevelIds = "42e01f";
   in.h264PacketizationModes = "1";
   // Built so that several steps have something to log: a duplicate audio line, the disabled
   // payload 9 and an H264 profile to replace. The first audio line already carries the key, so
   // logging that line whole would be noticed.
   const std::string media = "m=audio 5000 RTP/SAVP 0 9\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                             settings.sdesKeyAudio.str() + "\r\n" + kAudio + "m=video 5002 RTP/SAVP 96\r\n"
                             "a=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=640c1f\r\n";
   SdpContents body(Data(sdp(media)));
   SdpRewriter::removeUnsupportedMedia(body);
   SdpRewriter::filterRemoteCodecs(body, in);
   SdpRewriter::adjustH264Fmtp(body, in);
   SdpRewriter::applyLibraryMediaDirections(body, in);
   // Writes both keys into the body, so the two steps after it run on text that contains the audio
   // and the video key.
   SdpRewriter::applyTransportProfileAndCrypto(body, in);
   SdpRewriter::removeUnsupportedFeedback(body);
   SdpRewriter::prepareForPeer(body, in);
   // Without recorded lines the loop below would pass without checking anything.
   ASSERT_FALSE(RewriteLog::all().empty());
   for (const auto& [level, line] : RewriteLog::all())
   {
      // Searching for the first 12 characters also finds a key that was shortened before it was
      // logged.
      EXPECT_FALSE(has(line, settings.sdesKeyAudio.str().substr(0, 12))) << line;
      EXPECT_FALSE(has(line, settings.sdesKeyVideo.str().substr(0, 12))) << line;
   }
}

} // namespace
