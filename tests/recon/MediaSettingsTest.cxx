// The per-call media settings: what each account setting becomes, the codec
// letters and the RTP profile names, the SDES keys, and the log line that
// must not carry the TURN password or the keys.
#include "UserAgentFixture.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/MediaSettings.hxx"
#include "resip/dum/MasterProfile.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace recon::test
{
namespace
{

// Every call builds its own master profile as well, so a setting made in one test or row cannot
// reach another through a shared master.
std::shared_ptr<ConversationProfile> newProfile()
{
   return std::make_shared<ConversationProfile>(std::make_shared<resip::MasterProfile>());
}

// Looks at the record before any profile is applied. These values differ from those of a new
// account: rtcpMux is false here but true once a fresh profile has been applied.
TEST(MediaSettings, StartsWithItsInitialValues)
{
   const MediaSettings s;
   EXPECT_FALSE(s.profile);
   EXPECT_TRUE(s.extraHeaders.empty());
   EXPECT_FALSE(s.videoRequested || s.iceRestartRequested || s.iceRestartRunning);
   EXPECT_FALSE(s.sdesSrtp || s.dtlsSrtp || s.rtcpMux || s.srtpEnabled || s.avpfEnabled || s.iceEnabled);
   EXPECT_FALSE(s.stunServerSet || s.turnServerSet || s.upgradeModeAsk || s.upgradeModeRejectVideo);
   // Of the three upgrade flags this one starts true, so a record without a profile already stands
   // for "accept muted", the same mode a new account gives.
   EXPECT_TRUE(s.upgradeModeAcceptMuted);
   EXPECT_TRUE(s.acceptVideoUpgradeAnswer);
   EXPECT_TRUE(s.iceServer.empty() && s.sdesKeyAudio.empty() && s.sdesKeyVideo.empty());
}

// Each account setting and the record field it becomes.
TEST(MediaSettings, ApplyProfileSettingsCopiesEachSetting)
{
   // `set` changes a fresh profile and `check` reads the record made from it. The expectations sit
   // inside the lambdas, so the name put in the trace is what tells a failing row from the others.
   struct Row
   {
         const char* name;
         std::function<void(ConversationProfile&)> set;
         std::function<void(const MediaSettings&)> check;
   };
   const std::vector<Row> rows = {
      {"a new account",
       [](ConversationProfile&) {},
       [](const MediaSettings& s) {
          // The bare record starts with this flag false, so a true value here proves that applying
          // the profile wrote it.
          EXPECT_TRUE(s.rtcpMux);
          EXPECT_FALSE(s.sdesSrtp || s.dtlsSrtp || s.srtpEnabled || s.avpfEnabled || s.iceEnabled);
          EXPECT_TRUE(s.upgradeModeAcceptMuted);
          EXPECT_FALSE(s.upgradeModeAsk || s.upgradeModeRejectVideo);
          EXPECT_TRUE(s.iceServer.empty());
          EXPECT_FALSE(s.stunServerSet || s.turnServerSet);
          EXPECT_TRUE(s.audioCodecs.empty() && s.videoCodecs.empty() && s.preferredLocalIp.empty());
          EXPECT_TRUE(s.sdesKeyAudio.empty() && s.sdesKeyVideo.empty());
       }},
      {"secure media 1: SDES",
       [](ConversationProfile& p) { p.setSecureMediaMode(1); },
       [](const MediaSettings& s) {
          // Each secure mode sets two flags, its own and the common srtpEnabled, so code that only
          // asks whether media is encrypted need not know the key exchange.
          EXPECT_TRUE(s.sdesSrtp && s.srtpEnabled);
          EXPECT_FALSE(s.dtlsSrtp);
          // The profile holds no keys; they are made while the settings are applied, one for audio
          // and one for video.
          EXPECT_FALSE(s.sdesKeyAudio.empty() || s.sdesKeyVideo.empty());
       }},
      {"secure media 2: DTLS, no SDES keys",
       [](ConversationProfile& p) { p.setSecureMediaMode(2); },
       [](const MediaSettings& s) {
          EXPECT_TRUE(s.dtlsSrtp && s.srtpEnabled);
          EXPECT_FALSE(s.sdesSrtp);
          // Only the SDES mode of these rows fills the keys. With DTLS they stay empty even though
          // srtpEnabled is true, so that flag does not promise that there are keys.
          EXPECT_TRUE(s.sdesKeyAudio.empty() && s.sdesKeyVideo.empty());
       }},
      {"secure media 3 is off",
       [](ConversationProfile& p) { p.setSecureMediaMode(3); },
       [](const MediaSettings& s) { EXPECT_FALSE(s.sdesSrtp || s.dtlsSrtp || s.srtpEnabled); }},
      {"upgrade mode 0: accept with camera",
       [](ConversationProfile& p) { p.setUpgradeToVideoMode(0); },
       [](const MediaSettings& s) { EXPECT_FALSE(s.upgradeModeAsk || s.upgradeModeRejectVideo || s.upgradeModeAcceptMuted); }},
      {"upgrade mode 1: accept muted",
       [](ConversationProfile& p) { p.setUpgradeToVideoMode(1); },
       [](const MediaSettings& s) {
          // This equals the initial value, so the row alone could not show that the mode was
          // written. The rows for modes 0, 2 and 3 do, as they expect the flag to be cleared.
          EXPECT_TRUE(s.upgradeModeAcceptMuted);
          EXPECT_FALSE(s.upgradeModeAsk || s.upgradeModeRejectVideo);
       }},
      {"upgrade mode 2: refuse",
       [](ConversationProfile& p) { p.setUpgradeToVideoMode(2); },
       [](const MediaSettings& s) {
          EXPECT_TRUE(s.upgradeModeRejectVideo);
          EXPECT_FALSE(s.upgradeModeAsk || s.upgradeModeAcceptMuted);
       }},
      {"upgrade mode 3: ask the host",
       [](ConversationProfile& p) { p.setUpgradeToVideoMode(3); },
       [](const MediaSettings& s) {
          EXPECT_TRUE(s.upgradeModeAsk);
          EXPECT_FALSE(s.upgradeModeRejectVideo || s.upgradeModeAcceptMuted);
       }},
      {"rtcp-mux off, feedback profiles and ICE on",
       [](ConversationProfile& p) {
          // All three values are the opposite of what a new account has, so a setting that was not
          // copied would show up.
          p.rtcpMuxEnabled() = false;
          p.avpfEnabled() = true;
          p.iceEnabled() = true;
       },
       [](const MediaSettings& s) {
          EXPECT_FALSE(s.rtcpMux);
          EXPECT_TRUE(s.avpfEnabled && s.iceEnabled);
       }},
      {"codec letters and preferred address",
       [](ConversationProfile& p) {
          // The letters are carried over as plain strings. Their meaning is applied later, when
          // isCodecDisabled is asked about a codec.
          p.setAudioCodecs("AFGH");
          p.setVideoCodecs("QP");
          p.preferredLocalIp() = "10.0.0.5";
       },
       [](const MediaSettings& s) {
          EXPECT_EQ(s.audioCodecs, "AFGH");
          EXPECT_EQ(s.videoCodecs, "QP");
          EXPECT_EQ(s.preferredLocalIp, "10.0.0.5");
       }},
      {"TURN wins over STUN",
       [](ConversationProfile& p) {
          // Both servers are given, but the record has one iceServer string. TURN takes it, and
          // stunServerSet stays false although a STUN server was configured.
          p.turnServer() = "turn.example.com:3478";
          p.stunServer() = "stun.example.com";
          p.turnUser() = "u1";
          p.turnPassword() = "pw1";
       },
       [](const MediaSettings& s) {
          // The account's value had no scheme, so "turn:" is put in front: "turn.example.com:3478"
          // becomes "turn:turn.example.com:3478".
          EXPECT_EQ(s.iceServer, "turn:turn.example.com:3478");
          EXPECT_TRUE(s.turnServerSet);
          EXPECT_FALSE(s.stunServerSet);
          EXPECT_EQ(s.turnUser, "u1");
          EXPECT_EQ(s.turnPassword, "pw1");
       }},
      {"TURN over TLS keeps its scheme",
       [](ConversationProfile& p) { p.turnServer() = "turns:turn.example.com:5349?transport=tcp"; },
       [](const MediaSettings& s) {
          // A value that already starts with "turns:" gets no second scheme, and its port and
          // transport query come through unchanged.
          EXPECT_EQ(s.iceServer, "turns:turn.example.com:5349?transport=tcp");
          EXPECT_TRUE(s.turnServerSet);
       }},
      {"TURN over TCP",
       [](ConversationProfile& p) { p.turnServer() = "turn.example.com?transport=tcp"; },
       [](const MediaSettings& s) { EXPECT_EQ(s.iceServer, "turn:turn.example.com?transport=tcp"); }},
      {"STUN alone",
       [](ConversationProfile& p) { p.stunServer() = "stun.example.com"; },
       [](const MediaSettings& s) {
          EXPECT_EQ(s.iceServer, "stun:stun.example.com");
          EXPECT_TRUE(s.stunServerSet);
          EXPECT_FALSE(s.turnServerSet);
       }},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      // A fresh profile and a fresh record for each row, so no row depends on the order of the
      // table.
      auto profile = newProfile();
      row.set(*profile);
      MediaSettings s;
      s.applyProfileSettings(profile);
      // Compares the pointers: the record refers to the very profile it was given, not to a copy.
      EXPECT_EQ(s.profile, profile);
      row.check(s);
   }
}

// A later profile changes what it sets; the server flags stay, the per-call
// items are not the profile's, and a missing profile changes nothing.
TEST(MediaSettings, ReapplyingKeepsServerFlagsAndCallItems)
{
   MediaSettings s;
   // These four are set by hand to values other than the initial ones, so an apply that reset them
   // would be noticed.
   s.videoRequested = true;
   s.displayName = "Alice";
   s.extraHeaders = {{"X-A", "1"}};
   s.acceptVideoUpgradeAnswer = false;
   auto withStun = newProfile();
   withStun->stunServer() = "stun.example.com";
   s.applyProfileSettings(withStun);
   // This profile has no server at all. Applying it empties iceServer, yet stunServerSet stays
   // true from the first profile, so the flag alone does not mean that a server is in use now.
   auto plain = newProfile();
   plain->setUpgradeToVideoMode(3);
   s.applyProfileSettings(plain);
   EXPECT_TRUE(s.iceServer.empty());
   EXPECT_TRUE(s.stunServerSet);
   EXPECT_TRUE(s.upgradeModeAsk);
   EXPECT_TRUE(s.videoRequested);
   EXPECT_EQ(s.displayName, "Alice");
   EXPECT_EQ(s.extraHeaders.size(), 1u);
   EXPECT_FALSE(s.acceptVideoUpgradeAnswer);

   // A null profile is accepted. The record drops its pointer but keeps the settings copied
   // before, which is why the ask mode of `plain` is still set.
   s.applyProfileSettings(nullptr);
   EXPECT_FALSE(s.profile);
   EXPECT_TRUE(s.upgradeModeAsk);
}

// Fresh keys from the cryptographic source each time: 30 bytes, one per
// kind, never repeated.
TEST(MediaSettings, SdesKeysAreFreshForEachApply)
{
   auto profile = newProfile();
   profile->setSecureMediaMode(1);
   MediaSettings s;
   s.applyProfileSettings(profile);
   // Copies, because the second apply below overwrites both fields and the old values are needed
   // for the comparison.
   const resip::Data audio = s.sdesKeyAudio;
   const resip::Data video = s.sdesKeyVideo;
   EXPECT_EQ(audio.base64decode().size(), 30u);
   EXPECT_EQ(video.base64decode().size(), 30u);
   // Base64 turns 3 bytes into 4 characters, so 30 bytes make 10 groups, or 40 characters. Padding
   // or a line break would show as a different length.
   EXPECT_EQ(audio.size(), 40u);  // 30 bytes: no padding, no line break
   EXPECT_NE(audio, video);
   // The same profile is applied again with nothing changed, so a new key can only come from the
   // apply itself.
   s.applyProfileSettings(profile);
   EXPECT_NE(s.sdesKeyAudio, audio);
   EXPECT_NE(s.sdesKeyVideo, video);
}

// The settings line names the server, ICE, the address, SDES and the codecs;
// the TURN user's password and the keys never reach the log.
TEST(MediaSettings, LogLineLeavesOutTheSecrets)
{
   auto profile = newProfile();
   profile->turnServer() = "turn.example.com";
   profile->turnUser() = "turnuser";
   profile->turnPassword() = "s3cret-turn-pw";
   profile->iceEnabled() = true;
   profile->preferredLocalIp() = "10.0.0.5";
   profile->setSecureMediaMode(1);
   profile->setAudioCodecs("AFGH");
   profile->setVideoCodecs("QP");
   // Must exist before the settings are applied, since the line is written during that call.
   StackLogCapture log;
   MediaSettings s;
   s.applyProfileSettings(profile);
   // The server appears in its final form with the "turn:" scheme, and flags are printed as 1. The
   // order of the fields is part of what is checked.
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "iceServer:turn:turn.example.com iceEnabled:1 prefIP:10.0.0.5 "
                                               "sdesSrtp:1 audioCodecs:AFGH videoCodecs:QP"));
   EXPECT_EQ(log.count("s3cret-turn-pw"), 0u);
   // SDES is on, so the record holds real keys by now. They are random, so the search text has to
   // be read from the record after the apply.
   EXPECT_EQ(log.count(s.sdesKeyAudio.str()), 0u);
   EXPECT_EQ(log.count(s.sdesKeyVideo.str()), 0u);
}

