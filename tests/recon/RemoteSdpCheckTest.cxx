/*
 * Feeds hand-built SDP bodies to the acceptance check for remote offers and to the codec filter.
 * String helpers join a session head, audio and video sections and key attributes, and a settings
 * builder turns a keying mode into the flags the check reads. The tests compare the verdict, the
 * resulting ports and codecs, and the log lines written meanwhile. Those lines arrive through one
 * global callback into a static list, so a recorder has to exist before the call under test.
 */
#include "logging/Logger.h"
#include "recon/RemoteCodecFilter.hxx"
#include "recon/RemoteSdpCheck.hxx"
#include "resip/stack/SdpContents.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using recon::RemoteCodecFilter;
using recon::RemoteSdpCheck;

namespace
{

// Lines of the call layer while a check runs.
class LineRecorder
{
   public:
      // The list is static and outlives each recorder, so without the clearing a line from an
      // earlier table row could satisfy a later one. Level 0 is set so that Detail lines arrive
      // too.
      LineRecorder() : mOldLevel(Orvane::stackLogLevel.load())
      {
         lines().clear();
         Orvane::stackLogLevel = 0;
         Orvane::setStackLogCallback(&record);
      }
      ~LineRecorder()
      {
         // Sets no callback at all instead of an earlier one, so recorders must not be nested: the
         // end of the inner one would stop the outer one.
         Orvane::setStackLogCallback(nullptr);
         Orvane::stackLogLevel = mOldLevel;
      }
      static bool has(int level, const std::string& text)
      {
         // The level has to be equal, but the text is compared with the end of the line only,
         // which leaves room for a prefix.
         for (const auto& [l, t] : lines())
         {
            if (l == level && t.ends_with(text)) return true;
         }
         return false;
      }

