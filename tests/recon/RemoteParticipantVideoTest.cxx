// Video upgrade, the host's answer to a remote upgrade, renegotiation after an
// address change and the ICE-restart bookkeeping of a call leg, over a fake
// media side that keeps the offer and answer requests. First without a
// session (the request waits or is refused), then on a live call with a raw
// loopback peer, driven through the conversation manager's commands.
#include "ConversationManagerFixture.hxx"
#include "FakeRemoteParticipant.hxx"
#include "UserAgentFixture.hxx"

#include "support/LoopbackSocket.h"
#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipant.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipStack.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace recon::test
{
namespace
{

using resip::Data;

// Real call legs over the fake media side, reached through the manager's
// own links (the fixture's recorders are bypassed).
class VideoCallsManager : public TestConversationManager
{
   public:
      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool) override
      {
         last = new FakeRemoteParticipant(handle, *this, dum, set);
         return last;
      }
      bool hasRemoteParticipant(ParticipantHandle h) const override
      {
         return ConversationManager::hasRemoteParticipant(h);
      }
      void legDestroy(ParticipantHandle h) override { ConversationManager::legDestroy(h); }
      void legUpgrade(ParticipantHandle h, bool video) override { ConversationManager::legUpgrade(h, video); }
      void legAcceptVideoUpgrade(ParticipantHandle h, bool video) override
      {
         ConversationManager::legAcceptVideoUpgrade(h, video);
      }
      void legReIce(ParticipantHandle h) override { ConversationManager::legReIce(h); }
      void legRenegotiateCall(ParticipantHandle h, ConversationProfileHandle account) override
      {
         ConversationManager::legRenegotiateCall(h, account);
      }
      ConversationProfileHandle legAccount(ParticipantHandle h) const override
      {
         return ConversationManager::legAccount(h);
      }
      FakeRemoteParticipant* last = nullptr;
};

const std::string kAudio = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
const std::string kAudioVideo = "v=0\r\no=peer 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                                "m=video 4002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n";

bool hasVideoLine(const resip::SdpContents& sdp)
{
   std::ostringstream os;
   sdp.encode(os);
   return os.str().find("m=video 4002") != std::string::npos;
}

std::shared_ptr<ConversationProfile> accountProfile(int upgradeMode)
{
   auto profile = std::make_shared<ConversationProfile>(std::make_shared<resip::MasterProfile>());
   profile->setHandle(5);
   profile->setUpgradeToVideoMode(upgradeMode);
   profile->preferredLocalIp() = "10.0.0.1";
   return profile;
}

resip::SipStack::Options quietVideoStack()
{
   resip::SipStack::Options o;
   o.nameservers = {*resip::GenericIPAddress::fromText("127.0.0.1", 53)};
   return o;
}

// Legs without a session: a dialog-usage manager over a stack without
// transports.
class VideoUpgradeTest : public ::testing::Test
{
   protected:
      VideoCallsManager manager;
      resip::SipStack stack{quietVideoStack()};
      resip::DialogUsageManager dum{stack};
      StackLogCapture log;

      FakeRemoteParticipant* newLeg(std::shared_ptr<ConversationProfile> profile, ParticipantHandle handle = 7)
      {
         auto* set = new RemoteParticipantDialogSet(manager, dum, 0, std::move(profile));
         sets.push_back(set);
         return dynamic_cast<FakeRemoteParticipant*>(set->createUACOriginalRemoteParticipant(handle));
      }
      void TearDown() override
      {
         for (auto* set : sets) set->destroy();
         while (dum.process(0)) {}
      }
      std::vector<RemoteParticipantDialogSet*> sets;
};

// A leg takes its settings from its dialog set's account at once; an
// outgoing call takes them again from the profile it is made with, together
// with its own items.
TEST_F(VideoUpgradeTest, SettingsComeFromTheAccountAndTheOutgoingCall)
{
   auto account = accountProfile(2);
   FakeRemoteParticipant* leg = newLeg(account);
   ASSERT_NE(leg, nullptr);
   EXPECT_EQ(leg->getMediaSettings().profile, account);
   EXPECT_TRUE(leg->getMediaSettings().upgradeModeRejectVideo);
   EXPECT_TRUE(leg->usesAccount(5));
   EXPECT_EQ(manager.legAccount(7), 5u);

   auto other = accountProfile(3);
   other->setHandle(6);
   leg->initiateRemoteCall(resip::NameAddr(Data("sip:bob@127.0.0.1")), true, other, {{"X-Call", "v1"}}, "Alice");
   const MediaSettings& s = leg->getMediaSettings();
   EXPECT_EQ(s.profile, other);
   EXPECT_TRUE(s.upgradeModeAsk);
   EXPECT_FALSE(s.upgradeModeRejectVideo);
   EXPECT_TRUE(s.videoRequested);
   ASSERT_EQ(s.extraHeaders.size(), 1u);
   EXPECT_EQ(s.extraHeaders[0].first, "X-Call");
   EXPECT_EQ(s.displayName, "Alice");
   EXPECT_TRUE(leg->usesAccount(6));
   EXPECT_FALSE(leg->usesAccount(5));
   EXPECT_EQ(leg->offers.size(), 1u);
   EXPECT_TRUE(log.has(Orvane::LogLevel::Warning, "invite handle:7 withVideo:1 prefLocalIP:10.0.0.1"));
}

// Without a live session nothing is sent; the flags wait for the next offer.
TEST_F(VideoUpgradeTest, UpgradeFlagsWaitForTheNextOffer)
{
   struct Row
   {
         const char* name;
         std::int32_t state;
         bool hasVideo;
         std::int32_t pending;
         bool withVideo;
         bool addVideoOnNextOffer;
         bool removeVideoOnNextOffer;
         bool videoRequested;  // starts as !withVideo
         int level;
         const char* log;
   };
   const std::vector<Row> rows = {
      {"same state as the call", Connected, true, PendingNone, true, false, false, false, Orvane::LogLevel::Warning,
       "requested to upgrade call with video state which matches actual one:1"},
      {"add video while Holding", Holding, false, PendingNone, true, true, false, true, Orvane::LogLevel::Info,
       "RemoteParticipant::upgrade request handle:7 withVideo:1"},
      {"add video while Connecting", Connecting, false, PendingNone, true, true, false, true, Orvane::LogLevel::Info,
       "RemoteParticipant::upgrade request handle:7 withVideo:1"},
      {"add video with a queued hold", Connected, false, PendingHold, true, true, false, true, Orvane::LogLevel::Info,
       "RemoteParticipant::upgrade request handle:7 withVideo:1"},
      {"remove video, no session", Connected, true, PendingNone, false, false, true, false, Orvane::LogLevel::Info,
       "RemoteParticipant::upgrade request handle:7 withVideo:0"},
      {"remove video while Holding", Holding, true, PendingNone, false, false, true, false, Orvane::LogLevel::Info,
       "RemoteParticipant::upgrade request handle:7 withVideo:0"},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      FakeRemoteParticipant* leg = newLeg(accountProfile(1));
      leg->forceState(row.state);
      leg->setHasVideo(row.hasVideo);
      leg->forcePendingRequest(row.pending);
      leg->getMediaSettings().videoRequested = !row.withVideo;
      leg->upgrade(row.withVideo);
      EXPECT_EQ(leg->addVideoOnNextOffer(), row.addVideoOnNextOffer);
      EXPECT_EQ(leg->removeVideoOnNextOffer(), row.removeVideoOnNextOffer);
      EXPECT_EQ(leg->getMediaSettings().videoRequested, row.videoRequested);
      EXPECT_EQ(leg->getState(), row.state);
      EXPECT_EQ(leg->getPendingRequest(), row.pending);
      EXPECT_TRUE(leg->offers.empty());
      EXPECT_TRUE(log.has(row.level, row.log));
      for (auto* set : sets) set->destroy();
      sets.clear();
      while (dum.process(0)) {}
   }
}

// The host's answer without a waiting remote offer, or without a session:
// only the answer is kept for later re-offers.
TEST_F(VideoUpgradeTest, AcceptVideoUpgradeWithoutAWaitingOffer)
{
   struct Row
   {
         std::int32_t state;
         bool offer;
         bool withVideo;
   };
   const resip::SdpContents offer{Data(kAudioVideo)};
   for (const Row row : {Row{Connected, true, false}, Row{Connecting, false, false}, Row{Connecting, true, true},
                         Row{Holding, true, false}})
   {
      SCOPED_TRACE(remoteParticipantStateName(row.state));
      FakeRemoteParticipant* leg = newLeg(accountProfile(3));
      leg->forceState(row.state);
      if (row.offer) leg->setPendingRemoteOffer(offer);
      leg->getMediaSettings().acceptVideoUpgradeAnswer = !row.withVideo;
      leg->acceptVideoUpgrade(row.withVideo);
      EXPECT_EQ(leg->getMediaSettings().acceptVideoUpgradeAnswer, row.withVideo);
      EXPECT_TRUE(leg->answers.empty());
      EXPECT_EQ(leg->getPendingRemoteOffer() != nullptr, row.offer);
      EXPECT_EQ(leg->getState(), row.state);
      EXPECT_TRUE(log.has(Orvane::LogLevel::Warning, "RemoteParticipant::acceptVideoUpgrade called in invalid state: " +
                                                        std::to_string(row.state)));
   }
}

// An address change of the leg's own account is stored and logged once;
// without a live session, or with a queued request, nothing is sent.
TEST_F(VideoUpgradeTest, RenegotiateCallStoresTheNewAddress)
{
   auto account = accountProfile(1);
   FakeRemoteParticipant* leg = newLeg(account);
   const MediaSettings& s = leg->getMediaSettings();

   account->preferredLocalIp() = "10.0.0.9";
   manager.doRenegotiateCallsAfterPreferredAddrResolved(6);  // another account
   EXPECT_EQ(s.preferredLocalIp, "10.0.0.1");
   EXPECT_EQ(log.count("PrefferedLocalIP"), 0u);

   leg->forceState(Connected);  // but no session
   manager.doRenegotiateCallsAfterPreferredAddrResolved(5);
   EXPECT_EQ(s.preferredLocalIp, "10.0.0.9");
   EXPECT_TRUE(log.has(Orvane::LogLevel::Warning, "PrefferedLocalIP: 10.0.0.9 handle:7"));
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "Can't renegotiateCall participant:7"));

   // The same address again: nothing at all.
   manager.doRenegotiateCallsAfterPreferredAddrResolved(5);
   EXPECT_EQ(log.count("PrefferedLocalIP"), 1u);
   EXPECT_EQ(log.count("Can't renegotiateCall"), 1u);

   account->preferredLocalIp() = "10.0.0.10";
   leg->forcePendingRequest(PendingUnhold);
   leg->renegotiateCall(5);
   EXPECT_EQ(s.preferredLocalIp, "10.0.0.10");
   EXPECT_TRUE(log.has(Orvane::LogLevel::Warning, "renegotiateCall error: request already pending"));
   EXPECT_TRUE(leg->offers.empty());
   EXPECT_FALSE(s.iceRestartRequested);

   // A leg without any profile ignores every account.
   FakeRemoteParticipant* bare = newLeg(nullptr, 8);
   bare->renegotiateCall(0);
   EXPECT_TRUE(bare->getMediaSettings().preferredLocalIp.empty());
}

