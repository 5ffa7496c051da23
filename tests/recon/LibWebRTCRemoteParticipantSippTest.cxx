// Our media participant answering offers our engine did not write, from a
// sipp caller on loopback: other codec orders, no telephone-event, two
// crypto lines, and security that does not match the account.
#include "CallPeerFixture.hxx"

#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/LibWebRTCRemoteParticipant.hxx"
#include "orvane_media_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace recon;
using namespace recon::test;

namespace
{

// Runs the shared call-peer fixture with a real media adapter and engine legs, so the SDP that
// sipp receives comes from the media engine.
class SippEngineCalls : public CallPeers
{
   protected:
      // The adapter and the engineLegs flag are put in place before the base SetUp runs. A failed
      // ASSERT here returns early, so TearDown also has to cope with a fixture that has no user
      // agent.
      void SetUp() override
      {
         auto adapter = std::make_unique<LibWebRTCMediaStackAdapter>(&cm);
         ASSERT_TRUE(adapter->init(nullptr, 0, 0, 0, 2, false, false, false));
         cm.setMediaStackAdapter(std::move(adapter));
         cm.engineLegs = true;
         CallPeers::SetUp();
         if (profile) profile->preferredLocalIp() = "127.0.0.1";
      }
      void TearDown() override
      {
         // The player's mix keeps nothing of a call that ended, whichever
         // way it ended, also for a host that does not release calls itself.
         if (ua)
         {
            pumpUntil([&] { return ua->nothingLeft() && cm.participantCount() == 0; }, std::chrono::seconds(5));
            // SetUp moved the adapter into the manager, so it is fetched back from there. The cast
            // gives null for another adapter type, which the ASSERT catches before the player is
            // used.
            auto* adapter = dynamic_cast<LibWebRTCMediaStackAdapter*>(cm.getMediaStackAdapter());
            ASSERT_TRUE(adapter && adapter->player());
            EXPECT_EQ(libwebrtc::testing::MixCallCount(adapter->player().get()), 0u);
         }
         CallPeers::TearDown();
         // Checked after the base TearDown, so a leg that outlives the whole fixture fails the
         // test that left it.
         EXPECT_EQ(LibWebRTCRemoteParticipant::alive(), 0);
      }

      // Gives the handle of a call that was reported as incoming and still has a participant, or 0
      // if none turns up in time. The second condition skips calls of earlier rows, whose events
      // may still be recorded.
      ParticipantHandle incoming()
      {
         ParticipantHandle h = 0;
         pumpUntil([&] {
            for (const auto c : cm.handles())
               if (cm.events.count("incoming " + std::to_string(c)) > 0 && cm.getParticipant(c)) h = c;
            return h != 0;
         });
         return h;
      }
};

TEST_F(SippEngineCalls, OffersOurEngineDidNotWrite)
{
   struct Row
   {
         const char* name;
         int secureMedia; // the account's mode
         std::string media;
         bool answered;
         std::vector<std::string> inAnswer;
         std::vector<std::string> notInAnswer;
   };
   const std::string key = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
   // A row that is to be refused leaves both text lists empty, because there is no answer to
   // search. The two-crypto row lists the caller's key as unwanted: the answer must take the first
   // suite but carry a key of its own.
   const std::vector<Row> rows{
      {"PCMA first, no telephone-event", 0,
       "m=audio [media_port] RTP/AVP 8 0\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\na=sendrecv", true,
       {"m=audio ", "RTP/AVP", "a=rtpmap:8 PCMA/8000"}, {"telephone-event", "a=ice-", "a=candidate", "a=crypto"}},
      {"two crypto lines", 1,
       ("m=audio [media_port] RTP/SAVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\na=crypto:2 AES_CM_128_HMAC_SHA1_32 " + key)
       ,
       true, {"RTP/SAVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "telephone-event"}, {"a=crypto:2", key}},
      {"SAVP to an account without secure media", 0,
       ("m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key),
       false, {}, {}},
      {"plain offer to an SDES account", 1, "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000", false, {}, {}},
      {"only codecs we lack", 0, "m=audio [media_port] RTP/AVP 18\na=rtpmap:18 G729/8000", false, {}, {}},
   };
   int n = 0;
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      profile->setSecureMediaMode(row.secureMedia);
      const std::string file = "row" + std::to_string(++n) + ".xml";
      // Only @MEDIA@ is replaced here; [media_port] stays in the text for sipp to fill in when it
      // sends the offer.
      writeScenario(row.answered ? "uac_media_answered.xml" : "uac_media_refused.xml", file, {{"@MEDIA@", row.media}});
      PeerRun peer = startPeer(file, false);
      const ParticipantHandle h = incoming();
      ASSERT_NE(h, 0u);
      // Refused rows are answered by the host too, so it is the offer that makes the call fail and
      // not a missing answer.
      cm.answerParticipant(h, false);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      // The next row must not start while this participant exists, or incoming() could return the
      // old handle.
      EXPECT_TRUE(pumpUntil([&] { return !cm.getParticipant(h); }));
      // A refused offer is not the host's business: its call is never
      // reported, so it leaves no events to account for.
      if (!row.answered) cm.events.clear();
      const std::string trace = peer.sipp->messages();
      const auto answerAt = trace.find("SIP/2.0 200");
      // Cuts out the text from the first 200 up to the ACK after it: with the 200 at 900 and the
      // ACK at 1700, 800 characters. This keeps the caller's offer out of the search, which itself
      // holds the key and the second crypto line.
      const std::string answer = answerAt == std::string::npos
                                    ? std::string()
                                    : trace.substr(answerAt, trace.find("ACK sip:", answerAt) - answerAt);
      for (const std::string& text : row.inAnswer) EXPECT_NE(answer.find(text), std::string::npos) << text << "\n" << answer;
      for (const std::string& text : row.notInAnswer) EXPECT_EQ(answer.find(text), std::string::npos) << text << "\n" << answer;
   }
}

// Our SDES offer answered with plain RTP: the engine refuses the answer,
// and the call ends at once instead of looking connected without media.
TEST_F(SippEngineCalls, APlainAnswerToOurSecureOfferEndsTheCall)
{
   profile->setSecureMediaMode(1);
   for (const std::int32_t forkMode : {0, 2})
   {
      SCOPED_TRACE(forkMode);
      // Both passes share one manager, so the events of the first are dropped before the second.
      cm.events.clear();
      PeerRun peer = startPeer("uas_plain_answer.xml", true, {}, "plain" + std::to_string(forkMode));
      const ParticipantHandle h = call(peer, "bob", false, forkMode);
      ASSERT_NE(h, 0u);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      const auto events = cm.eventsOf(h);
      EXPECT_EQ(std::count(events.begin(), events.end(), "connected"), 0) << ::testing::PrintToString(events);
      // Matches by prefix, so the one termination counts whatever text follows the word.
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [](const std::string& e) { return e.rfind("terminated", 0) == 0; }),
                1)
         << ::testing::PrintToString(events);
      const auto got = received(*peer.sipp);
      ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
      // The BYE has to be the third and last request, after the INVITE and the ACK, since a 200 is
      // acknowledged even when its SDP is of no use.
      EXPECT_EQ(got[2].rfind("BYE sip:bob@", 0), 0u) << got[2];
      EXPECT_TRUE(pumpUntil([&] { return !cm.getParticipant(h); }));
   }
}

} // namespace