   private:
      static std::vector<std::pair<int, std::string>>& lines()
      {
         static std::vector<std::pair<int, std::string>> all;
         return all;
      }
      static void record(int level, const std::string& text) { lines().emplace_back(level, text); }
      int mOldLevel;
};

enum class Mode { Off, Sdes, Dtls };

// Sdes and Dtls set srtpEnabled together with their own flag, and Off clears all three. The
// default "AFGH" leaves PCMU enabled and G722 disabled, which the codec rows rely on.
RemoteSdpCheck::Settings settings(Mode mode, std::string audio = "AFGH")
{
   RemoteSdpCheck::Settings s;
   s.sdesSrtp = mode == Mode::Sdes;
   s.dtlsSrtp = mode == Mode::Dtls;
   s.srtpEnabled = mode != Mode::Off;
   s.audioCodecs = std::move(audio);
   s.videoCodecs = "QP";
   s.videoRequested = true;
   return s;
}

// Ends before any m= line, so an attribute appended directly to it is session-level, while one
// passed as extra to audio() or video() belongs to that section.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
const std::string kCrypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
const std::string kFingerprint = "a=fingerprint:sha-256 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B\r\n";

// The rtpmap lines stay the same whatever formats holds. With "9" the section offers G722 alone,
// although PCMU is mapped as well.
std::string audio(const std::string& proto, const std::string& extra = "", const std::string& formats = "0 101")
{
   return "m=audio 4000 " + proto + " " + formats + "\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n" +
          "a=rtpmap:9 G722/8000\r\na=rtpmap:8 PCMA/8000\r\n" + extra;
}

std::string video(const std::string& proto, const std::string& extra = "")
{
   return "m=video 4002 " + proto + " 96\r\na=rtpmap:96 VP8/90000\r\n" + extra;
}

constexpr const char* kNoKeys = "SRTP required by local side, but no 'fingerprint'/'crypto' attributes received";
constexpr const char* kSrtpOff = "SRTP required by remote side, but disabled on local";
constexpr const char* kNoCodecs = "Can't accept - no common audio codecs";

struct Row
{
   const char* name;
   Mode mode;
   std::string body;
   bool accepted;
   const char* line; // expected log line, or null
   std::string audioCodecs = "AFGH";
};

TEST(RemoteSdpCheck, AcceptanceTable)
{
   // With secure media off the protocol decides: SAVP is refused, while crypto on RTP/AVP passes.
   // With SDES or DTLS on the keys decide, so crypto on RTP/AVP passes there too. An audio line
   // needs a non-zero port and a common codec besides telephone-event, and one failing line
   // refuses the whole offer.
   const std::vector<Row> rows = {
      {"plain offer, secure media off", Mode::Off, audio("RTP/AVP") + video("RTP/AVP"), true, nullptr},
      {"SAVP offer, secure media off", Mode::Off, audio("RTP/SAVP", kCrypto), false, kSrtpOff},
      {"SAVPF video line, secure media off", Mode::Off, audio("RTP/AVP") + video("UDP/TLS/RTP/SAVPF", kFingerprint),
       false, kSrtpOff},
      {"keys on a plain line, secure media off", Mode::Off, audio("RTP/AVP", kCrypto), true, nullptr},
      {"SDES, a line without keys", Mode::Sdes, audio("RTP/SAVP", kCrypto) + video("RTP/SAVP"), false, kNoKeys},
      {"DTLS, plain offer", Mode::Dtls, audio("RTP/AVP"), false, kNoKeys},
      {"SDES, crypto on every line", Mode::Sdes, audio("RTP/SAVP", kCrypto) + video("RTP/SAVP", kCrypto), true,
       nullptr},
      {"SDES, session-level crypto covers every line", Mode::Sdes,
       kCrypto + audio("RTP/SAVP") + video("RTP/SAVP"), true, nullptr},
      // The kind of keying is not compared.
      {"SDES, fingerprint on every line", Mode::Sdes,
       audio("UDP/TLS/RTP/SAVP", kFingerprint) + video("UDP/TLS/RTP/SAVP", kFingerprint), true, nullptr},
      {"DTLS, crypto on every line", Mode::Dtls, audio("RTP/SAVP", kCrypto), true, nullptr},
      {"SDES, crypto on a plain line", Mode::Sdes, audio("RTP/AVP", kCrypto), true, nullptr},
      // Mixed keying would downgrade the call to plain RTP.
      {"SDES, crypto on audio and fingerprint on video", Mode::Sdes,
       audio("RTP/SAVP", kCrypto) + video("UDP/TLS/RTP/SAVP", kFingerprint), false, kNoKeys},
      {"DTLS, fingerprint on audio and crypto on video", Mode::Dtls,
       audio("UDP/TLS/RTP/SAVP", kFingerprint) + video("RTP/SAVP", kCrypto), false, kNoKeys},
      {"only disabled audio codecs", Mode::Off, audio("RTP/AVP", "", "9"), false, kNoCodecs},
      {"only telephone-event", Mode::Off, audio("RTP/AVP", "", "101"), false, kNoCodecs},
      {"telephone-event with fmtp only", Mode::Off, audio("RTP/AVP", "a=fmtp:101 0-15\r\n", "101"), false, kNoCodecs},
      {"telephone-event and PCMU", Mode::Off, audio("RTP/AVP", "", "101 0"), true, nullptr},
      {"audio port 0", Mode::Off, "m=audio 0 RTP/AVP 0\r\n", false, kNoCodecs},
      {"second audio line without common codec", Mode::Off, audio("RTP/AVP") + audio("RTP/AVP", "", "9"), false,
       kNoCodecs},
      {"every codec enabled by an empty list", Mode::Off, audio("RTP/AVP", "", "9"), true, nullptr, ""},
      {"no audio line, SRTP check decides", Mode::Sdes, video("RTP/SAVP"), false, kNoKeys},
      {"no audio line, plain video", Mode::Off, video("RTP/AVP"), true, nullptr},
      {"no media at all", Mode::Sdes, "", true, nullptr},
   };
   for (const auto& row : rows)
   {
      LineRecorder log;
      const resip::SdpContents offer{resip::Data(kHead + row.body)};
      const resip::Data before = offer.getBodyData();
      EXPECT_EQ(RemoteSdpCheck::canAcceptSdp(offer, settings(row.mode, row.audioCodecs)), row.accepted) << row.name;
      if (row.line)
      {
         EXPECT_TRUE(LineRecorder::has(Orvane::LogLevel::Info, row.line) ||
                     LineRecorder::has(Orvane::LogLevel::Warning, row.line))
            << row.name;
      }
      // Rows expecting kNoCodecs are excused from the verdict line. Comparing pointers works
      // because such a row copied its pointer from kNoCodecs; an equal literal typed into the row
      // would not be sure to match.
      EXPECT_TRUE(LineRecorder::has(Orvane::LogLevel::Detail, row.accepted ? "canAcceptSdp:1" : "canAcceptSdp:0") ||
                  row.line == kNoCodecs)
         << row.name;
      EXPECT_EQ(offer.getBodyData(), before) << row.name;
   }
}

// The flag is separate from the return value. With secure media off, crypto on audio but not on
// video is accepted and still gives false, and an offer without media gives true because no line
// lacks keys.
TEST(RemoteSdpCheck, AllLinesSecureFlag)
{
   struct FlagRow
   {
      Mode mode;
      std::string body;
      bool ok;
      bool allLinesSecure;
   };
   for (const auto& row : std::vector<FlagRow>{
           {Mode::Sdes, audio("RTP/SAVP", kCrypto) + video("RTP/SAVP", kCrypto), true, true},
           {Mode::Off, audio("RTP/AVP") + video("RTP/AVP"), true, false},
           {Mode::Off, audio("RTP/AVP", kCrypto) + video("RTP/AVP"), true, false},
           {Mode::Off, "", true, true},
           {Mode::Sdes, audio("RTP/SAVP", kCrypto) + video("UDP/TLS/RTP/SAVP", kFingerprint), false, false},
        })
   {
      const resip::SdpContents body{resip::Data(kHead + row.body)};
      // Starts as the opposite of the expected value, so a call that never writes the flag fails
      // the row.
      bool allLinesSecure = !row.allLinesSecure;
      EXPECT_EQ(RemoteSdpCheck::checkSrtpAttributes(body, settings(row.mode), allLinesSecure), row.ok) << row.body;
      EXPECT_EQ(allLinesSecure, row.allLinesSecure) << row.body;
   }
}

TEST(RemoteSdpCheck, MalformedOfferIsRefusedNotThrown)
{
   // Port 70000 does not fit the 16-bit range, which ends at 65535. Both entry points have to
   // report that as false.
   const resip::SdpContents offer{resip::Data("v=0\r\nm=audio 70000 RTP/AVP 0\r\n")};
   EXPECT_FALSE(RemoteSdpCheck::canAcceptSdp(offer, settings(Mode::Off)));
   bool all = true;
   EXPECT_FALSE(RemoteSdpCheck::checkSrtpAttributes(offer, settings(Mode::Off), all));
}

TEST(RemoteCodecFilter, RemovesDisabledCodecsAndRefusesEmptyLines)
{
   LineRecorder log;
   // Five media lines, walked in this order below: PCMU with G722 and telephone-event, G722 alone,
   // no formats, VP8, and H263.
   resip::SdpContents body{resip::Data(kHead + audio("RTP/AVP", "", "0 9 101") + audio("RTP/AVP", "", "9") +
                                       "m=audio 4004 RTP/AVP\r\n" + video("RTP/AVP") +
                                       "m=video 4006 RTP/AVP 99\r\na=rtpmap:99 H263/90000\r\n")};
   RemoteCodecFilter::filter(body, "AFGH", "QP", true, false);
   const auto& media = body.session().media();
   auto it = media.begin();
   ASSERT_EQ(it->codecs().size(), 2u);
   EXPECT_EQ(it->codecs().front().getName(), "PCMU");
   EXPECT_EQ(it->codecs().back().getName(), "telephone-event");
   ++it;
   EXPECT_EQ(it->port(), 0u);
   EXPECT_EQ(it->codecs().size(), 1u); // kept, only refused
   ++it;
   EXPECT_EQ(it->port(), 0u);
   ++it;
   EXPECT_EQ(it->port(), 4002u);
   ++it;
   EXPECT_EQ(it->port(), 0u);
   EXPECT_TRUE(LineRecorder::has(Orvane::LogLevel::Info, "Set video port to 0 as there is no video codecs enabled"));

   resip::SdpContents noVideo{resip::Data(kHead + audio("RTP/AVP") + video("RTP/AVP"))};
   // Now video is switched off by the third argument, so a VP8 line like the one that kept port
   // 4002 above gets port 0. The two causes log different texts, so the earlier line cannot
   // satisfy the next check.
   RemoteCodecFilter::filter(noVideo, "AFGH", "QP", false, false);
   EXPECT_EQ(noVideo.session().media().back().port(), 0u);
   EXPECT_TRUE(LineRecorder::has(Orvane::LogLevel::Info, "Set video port to 0 as video disabled for this call"));

   // Letters are case-sensitive and codec names are not. An empty list disables nothing, and a
   // name must match as a whole, so "F" enables pcmu but not PCMU2.
   EXPECT_TRUE(RemoteCodecFilter::isCodecDisabled("afgh", "PCMU"));
   EXPECT_FALSE(RemoteCodecFilter::isCodecDisabled("F", "pcmu"));
   EXPECT_FALSE(RemoteCodecFilter::isCodecDisabled("", "anything"));
   EXPECT_TRUE(RemoteCodecFilter::isCodecDisabled("F", "PCMU2"));
}

} // namespace
