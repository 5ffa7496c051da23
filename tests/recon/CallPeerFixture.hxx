#pragma once

// Our user agent in this process on a real UDP transport on 127.0.0.1, its
// call legs real participants over a media side with fixed SDP; peers are
// sipp (and kamailio) processes the test starts. The test's thread is the
// SIP processing thread; the stack's clock is the real one plus whatever a
// test skips ahead, so that timers of 32 s can be reached at once.

#include "ConversationManagerFixture.hxx"
#include "FixedSdpRemoteParticipant.hxx"
#include "UserAgentFixture.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipant.hxx"
#include "resip/stack/NameAddr.hxx"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace recon::test
{

// The recording manager with its legs real: every host operation reaches
// the participant as in the product; only the making of a leg is the test's.
class CallPeerManager : public TestConversationManager
{
   public:
      CallLog media;  // what the legs asked of their media side
      // The product's media participants (with a media engine adapter set)
      // in place of the fixed-SDP legs.
      bool engineLegs = false;

      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool outgoing) override
      {
         if (engineLegs) return ConversationManager::createRemoteParticipantInstance(handle, dum, set, outgoing);
         return new FixedSdpRemoteParticipant(handle, *this, dum, set, media);
      }

      bool hasRemoteParticipant(ParticipantHandle h) const override { return ConversationManager::hasRemoteParticipant(h); }
      bool hasInstantMessageParticipant(ParticipantHandle h) const override
      {
         return ConversationManager::hasInstantMessageParticipant(h);
      }
      void legDestroy(ParticipantHandle h) override { ConversationManager::legDestroy(h); }
      bool legCanAcceptCall(ParticipantHandle h) override { return ConversationManager::legCanAcceptCall(h); }
      bool legHasVideo(ParticipantHandle h) override { return ConversationManager::legHasVideo(h); }
      std::string legNonce(ParticipantHandle h) override { return ConversationManager::legNonce(h); }
      std::string legCallStats(ParticipantHandle h) override { return ConversationManager::legCallStats(h); }
      void legSetExternalRenderer(ParticipantHandle h, IRtcRenderer* r, bool window) override
      {
         ConversationManager::legSetExternalRenderer(h, r, window);
      }
      void legMute(ParticipantHandle h, bool mute, bool mic) override { ConversationManager::legMute(h, mute, mic); }
      void legAlert(ParticipantHandle h, bool early) override { ConversationManager::legAlert(h, early); }
      void legAccept(ParticipantHandle h, bool video) override { ConversationManager::legAccept(h, video); }
      void legReject(ParticipantHandle h, std::int32_t code) override { ConversationManager::legReject(h, code); }
      void legRedirect(ParticipantHandle h, const resip::NameAddr& to, std::int32_t code, std::int32_t mode) override
      {
         ConversationManager::legRedirect(h, to, code, mode);
      }
      void legRedirectToParticipant(ParticipantHandle h, ParticipantHandle to, std::int32_t mode) override
      {
         ConversationManager::legRedirectToParticipant(h, to, mode);
      }
      void legSetLocalHold(ParticipantHandle h, bool hold) override { ConversationManager::legSetLocalHold(h, hold); }
      void legUpgrade(ParticipantHandle h, bool video) override { ConversationManager::legUpgrade(h, video); }
      void legAcceptVideoUpgrade(ParticipantHandle h, bool video) override
      {
         ConversationManager::legAcceptVideoUpgrade(h, video);
      }
      void legReIce(ParticipantHandle h) override { ConversationManager::legReIce(h); }
      void legSendInstantMessage(ParticipantHandle h, std::unique_ptr<resip::Contents> body) override
      {
         ConversationManager::legSendInstantMessage(h, std::move(body));
      }
      void legRenegotiateCall(ParticipantHandle h, ConversationProfileHandle account) override
      {
         ConversationManager::legRenegotiateCall(h, account);
      }
      ConversationProfileHandle legAccount(ParticipantHandle h) const override
      {
         return ConversationManager::legAccount(h);
      }
      void legSendDtmfAsInfo(ParticipantHandle h, char digit, std::int32_t duration) override
      {
         ConversationManager::legSendDtmfAsInfo(h, digit, duration);
      }
      void legSendDtmfAsRtp(ParticipantHandle h, const DtmfRecord& d) override
      {
         ConversationManager::legSendDtmfAsRtp(h, d);
      }
      void legRenegotiateTimerTick(ParticipantHandle h) override { ConversationManager::legRenegotiateTimerTick(h); }

      // The event lines of one call without its handle: "alerting",
      // "terminated 486", ...
      std::vector<std::string> eventsOf(ParticipantHandle h) const
      {
         std::vector<std::string> out;
         const std::string id = std::to_string(h);
         for (const std::string& line : events.lines())
         {
            std::istringstream in(line);
            std::string name, handle, rest;
            in >> name >> handle;
            if (handle != id) continue;
            std::getline(in, rest);
            out.push_back(name + rest);
         }
         return out;
      }
      // The handles of the calls the events name, in order of first mention.
      std::vector<ParticipantHandle> handles() const
      {
         std::vector<ParticipantHandle> out;
         for (const std::string& line : events.lines())
         {
            std::istringstream in(line);
            std::string name;
            ParticipantHandle h = 0;
            if (!(in >> name >> h) || h == 0) continue;
            if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
         }
         return out;
      }
};

// A sipp run: its process and the thread that waits for its end.
struct PeerRun
{
      std::unique_ptr<orvane::testsupport::Sipp> sipp;
      std::future<int> exit;

