// Two user agents in this process, each with our media engine, call each
// other on 127.0.0.1 with real call legs: each side plays its own tone into
// the call and the other side must hear it, for plain RTP and for SDES-SRTP;
// hold, DTMF over RTP, mute and statistics run on such a call. Every test
// ends with no participant, dialog set or peer connection left.
#include "CallPeerFixture.hxx"
#include "UserAgentFixture.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/LibWebRTCRemoteParticipant.hxx"
#include "support/AudioHelpers.h"
#include "support/TempDir.h"

#include "orvane_media_testing.h"
#include "orvane_media_testing_video.h"
#include "recon/IRtcRenderer.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace recon;
using namespace recon::test;

namespace
{

// The recording manager whose legs are the product's media participants.
class EngineCallManager : public CallPeerManager
{
   public:
      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool outgoing) override
      {
         return ConversationManager::createRemoteParticipantInstance(handle, dum, set, outgoing);
      }
      LibWebRTCRemoteParticipant* leg(ParticipantHandle handle) const
      {
         return dynamic_cast<LibWebRTCRemoteParticipant*>(getParticipant(handle));
      }
};

struct Side
{
      EngineCallManager cm;
      std::unique_ptr<TestUserAgent> ua;
      LibWebRTCMediaStackAdapter* adapter = nullptr;
      ConversationProfileHandle account = 0;
      int port = 0;
};