// requested (reIce) -> running (restart offer built) -> done (ICE connected).
TEST_F(VideoUpgradeTest, IceRestartBookkeeping)
{
   FakeRemoteParticipant* leg = newLeg(accountProfile(1));
   leg->forceState(Holding);
   leg->reIce();
   const MediaSettings& s = leg->getMediaSettings();
   EXPECT_TRUE(s.iceRestartRequested);
   EXPECT_EQ(leg->offers.size(), 1u);
   EXPECT_EQ(leg->getState(), Connecting);
   leg->resetChangedPreferredLocalIpFlag();
   EXPECT_FALSE(s.iceRestartRequested);
   EXPECT_TRUE(s.iceRestartRunning);
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "reset ChangedPrefferedLocalIP flag"));
   leg->resetIceRestartFlag();
   EXPECT_FALSE(s.iceRestartRunning);
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "reset iceRestart flag"));

   leg->setPublicSrflxAddr("203.0.113.7");
   leg->setLocalCandidateAddress("net-2");
   EXPECT_EQ(s.publicSrflxAddress, "203.0.113.7");
   EXPECT_EQ(s.preferredLocalNetworkId, "net-2");
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "setPublicSrflxAddr 203.0.113.7"));
}

TEST_F(VideoUpgradeTest, VideoUpgradeNotifCmdReportsTheResult)
{
   RemoteParticipant::VideoUpgradeNotifCmd cmd(&manager, 9, true);
   std::ostringstream os;
   cmd.encodeBrief(os);
   EXPECT_EQ(os.str(), " VideoUpgradeNotifCmd: ");
   EXPECT_TRUE(cmd.clone() == nullptr);  // only ever posted at once
   cmd.executeCommand();
   RemoteParticipant::VideoUpgradeNotifCmd(&manager, 9, false).executeCommand();
   EXPECT_EQ(manager.events.lines(), (std::vector<std::string>{"videoUpgraded 9 1", "videoUpgraded 9 0"}));
}