// Several rows use a group of letters, so they fix what the group allows, not which letter stands
// for which codec. An empty list and a list with only unknown letters are opposites: the first
// disables nothing, the second every codec of its kind.
TEST(MediaSettings, CodecLetters)
{
   struct Row
   {
         const char* audio;
         const char* video;
         const char* codec;
         // Picks the list to consult. With audio "" and video "Q", "opus" asked as video is
         // disabled, although the empty audio list would have allowed it.
         bool isAudio;
         bool disabled;
   };
   const std::vector<Row> rows = {
      {"", "", "G722", true, false},  // an empty list enables everything
      {"", "QP", "anything", true, false},
      {"AFGH", "", "opus", true, false},
      {"AFGH", "", "PCMU", true, false},
      {"AFGH", "", "PCMA", true, false},
      {"AFGH", "", "telephone-event", true, false},
      {"AFGH", "", "TELEPHONE-EVENT", true, false},  // case is ignored in the name
      {"AFGH", "", "G722", true, true},
      {"AFGH", "", "opu", true, true},  // whole names only
      {"afgh", "", "opus", true, true},  // lower-case letters name nothing
      {"afgh", "", "PCMU", true, true},
      {"B", "", "isac", true, false},
      {"C", "", "ISAC", true, false},
      {"DEIJ", "", "ILBC", true, false},
      {"DEIJ", "", "CN", true, false},
      {"DEIJ", "", "g729", true, false},
      {"Z", "", "_", true, true},  // an unknown letter matches no codec
      {"AFGH", "QP", "VP8", false, false},
      {"AFGH", "QP", "h264", false, false},
      {"AFGH", "QP", "VP9", false, true},
      {"AFGH", "RS", "AV1", false, false},
      {"AFGH", "", "VP9", false, false},  // the video list is empty
      {"", "Q", "opus", false, true},     // each kind reads its own list
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string(row.audio) + "/" + row.video + " " + row.codec);
      MediaSettings s;
      // The two strings are set directly, with no profile applied: the answer needs nothing else
      // from the record.
      s.audioCodecs = row.audio;
      s.videoCodecs = row.video;
      EXPECT_EQ(s.isCodecDisabled(row.codec, row.isAudio), row.disabled);
   }
}

// The name is built from two choices. Both secure modes turn AVP into SAVP, DTLS also puts
// "UDP/TLS/" in front, and feedback adds a final F. Mode 2 with feedback therefore gives
// "UDP/TLS/RTP/SAVPF".
TEST(MediaSettings, RtpProfileNames)
{
   struct Row
   {
         int secureMode;
         bool avpf;
         const char* name;
   };
   const std::vector<Row> rows = {
      {0, false, "RTP/AVP"},           {0, true, "RTP/AVPF"},
      {1, false, "RTP/SAVP"},          {1, true, "RTP/SAVPF"},
      {2, false, "UDP/TLS/RTP/SAVP"},  {2, true, "UDP/TLS/RTP/SAVPF"},
   };
   for (const Row& row : rows)
   {
      auto profile = newProfile();
      // The mode goes through a profile and an apply, so the test also covers the step from the
      // account's number to the record's flags.
      profile->setSecureMediaMode(row.secureMode);
      profile->avpfEnabled() = row.avpf;
      MediaSettings s;
      s.applyProfileSettings(profile);
      EXPECT_EQ(s.getRtpProfileName(), row.name) << row.secureMode << " " << row.avpf;
   }
}

} // namespace
} // namespace recon::test