class EngineCalls : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         for (Side* side : {&a, &b})
         {
            auto adapter = std::make_unique<LibWebRTCMediaStackAdapter>(&side->cm);
            ASSERT_TRUE(adapter->init(nullptr, 0, 0, 0, 2, false, false, false));
            side->adapter = adapter.get();
            side->cm.setMediaStackAdapter(std::move(adapter));
            auto master = loopbackProfile();
            master->transports.push_back(udpOnLoopback());
            master->serverAuthenticationEnabled() = false;
            side->ua = std::make_unique<TestUserAgent>(&side->cm, master);
            side->ua->startStackThread();
            ASSERT_TRUE(processUntil(*side->ua, [&] { return !side->ua->transports.empty(); }));
            side->port = side->ua->transports[0].second;
         }
         tone1000 = (files / "tone1000.mp3").string();
         tone1500 = (files / "tone1500.mp3").string();
         orvane::mediatest::writeFile(tone1000, orvane::mediatest::encodeMp3(orvane::mediatest::sine(1000, 8000, 96000)));
         orvane::mediatest::writeFile(tone1500, orvane::mediatest::encodeMp3(orvane::mediatest::sine(1500, 8000, 96000)));
      }

      void TearDown() override
      {
         for (Side* side : {&a, &b})
            if (side->ua) side->ua->shutdown();
         pump([&] { return (!a.ua || a.ua->isShutDown()) && (!b.ua || b.ua->isShutDown()); }, std::chrono::seconds(10));
         for (Side* side : {&a, &b})
         {
            if (!side->ua) continue;
            auto& dum = side->ua->getDialogUsageManager();
            EXPECT_EQ(dum.dialogSetCount(), 0u);
            EXPECT_EQ(dum.usageCount(), 0u);
            EXPECT_EQ(side->cm.participantCount(), 0u);
            side->ua->stopStackThread();
         }
         EXPECT_EQ(LibWebRTCRemoteParticipant::alive(), 0);
         for (Side* side : {&a, &b})
            if (side->adapter) side->adapter->shutdown();
         b.ua.reset();
         a.ua.reset();
      }

      void addAccount(Side& side, const char* user, int secureMediaMode = 0, bool ice = false,
                      const std::string& codecs = {})
      {
         auto profile = std::make_shared<ConversationProfile>(side.ua->getMasterProfile());
         profile->setDefaultFrom(resip::NameAddr(resip::Data(std::string("sip:") + user + "@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         profile->preferredLocalIp() = "127.0.0.1";
         profile->setSecureMediaMode(secureMediaMode);
         profile->iceEnabled() = ice;
         profile->setAudioCodecs(codecs);
         side.account = side.ua->addConversationProfile(profile);
         ASSERT_TRUE(processUntil(*side.ua, [&] { return side.ua->getConversationProfile(side.account) != nullptr; }));
      }

      // Runs both user agents until `done`, or false after `limit`.
      bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(8))
      {
         const auto end = std::chrono::steady_clock::now() + limit;
         while (!done())
         {
            if (std::chrono::steady_clock::now() > end) return false;
            if (a.ua && !a.ua->isShutDown()) a.ua->process(2);
            if (b.ua && !b.ua->isShutDown()) b.ua->process(2);
         }
         return true;
      }

      // A calls B and B answers; the two handles once both are connected.
      std::pair<ParticipantHandle, ParticipantHandle> connect()
      {
         const ParticipantHandle ha =
            a.cm.createRemoteParticipant(resip::NameAddr(resip::Data("sip:bob@127.0.0.1:" + std::to_string(b.port))),
                                         false, a.account, {}, "");
         EXPECT_NE(ha, 0u);
         ParticipantHandle hb = 0;
         EXPECT_TRUE(pump([&] {
            const auto handles = b.cm.handles();
            if (!handles.empty()) hb = handles.front();
            return hb != 0 && b.cm.events.count("incoming " + std::to_string(hb)) > 0;
         }));
         b.cm.answerParticipant(hb, false);
         EXPECT_TRUE(pump([&] {
            return a.cm.events.count("connected " + std::to_string(ha)) > 0 &&
                   b.cm.events.count("confirmed " + std::to_string(hb)) > 0;
         })) << ::testing::PrintToString(a.cm.events.lines()) << ::testing::PrintToString(b.cm.events.lines());
         return {ha, hb};
      }

      // Whether `side`'s call receives the tone of `hz` (present) or not,
      // within the watchdog.
      bool hears(Side& side, ParticipantHandle call, double hz, bool present = true)
      {
         constexpr std::size_t kWindow = 48000 / 5;
         auto* player = side.adapter->player().get();
         libwebrtc::testing::CaptureCallReceived(player, call, true);
         std::vector<int16_t> pcm;
         bool found = false;
         pump(
            [&] {
               auto more = libwebrtc::testing::TakeCallReceivedPcm(player, call);
               pcm.insert(pcm.end(), more.begin(), more.end());
               if (pcm.size() < kWindow) return false;
               const double power = orvane::mediatest::tonePower(pcm.data() + pcm.size() - kWindow, kWindow, 48000, hz);
               found = present ? power > 0.01 : power < 1e-4;
               return found;
            },
            std::chrono::seconds(5));
         libwebrtc::testing::CaptureCallReceived(player, call, false);
         return found;
      }

      orvane::testsupport::TempDir files{"orvane-engine-calls"};
      Side a;
      Side b;
      std::string tone1000;
      std::string tone1500;
};

// Secure media off, or SDES-SRTP on both sides.
class EngineCallModes : public EngineCalls, public ::testing::WithParamInterface<int>
{
};
INSTANTIATE_TEST_SUITE_P(SecureMedia, EngineCallModes, ::testing::Values(0, 1));

TEST_P(EngineCallModes, AudioFlowsBothWaysAndHangUpLeavesNothing)
{
   const int secure = GetParam();
   {
      addAccount(a, "alice", secure);
      addAccount(b, "bob", secure);
      const auto [ha, hb] = connect();
      ASSERT_NE(hb, 0u);
      a.cm.playAudioFile(ha, tone1000, true);
      b.cm.playAudioFile(hb, tone1500, true);
      EXPECT_TRUE(hears(b, hb, 1000));
      EXPECT_TRUE(hears(a, ha, 1500));
      const std::string offer = a.cm.leg(ha)->getLocalSdp()->getBodyData().str();
      EXPECT_NE(offer.find(secure ? "RTP/SAVP" : "RTP/AVP"), std::string::npos) << offer;
      EXPECT_EQ(offer.find("a=ice-pwd"), std::string::npos) << offer;
      EXPECT_EQ(offer.find("a=candidate"), std::string::npos) << offer;
      EXPECT_EQ(offer.find(" 9 RTP"), std::string::npos) << offer;

      a.cm.destroyParticipant(ha);
      EXPECT_TRUE(pump([&] {
         return a.cm.participantCount() == 0 && b.cm.participantCount() == 0 && a.ua->nothingLeft() &&
                b.ua->nothingLeft();
      }));
      EXPECT_EQ(LibWebRTCRemoteParticipant::alive(), 0);
      // Neither engine keeps anything of the ended call.
      EXPECT_EQ(libwebrtc::testing::LiveMediaLines(), 0);
      EXPECT_EQ(libwebrtc::testing::LivePeerConnections(a.adapter->factory().get()), 0u);
      EXPECT_EQ(libwebrtc::testing::LivePeerConnections(b.adapter->factory().get()), 0u);
   }
}

// DTLS-SRTP, Opus and ICE, alone and together: the tones cross both ways and
// the offer shows what was asked for.
struct EngineMediaRow
{
      const char* name;
      int secureMediaMode;
      bool ice;
      const char* codecs;
      std::vector<std::string> inOffer;
};
class EngineCallMedia : public EngineCalls, public ::testing::WithParamInterface<EngineMediaRow>
{
};
INSTANTIATE_TEST_SUITE_P(
   Media, EngineCallMedia,
   ::testing::Values(EngineMediaRow{"Dtls", 2, false, "FH", {"UDP/TLS/RTP/SAVP", "a=fingerprint:sha-256 ", "a=setup:actpass"}},
                     EngineMediaRow{"Opus", 0, false, "AFH", {"a=rtpmap:111 opus/48000/2", "a=fmtp:111 "}},
                     EngineMediaRow{"IceDtlsOpus", 2, true, "AH", {"a=ice-pwd:", "a=candidate:", "opus/48000/2"}}),
   [](const ::testing::TestParamInfo<EngineMediaRow>& info) { return info.param.name; });

TEST_P(EngineCallMedia, AudioFlowsBothWays)
{
   const EngineMediaRow& row = GetParam();
   addAccount(a, "alice", row.secureMediaMode, row.ice, row.codecs);
   addAccount(b, "bob", row.secureMediaMode, row.ice, row.codecs);
   const auto [ha, hb] = connect();
   ASSERT_NE(hb, 0u);
   const std::string offer = b.cm.leg(hb)->getRemoteSdp()->getBodyData().str();
   for (const std::string& text : row.inOffer) EXPECT_NE(offer.find(text), std::string::npos) << text << "\n" << offer;
   a.cm.playAudioFile(ha, tone1000, true);
   b.cm.playAudioFile(hb, tone1500, true);
   EXPECT_TRUE(hears(b, hb, 1000));
   EXPECT_TRUE(hears(a, ha, 1500));
}

// With ICE on both sides, once the caller's checks have nominated a pair it
// offers again: each line keeps only the candidates of its selected pairs and
// names the callee's side of them in a=remote-candidates, under a newer
// session version; the callee accepts it and the audio goes on.
TEST_F(EngineCalls, AfterIceTheCallerReoffersTheSelectedCandidates)
{
   addAccount(a, "alice", 0, true);
   addAccount(b, "bob", 0, true);
   const auto [ha, hb] = connect();
   ASSERT_NE(hb, 0u);
   const std::string first = b.cm.leg(hb)->getRemoteSdp()->getBodyData().str();
   std::string reoffer;
   ASSERT_TRUE(pump([&, hb = hb] {
      reoffer = b.cm.leg(hb)->getRemoteSdp()->getBodyData().str();
      return reoffer.find("a=remote-candidates:") != std::string::npos;
   })) << reoffer << "\nfirst offer:\n" << first;
   // The offer came as a re-INVITE that the callee answered.
   const auto session = [](const std::string& sdp) {
      std::istringstream in(sdp.substr(sdp.find("o=")));
      std::string user, id, version;
      in >> user >> id >> version;
      return version;
   };
   EXPECT_NE(session(reoffer), session(first));
   EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 0);
   const auto candidates = [](const std::string& sdp) {
      std::vector<std::string> out;
      for (std::size_t at = sdp.find("a=candidate:"); at != std::string::npos; at = sdp.find("a=candidate:", at + 1))
         out.push_back(sdp.substr(at, sdp.find('\r', at) - at));
      return out;
   };
   const auto kept = candidates(reoffer);
   ASSERT_EQ(kept.size(), 1u) << reoffer;  // rtcp-mux: one component
   EXPECT_LT(kept.size(), candidates(first).size()) << first;
   // The remote candidate named is one of the callee's own.
   const std::string answer = b.cm.leg(hb)->getLocalSdp()->getBodyData().str();
   const std::size_t named = reoffer.find("a=remote-candidates:1 ");
   ASSERT_NE(named, std::string::npos) << reoffer;
   std::istringstream in(reoffer.substr(named + std::string("a=remote-candidates:1 ").size()));
   std::string address, port;
   in >> address >> port;
   EXPECT_NE(answer.find(" " + address + " " + port + " typ "), std::string::npos) << address << ":" << port << "\n"
                                                                                  << answer;
   a.cm.playAudioFile(ha, tone1000, true);
   b.cm.playAudioFile(hb, tone1500, true);
   EXPECT_TRUE(hears(b, hb, 1000));
   EXPECT_TRUE(hears(a, ha, 1500));
}