      bool ended() const { return exit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

class CallPeers : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         if (!orvane::testsupport::Sipp::binary()) GTEST_SKIP() << orvane::testsupport::Sipp::kMissing;
         auto master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         master->serverAuthenticationEnabled() = false;
         const auto start = std::chrono::steady_clock::now();
         auto skipped = mSkipped;
         ua = std::make_unique<TestUserAgent>(&cm, master, nullptr, [start, skipped] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()) +
                   1000 + skipped->load();
         });
         ua->startStackThread();
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         port = static_cast<std::uint16_t>(ua->transports[0].second);
         profile = std::make_shared<ConversationProfile>(ua->getMasterProfile());
         profile->setDefaultFrom(resip::NameAddr(resip::Data("sip:alice@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         account = ua->addConversationProfile(profile);
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->queued(); }));
      }

      void TearDown() override
      {
         if (!ua) return;
         // Whatever a scenario did, nothing of its calls is left.
         auto& dum = ua->getDialogUsageManager();
         pumpUntil([&] { return ua->nothingLeft() && cm.participantCount() == 0; }, std::chrono::seconds(5));
         EXPECT_EQ(dum.usageCount(), 0u);
         EXPECT_EQ(dum.dialogSetCount(), 0u);
         EXPECT_EQ(dum.appDialogSetCount(), 0u);
         EXPECT_EQ(cm.participantCount(), 0u);
         EXPECT_EQ(FixedSdpRemoteParticipant::alive(), 0);
         for (const ParticipantHandle h : cm.handles())
            EXPECT_EQ(cm.events.count("destroyed " + std::to_string(h)), 1u) << "call " << h;
         ua->shutdown();
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->isShutDown(); }));
         ua->stopStackThread();
      }

      // A scenario of ours, or one written into this test's folder.
      std::string scenario(const std::string& file) const
      {
         const std::filesystem::path own = std::filesystem::path(files.path()) / file;
         if (std::filesystem::exists(own)) return own.string();
         return (std::filesystem::path(RECON_SIPP_SCENARIOS) / file).string();
      }

      // sipp reads no keyword inside a regular expression: `file` with each
      // mark replaced, written under `name` into this test's folder.
      void writeScenario(const std::string& file, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& marks)
      {
         std::string text = orvane::testsupport::readFile(scenario(file));
         for (const auto& [mark, value] : marks)
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
               text.replace(at, mark.size(), value);
         files.write(name, text);
      }

      // sipp as called party on a port of its own (`uas`) or as caller of
      // our user agent; its logs go into this test's folder.
      PeerRun startPeer(const std::string& file, bool uas, std::vector<std::pair<std::string, std::string>> keys = {},
                        std::string name = "peer", std::uint16_t localPort = 0)
      {
         orvane::testsupport::SippOptions o;
         o.scenario = scenario(file);
         o.name = std::move(name);
         o.remotePort = uas ? 0 : port;
         o.localPort = localPort;
         o.timeout = std::chrono::seconds(6);
         o.keys = std::move(keys);
         PeerRun run;
         run.sipp = std::make_unique<orvane::testsupport::Sipp>(o, &files);
         run.sipp->start();
         if (uas)
         {
            EXPECT_TRUE(run.sipp->waitListening()) << run.sipp->report();
         }
         run.exit = std::async(std::launch::async, [s = run.sipp.get()] { return s->wait(); });
         return run;
      }

      // Runs our side until `done`, or false after `limit`.
      bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(8))
      {
         const auto end = std::chrono::steady_clock::now() + limit;
         while (!done())
         {
            if (std::chrono::steady_clock::now() > end) return false;
            ua->process(5);
         }
         return true;
      }

      // Runs our side until sipp ends; its exit code.
      int finish(PeerRun& run)
      {
         pumpUntil([&] { return run.ended(); }, std::chrono::seconds(12));
         const int code = run.exit.get();
         processUntil(*ua, [&] { return !ua->queued(); });
         return code;
      }

      bool eventSeen(const std::string& line)
      {
         return pumpUntil([&] { return cm.events.count(line) > 0; });
      }

      // Moves the stack's clock ahead (the peer's is not).
      void skipAhead(std::chrono::milliseconds ms)
      {
         *mSkipped += static_cast<std::uint64_t>(ms.count());
         ua->wakeStack();
      }

      ParticipantHandle call(const PeerRun& peer, const std::string& user = "bob", bool video = false,
                             std::int32_t forkMode = 2)
      {
         return callUri("sip:" + user + "@127.0.0.1:" + std::to_string(peer.sipp->localPort()), video, forkMode);
      }
      ParticipantHandle callUri(const std::string& uri, bool video = false, std::int32_t forkMode = 2)
      {
         return cm.createRemoteParticipant(resip::NameAddr(resip::Data(uri)), video, account, {}, "", forkMode);
      }

      // The SIP messages sipp received, in order: start lines.
      static std::vector<std::string> received(const orvane::testsupport::Sipp& sipp)
      {
         std::vector<std::string> out;
         const std::string trace = sipp.messages();
         for (auto at = trace.find("message received"); at != std::string::npos;
              at = trace.find("message received", at + 1))
         {
            auto line = trace.find('\n', at);
            while (line != std::string::npos && line + 1 < trace.size() && (trace[line + 1] == '\n' || trace[line + 1] == '\r'))
               ++line;
            if (line == std::string::npos) break;
            out.push_back(trace.substr(line + 1, trace.find_first_of("\r\n", line + 1) - line - 1));
         }
         return out;
      }

      orvane::testsupport::TempDir files{"orvane-call-peers"};
      StackLogCapture log;
      CallPeerManager cm;
      std::unique_ptr<TestUserAgent> ua;
      std::shared_ptr<ConversationProfile> profile;
      ConversationProfileHandle account = 0;
      std::uint16_t port = 0;

   private:
      std::shared_ptr<std::atomic<std::uint64_t>> mSkipped = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace recon::test