// ---------------------------------------------------------------- a live call

// The value of header `name` in `msg` ("" when absent).
std::string headerLine(const std::string& msg, const std::string& name)
{
   const std::size_t at = msg.find("\r\n" + name + ": ");
   if (at == std::string::npos) return {};
   const std::size_t end = msg.find("\r\n", at + 2);
   return msg.substr(at + 2, end - at - 2);
}

// A peer calls alice; the test answers for the host through the session, and
// then drives the upgrade commands on the connected call.
class LiveCall : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         auto master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         master->serverAuthenticationEnabled() = false;
         ua = std::make_unique<TestUserAgent>(&cm, master);
         ua->startStackThread();
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         port = ua->transports[0].second;
         account = std::make_shared<ConversationProfile>(ua->getMasterProfile());
         account->setDefaultFrom(resip::NameAddr(Data("sip:alice@127.0.0.1")));
         account->setDefaultRegistrationTime(0);
         account->setUpgradeToVideoMode(3);
         accountId = ua->addConversationProfile(account);
         // The account's local address is found once, before the call.
         ASSERT_TRUE(processUntil(*ua, [&] { return log.has(Orvane::LogLevel::Info, "handleDetermineSrcInterface"); }));
      }
      void TearDown() override
      {
         if (!ua) return;
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->nothingLeft(); }));
         ua->shutdown();
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); }));
         ua->stopStackThread();
      }

      // The next message from the user agent that `match` accepts.
      std::string receive(const std::function<bool(const std::string&)>& match)
      {
         const auto limit = std::chrono::steady_clock::now() + Watchdog;
         while (std::chrono::steady_clock::now() < limit)
         {
            ua->process(5);
            const std::string got = peer.receive(5);
            if (!got.empty() && match(got)) return got;
         }
         return {};
      }
      static bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

      void sendInvite()
      {
         const std::string invite = "INVITE sip:alice@127.0.0.1:" + std::to_string(port) +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                                    ";branch=z9hG4bK-up1\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=bob1"
                                    "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: upgrade-1@127.0.0.1\r\n"
                                    "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) +
                                    ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                    std::to_string(kAudio.size()) + "\r\n\r\n" + kAudio;
         peer.sendTo(port, invite);
      }
      void ack(const std::string& ok)
      {
         peer.sendTo(port, "ACK sip:alice@127.0.0.1:" + std::to_string(port) +
                              " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                              ";branch=z9hG4bK-up2\r\nMax-Forwards: 70\r\n" + headerLine(ok, "From") + "\r\n" +
                              headerLine(ok, "To") + "\r\n" + headerLine(ok, "Call-ID") +
                              "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
      }
      void answerOk(const std::string& request)
      {
         peer.sendTo(port, "SIP/2.0 200 OK\r\n" + headerLine(request, "Via") + "\r\n" + headerLine(request, "From") +
                              "\r\n" + headerLine(request, "To") + "\r\n" + headerLine(request, "Call-ID") + "\r\n" +
                              headerLine(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
      }
      // Runs the commands posted so far.
      void drain() { ASSERT_TRUE(processUntil(*ua, [&] { return !ua->queued(); })); }

      orvane::testsupport::LoopbackSocket peer;
      StackLogCapture log;
      VideoCallsManager cm;
      std::unique_ptr<TestUserAgent> ua;
      std::shared_ptr<ConversationProfile> account;
      ConversationProfileHandle accountId = 0;
      int port = 0;
};

TEST_F(LiveCall, UpgradeAcceptAndRenegotiateOnAConnectedCall)
{
   sendInvite();
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("incoming ") == 1; }));
   FakeRemoteParticipant* leg = cm.last;
   ASSERT_NE(leg, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   // The account's settings, upgrade mode 3 among them, are the call's.
   EXPECT_EQ(leg->getMediaSettings().profile, account);
   EXPECT_TRUE(leg->getMediaSettings().upgradeModeAsk);

   auto& server = dynamic_cast<resip::ServerInviteSession&>(*leg->getInviteSessionHandle());
   server.provideAnswer(resip::SdpContents(Data(kAudio)));
   server.accept(200);
   const std::string ok = receive([](const std::string& m) { return startsWith(m, "SIP/2.0 200"); });
   ASSERT_FALSE(ok.empty());
   ack(ok);
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   leg->setHasVideo(false);

   // Adding video re-offers at once and leaves the state alone.
   cm.upgradeParticipant(h, true);
   drain();
   EXPECT_EQ(leg->offers.size(), 1u);
   EXPECT_TRUE(leg->addVideoOnNextOffer());
   EXPECT_TRUE(leg->getMediaSettings().videoRequested);
   EXPECT_EQ(leg->getState(), Connected);

   // Removing it: queued behind a request, sent once none waits.
   leg->setHasVideo(true);
   leg->forcePendingRequest(PendingHold);
   cm.upgradeParticipant(h, false);
   drain();
   EXPECT_EQ(leg->offers.size(), 1u);
   EXPECT_FALSE(leg->getMediaSettings().videoRequested);
   leg->forcePendingRequest(PendingNone);
   cm.upgradeParticipant(h, false);
   drain();
   EXPECT_EQ(leg->offers.size(), 2u);

   // The host answers a remote request to add video: each answer goes to the
   // media side's answer step with the waiting offer; outside the request
   // (Connected) nothing is answered.
   const resip::SdpContents videoOffer{Data(kAudioVideo)};
   struct Row
   {
         std::int32_t state;
         bool withVideo;
         std::size_t answers;
   };
   for (const Row row : {Row{Connecting, false, 1}, Row{Connecting, true, 2}, Row{Connected, true, 2},
                         Row{Accepted, false, 2}})
   {
      SCOPED_TRACE(remoteParticipantStateName(row.state) + " " + std::to_string(row.withVideo));
      leg->forceState(row.state);
      leg->setPendingRemoteOffer(videoOffer);
      cm.acceptUpgradeParticipant(h, row.withVideo);
      drain();
      EXPECT_EQ(leg->getMediaSettings().acceptVideoUpgradeAnswer, row.withVideo);
      ASSERT_EQ(leg->answers.size(), row.answers);
      EXPECT_TRUE(hasVideoLine(leg->answers.back().offer));
   }

   // The account's address changed: an ICE restart offer, Connecting.
   leg->forceState(Connected);
   account->preferredLocalIp() = "127.0.0.2";
   cm.doRenegotiateCallsAfterPreferredAddrResolved(accountId);
   EXPECT_EQ(leg->offers.size(), 3u);
   EXPECT_TRUE(leg->getMediaSettings().iceRestartRequested);
   EXPECT_EQ(leg->getMediaSettings().preferredLocalIp, "127.0.0.2");
   EXPECT_EQ(leg->getState(), Connecting);
   EXPECT_TRUE(log.has(Orvane::LogLevel::Info, "reIce handle=" + std::to_string(h)));

   // The report of an upgrade's result, posted as the answer step does it.
   cm.post(std::make_unique<RemoteParticipant::VideoUpgradeNotifCmd>(&cm, h, true));
   drain();
   EXPECT_EQ(cm.events.count("videoUpgraded " + std::to_string(h) + " 1"), 1u);

   // Hang up: BYE, answered; the leg goes.
   leg->forceState(Connected);
   cm.destroyParticipant(h);
   const std::string bye = receive([](const std::string& m) { return startsWith(m, "BYE "); });
   ASSERT_FALSE(bye.empty());
   answerOk(bye);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed ") == 1; }));
}

} // namespace
} // namespace recon::test