// Hold changes the directions on the wire and in both engines, and stops
// the audio one way; unhold brings it back.
TEST_F(EngineCalls, HoldAndUnholdChangeDirectionsAndAudio)
{
   addAccount(a, "alice");
   addAccount(b, "bob");
   const auto [ha, hb] = connect();
   ASSERT_NE(hb, 0u);
   a.cm.playAudioFile(ha, tone1000, true);
   ASSERT_TRUE(hears(b, hb, 1000));

   a.cm.holdParticipant(ha, true);
   ASSERT_TRUE(pump([&] { return a.cm.events.count("hold " + std::to_string(ha) + " 1 0 0") > 0; }))
      << ::testing::PrintToString(a.cm.events.lines());
   EXPECT_NE(a.cm.leg(ha)->getLocalSdp()->getBodyData().str().find("a=sendonly"), std::string::npos);
   std::string local, remote;
   libwebrtc::testing::AppliedDescriptions(a.cm.leg(ha)->peerConnection(), &local, &remote);
   EXPECT_NE(local.find("a=inactive"), std::string::npos) << local;
   libwebrtc::testing::AppliedDescriptions(b.cm.leg(hb)->peerConnection(), &local, &remote);
   EXPECT_NE(remote.find("a=sendonly"), std::string::npos) << remote;
   EXPECT_NE(local.find("a=recvonly"), std::string::npos) << local;
   EXPECT_TRUE(hears(b, hb, 1000, false));

   a.cm.holdParticipant(ha, false);
   ASSERT_TRUE(pump([&] { return a.cm.events.count("hold " + std::to_string(ha) + " 0 0 0") > 0; }));
   EXPECT_NE(a.cm.leg(ha)->getLocalSdp()->getBodyData().str().find("a=sendrecv"), std::string::npos);
   EXPECT_TRUE(hears(b, hb, 1000));
}

// DTMF over RTP reaches the far side as telephone events; the statistics
// text shows packets both ways; a muted microphone silences the far side.
TEST_F(EngineCalls, DtmfStatisticsAndMute)
{
   addAccount(a, "alice");
   addAccount(b, "bob");
   const auto [ha, hb] = connect();
   ASSERT_NE(hb, 0u);

   a.cm.sendDtmf(ha, DtmfRecord{"12#", 100, 60}, false);
   EXPECT_TRUE(pump([&, hb = hb] { return b.cm.events.count("dtmf " + std::to_string(hb)) >= 3; }));
   EXPECT_EQ(b.cm.eventsOf(hb), (std::vector<std::string>{"incoming", "confirmed", "firstRtp", "dtmf 1", "dtmf 2",
                                                          "dtmf 11"}));

   const std::string stats = a.cm.leg(ha)->getCallStats();
   EXPECT_EQ(stats.front(), '[');
   EXPECT_EQ(stats.back(), ']');
   EXPECT_NE(stats.find("{\"type\":\"inbound-rtp\""), std::string::npos) << stats;
   EXPECT_NE(stats.find("{\"type\":\"outbound-rtp\""), std::string::npos) << stats;
   EXPECT_NE(stats.find("\"mediaType\":\"audio\""), std::string::npos) << stats;
   EXPECT_EQ(stats.find("\"packetsReceived\":0,"), std::string::npos) << stats;
   EXPECT_EQ(stats.find("\"packetsSent\":0,"), std::string::npos) << stats;

   // The microphone goes into the selected call only.
   a.cm.switchToCall(ha);
   libwebrtc::testing::FeedMicrophoneSine(700, 10000);
   EXPECT_TRUE(hears(b, hb, 700));
   a.cm.muteParticipant(ha, true, true);
   EXPECT_TRUE(hears(b, hb, 700, false));
   a.cm.muteParticipant(ha, false, true);
   EXPECT_TRUE(hears(b, hb, 700));
   libwebrtc::testing::ClearMicrophoneFeed();
}

// Calls ended while the engine still works on them (gathering, answers in
// flight): nothing is used after it is gone and nothing is left.
TEST_F(EngineCalls, CallsEndedWhileTheEngineWorksOnThem)
{
   addAccount(a, "alice");
   addAccount(b, "bob");
   const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(b.port);
   for (int round = 0; round < 5; ++round)
   {
      const ParticipantHandle ha = a.cm.createRemoteParticipant(resip::NameAddr(resip::Data(bob)), false, a.account, {}, "");
      // Ended before, during and after the offer's gathering.
      for (int steps = 0; steps < round; ++steps) a.ua->process(1);
      a.cm.destroyParticipant(ha);
   }
   // And on the answering side, while its answer gathers.
   const ParticipantHandle ha = a.cm.createRemoteParticipant(resip::NameAddr(resip::Data(bob)), false, a.account, {}, "");
   ParticipantHandle hb = 0;
   ASSERT_TRUE(pump([&] {
      for (const auto h : b.cm.handles())
         if (b.cm.events.count("incoming " + std::to_string(h)) > 0 && b.cm.getParticipant(h)) hb = h;
      return hb != 0;
   }));
   b.cm.answerParticipant(hb, false);
   b.ua->process(1);
   b.cm.destroyParticipant(hb);
   a.cm.destroyParticipant(ha);
   EXPECT_TRUE(pump([&] {
      return a.cm.participantCount() == 0 && b.cm.participantCount() == 0 && a.ua->nothingLeft() &&
             b.ua->nothingLeft();
   }, std::chrono::seconds(40)));
   EXPECT_EQ(LibWebRTCRemoteParticipant::alive(), 0);
}

} // namespace

namespace
{

// Counts the frames of a call's remote video.
class EngineCallFrames : public IRtcRenderer
{
   public:
      void OnFrame(libwebrtc::scoped_refptr<libwebrtc::RTCVideoFrame>) override { ++count; }
      std::atomic<int> count{0};
};

std::size_t engineCallLines(const std::string& sdp, const std::string& prefix)
{
   std::size_t n = 0;
   for (std::size_t at = sdp.find(prefix); at != std::string::npos; at = sdp.find(prefix, at + 1)) ++n;
   return n;
}

} // namespace

// Video added, removed and added again during an audio call, the caller
// first, then the callee: a removed video line stays in place with port 0 on
// both sides, frames stop both ways, a later upgrade takes the same line,
// each host hears every outcome, and the audio never stops meanwhile.
TEST_F(EngineCalls, VideoRemovedAndAddedAgainByEitherSideWhileTheAudioGoesOn)
{
   libwebrtc::testing::AddVideoDevice("pattern", "pattern-engine-calls");
   addAccount(a, "alice");
   addAccount(b, "bob");
   for (Side* side : {&a, &b}) side->ua->getConversationProfile(side->account)->setUpgradeToVideoMode(0);
   const auto [ha, hb] = connect();
   ASSERT_NE(hb, 0u);
   EngineCallFrames atA, atB;
   a.cm.setExternalRenderer(ha, &atA, false, false);
   b.cm.setExternalRenderer(hb, &atB, false, false);
   a.cm.playAudioFile(ha, tone1000, true);
   ASSERT_TRUE(hears(b, hb, 1000));

   // Bob's received audio, kept across every step.
   auto* bobPlayer = b.adapter->player().get();
   libwebrtc::testing::CaptureCallReceived(bobPlayer, hb, true);
   std::vector<int16_t> bobHeard;
   const auto pumpListening = [&](const std::function<bool()>& done) {
      return pump([&] {
         auto more = libwebrtc::testing::TakeCallReceivedPcm(bobPlayer, hb);
         bobHeard.insert(bobHeard.end(), more.begin(), more.end());
         return done();
      });
   };
   const auto reported = [](Side& side, ParticipantHandle h, bool video, std::size_t times) {
      return side.cm.events.count("videoUpgraded " + std::to_string(h) + " " + std::to_string(video)) >= times;
   };
   const auto framesFlow = [&] {
      const int fromA = atB.count, fromB = atA.count;
      return pumpListening([&] { return atB.count > fromA + 5 && atA.count > fromB + 5; });
   };
   const auto framesStopped = [&] {
      pumpListening([] { return false; }); // lets frames on their way arrive
      const int fromA = atB.count, fromB = atA.count;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
      pumpListening([&] { return std::chrono::steady_clock::now() > end; });
      return atB.count == fromA && atA.count == fromB;
   };
   const auto removedOnBothSides = [&] {
      for (const std::string& sdp : {a.cm.leg(ha)->getLocalSdp()->getBodyData().str(),
                                    b.cm.leg(hb)->getLocalSdp()->getBodyData().str()})
      {
         EXPECT_EQ(engineCallLines(sdp, "m=video"), 1u) << sdp;
         EXPECT_EQ(engineCallLines(sdp, "m=video 0 "), 1u) << sdp;
      }
      EXPECT_FALSE(a.cm.leg(ha)->hasVideo());
      EXPECT_FALSE(b.cm.leg(hb)->hasVideo());
   };

   struct Step
   {
         Side* by;
         bool video;
         std::size_t times; // the reports of this outcome so far
   };
   for (const Step step : {Step{&a, true, 1}, Step{&a, false, 1}, Step{&b, true, 2}, Step{&b, false, 2}})
   {
      SCOPED_TRACE(std::string(step.by == &a ? "caller" : "callee") + (step.video ? " adds" : " removes"));
      step.by->cm.upgradeParticipant(step.by == &a ? ha : hb, step.video);
      ASSERT_TRUE(pumpListening(
         [&] { return reported(a, ha, step.video, step.times) && reported(b, hb, step.video, step.times); }))
         << ::testing::PrintToString(a.cm.events.lines()) << ::testing::PrintToString(b.cm.events.lines());
      if (step.video)
      {
         EXPECT_TRUE(framesFlow()) << atA.count << " " << atB.count;
         const std::string sdp = b.cm.leg(hb)->getLocalSdp()->getBodyData().str();
         EXPECT_EQ(engineCallLines(sdp, "m=video"), 1u) << sdp;
         EXPECT_EQ(engineCallLines(sdp, "m=video 0 "), 0u) << sdp;
      }
      else
      {
         removedOnBothSides();
         EXPECT_TRUE(framesStopped()) << atA.count << " " << atB.count;
      }
   }
   libwebrtc::testing::CaptureCallReceived(bobPlayer, hb, false);

   // Every 100 ms of what Bob received carries Alice's tone.
   constexpr std::size_t kWindow = 48000 / 10;
   ASSERT_GT(bobHeard.size(), 20 * kWindow);
   double weakest = 1;
   for (std::size_t at = 0; at + kWindow <= bobHeard.size(); at += kWindow)
      weakest = std::min(weakest, orvane::mediatest::tonePower(bobHeard.data() + at, kWindow, 48000, 1000));
   EXPECT_GT(weakest, 0.002);

   a.cm.setExternalRenderer(ha, nullptr, false, false);
   b.cm.setExternalRenderer(hb, nullptr, false, false);
   a.cm.destroyParticipant(ha);
   EXPECT_TRUE(pump([&] { return a.cm.participantCount() == 0 && b.cm.participantCount() == 0; }));
   libwebrtc::testing::RemoveAllVideoDevices();
}
