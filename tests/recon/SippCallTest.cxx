// Calls between our user agent and sipp over UDP on loopback, each ending
// with what our side reported and nothing of the call left (checked by the
// fixture). Our legs are real participants over a media side with fixed
// G.711 SDP.
#include "CallPeerFixture.hxx"

#include <gtest/gtest.h>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;

namespace
{

using Events = std::vector<std::string>;

class SippCalls : public CallPeers
{
   protected:
      // Waits until the call reports `event`, then ends it from our side.
      void hangUpAfter(ParticipantHandle h, const std::string& event)
      {
         ASSERT_TRUE(eventSeen(event + " " + std::to_string(h))) << ::testing::PrintToString(cm.eventsOf(h));
         cm.destroyParticipant(h);
      }

      // The first incoming call's handle, once reported.
      ParticipantHandle incoming()
      {
         if (!pumpUntil([&] { return cm.events.count("incoming ") > 0; })) return 0;
         return cm.handles().front();
      }
};

// The peer's answer, as our calls report it: alerting on 180 and on 183
// with its answer, connected on 200 (also after a 302 sends the INVITE to
// the new target), the refusal's code; calls we hang up end with status 0
// (no response ends them).
TEST_F(SippCalls, OutgoingCallsReportThePeersAnswer)
{
   struct Row
   {
         const char* name;
         const char* scenario;
         const char* hangUpAfter;  // "" when the peer ends the call
         Events events;
         Events peerReceived;  // start lines, in order
   };
   const std::vector<Row> rows{
      {"ring and answer", "uas_ring_answer.xml", "connected",
       {"alerting", "connected", "terminated 0", "destroyed"},
       {"INVITE sip:bob@", "ACK sip:bob@", "BYE sip:bob@"}},
      {"early media and answer", "uas_early_media.xml", "connected",
       {"alerting", "connected", "terminated 0", "destroyed"},
       {"INVITE sip:bob@", "ACK sip:bob@", "BYE sip:bob@"}},
      {"busy", "invite_busy_uas.xml", "", {"terminated 486", "destroyed"}, {"INVITE sip:bob@", "ACK sip:bob@"}},
      {"redirected and answered", "uas_redirect.xml", "connected",
       {"alerting", "connected", "terminated 0", "destroyed"},
       {"INVITE sip:bob@", "ACK sip:bob@", "INVITE sip:carol@", "ACK sip:bob@", "BYE sip:bob@"}},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      cm.events.clear();
      cm.media.clear();
      PeerRun peer = startPeer(row.scenario, true, {}, row.scenario);
      const ParticipantHandle h = call(peer);
      if (*row.hangUpAfter) hangUpAfter(h, row.hangUpAfter);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      EXPECT_EQ(cm.eventsOf(h), row.events);
      EXPECT_EQ(cm.handles(), std::vector<ParticipantHandle>{h});
      const Events got = received(*peer.sipp);
      ASSERT_EQ(got.size(), row.peerReceived.size()) << ::testing::PrintToString(got);
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(row.peerReceived[i], 0), 0u) << got[i];
      // One offer was built, and sent once per INVITE.
      EXPECT_EQ(cm.media.count("offer "), 1u);
   }
}

// A call we drop while it rings is cancelled: the peer sees CANCEL and
// answers 487, our call reports 487 and goes. The end of the dialog set and
// the 487 each report (the module tells the host once per call).
TEST_F(SippCalls, DroppingARingingCallCancelsIt)
{
   PeerRun peer = startPeer("uas_ring_cancel.xml", true);
   const ParticipantHandle h = call(peer);
   hangUpAfter(h, "alerting");
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   EXPECT_EQ(cm.eventsOf(h), (Events{"alerting", "terminated 487", "destroyed"}));
   const Events got = received(*peer.sipp);
   ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
   EXPECT_EQ(got[1].rfind("CANCEL ", 0), 0u);
}

// Two forks ring, each as a call of its own; the first to answer is the
// call, the other (early) fork is ended with BYE and reported to nobody.
TEST_F(SippCalls, ForkedRingingEndsWithTheAnsweringFork)
{
   PeerRun peer = startPeer("uas_forked_ringing.xml", true);
   const ParticipantHandle h = call(peer);
   hangUpAfter(h, "connected");
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   const std::vector<ParticipantHandle> calls = cm.handles();
   ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(cm.events.lines());
   EXPECT_EQ(calls[0], h);
   EXPECT_EQ(cm.eventsOf(h), (Events{"alerting", "connected", "terminated 0", "destroyed"}));
   EXPECT_EQ(cm.eventsOf(calls[1]), (Events{"alerting", "destroyed"}));
}

// An outgoing INVITE without an offer: the 200 brings the peer's offer and
// our answer goes in the ACK.
TEST_F(SippCalls, OfferlessOutgoingCallAnswersInTheAck)
{
   profile->offerlessInvite() = true;
   PeerRun peer = startPeer("uas_offerless.xml", true);
   const ParticipantHandle h = call(peer);
   hangUpAfter(h, "connected");
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   EXPECT_EQ(cm.eventsOf(h), (Events{"alerting", "connected", "terminated 0", "destroyed"}));
   EXPECT_EQ(cm.media.count("offer "), 0u);
   EXPECT_EQ(cm.media.count("answer " + std::to_string(h)), 1u);
}

// A caller that cancels before we answer: 487 to its INVITE, the call is
// reported ended (status 0: a request ends it) and goes.
TEST_F(SippCalls, IncomingCallCancelledByTheCaller)
{
   PeerRun peer = startPeer("uac_cancel.xml", false);
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   const std::vector<ParticipantHandle> calls = cm.handles();
   ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(cm.events.lines());
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(calls[0])));
   EXPECT_EQ(cm.eventsOf(calls[0]), (Events{"incoming", "terminated 0", "destroyed"}));
}

// Incoming calls that the host alerts (or not) and answers: with an offer
// in the INVITE (180, or 180 with our answer as early media), and without
// one (our offer in the 200, the answer in the ACK); the caller hangs up.
TEST_F(SippCalls, IncomingCallsAreAnswered)
{
   struct Row
   {
         const char* name;
         const char* scenario;
         int alert;  // -1: none, 0: 180, 1: 183 with early media
         const char* peerSaw;
   };
   for (const Row& row : {Row{"offer, no alert", "uac_answered.xml", -1, "SIP/2.0 200"},
                          Row{"offer, 180", "uac_answered.xml", 0, "SIP/2.0 180"},
                          Row{"offer, 180 with answer", "uac_answered.xml", 1, "SIP/2.0 180"},
                          Row{"offerless", "uac_offerless.xml", 0, "SIP/2.0 180"}})
   {
      SCOPED_TRACE(row.name);
      cm.events.clear();
      cm.media.clear();
      PeerRun peer = startPeer(row.scenario, false);
      const ParticipantHandle h = incoming();
      ASSERT_NE(h, 0u);
      if (row.alert >= 0) cm.alertParticipant(h, row.alert == 1);
      cm.answerParticipant(h, false);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      EXPECT_EQ(cm.eventsOf(h), (Events{"incoming", "confirmed", "terminated 0", "destroyed"}));
      EXPECT_NE(peer.sipp->messages().find(row.peerSaw), std::string::npos);
      const bool offerless = std::string(row.scenario) == "uac_offerless.xml";
      EXPECT_EQ(cm.media.count("offer " + std::to_string(h)), offerless ? 1u : 0u);
      EXPECT_EQ(cm.media.count("answer " + std::to_string(h)), offerless ? 0u : 1u);
   }
}

// The caller holds (sendonly) and resumes: our answers are recvonly and
// sendrecv, the host hears of the remote hold and its end.
TEST_F(SippCalls, RemoteHoldAndResume)
{
   PeerRun peer = startPeer("uac_remote_hold.xml", false);
   const ParticipantHandle h = incoming();
   ASSERT_NE(h, 0u);
   cm.answerParticipant(h, false);
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   const std::string id = std::to_string(h);
   EXPECT_EQ(cm.events.count("hold " + id + " 0 1 "), 1u);
   EXPECT_EQ(cm.events.count("hold " + id + " 0 0 "), 1u);
   EXPECT_EQ(cm.media.count("answer " + id + " recvonly"), 1u);
}

// A re-INVITE that adds video, for each upgrade mode of the account.
TEST_F(SippCalls, ReInviteAddingVideoFollowsTheUpgradeMode)
{
   struct Row
   {
         ConversationProfile::UpgradeToVideoMode mode;
         const char* answer;  // the video line the peer must get
         bool asked;
   };
   for (const Row& row : {Row{ConversationProfile::AcceptWithCamera, "m=video [1-9][0-9]* ", false},
                          Row{ConversationProfile::AcceptCameraMuted, "m=video [1-9][0-9]* ", false},
                          Row{ConversationProfile::RefuseVideo, "m=video 0 ", false},
                          Row{ConversationProfile::AskHost, "m=video [1-9][0-9]* ", true}})
   {
      SCOPED_TRACE(row.mode);
      cm.events.clear();
      profile->setUpgradeToVideoMode(row.mode);
      const std::string name = "add_video_" + std::to_string(row.mode) + ".xml";
      writeScenario("uac_add_video.xml", name, {{"@VIDEO_ANSWER@", row.answer}});
      PeerRun peer = startPeer(name, false);
      const ParticipantHandle h = incoming();
      ASSERT_NE(h, 0u);
      cm.answerParticipant(h, false);
      if (row.asked)
      {
         ASSERT_TRUE(eventSeen("upgradeAsked " + std::to_string(h)));
         cm.acceptUpgradeParticipant(h, true);
      }
      // Answered the re-offer: the call is Connected again, whatever the mode.
      const std::string reanswer = "answer " + std::to_string(h) + " sendrecv";
      ASSERT_TRUE(pumpUntil([&] { return cm.media.count(reanswer) >= 2; }));
      EXPECT_TRUE(pumpUntil([&] {
         auto* leg = dynamic_cast<RemoteParticipant*>(cm.getParticipant(h));
         return leg && leg->getState() == Connected;
      }));
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      EXPECT_EQ(cm.events.count("upgradeAsked " + std::to_string(h)), row.asked ? 1u : 0u);
   }
}

// The host sends an unanswered incoming call elsewhere: a 3xx naming the
// destination (a code outside 3xx becomes 302), then the call goes.
TEST_F(SippCalls, IncomingCallRedirectedByTheHost)
{
   for (const std::int32_t code : {302, 200})
   {
      SCOPED_TRACE(code);
      cm.events.clear();
      PeerRun peer = startPeer("uac_redirected.xml", false);
      const ParticipantHandle h = incoming();
      ASSERT_NE(h, 0u);
      cm.redirectParticipant(h, resip::NameAddr(resip::Data("sip:carol@127.0.0.1")), code, 2);
      EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
      ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
      EXPECT_EQ(cm.events.count("redirectSuccess " + std::to_string(h)), 1u);
      EXPECT_NE(peer.sipp->messages().find("SIP/2.0 302"), std::string::npos);
   }
}

// Our hold re-INVITE meets the peer's own (491): it is sent again later
// and the hold takes.
TEST_F(SippCalls, GlareOnHoldIsRetried)
{
   PeerRun peer = startPeer("uac_glare.xml", false);
   const ParticipantHandle h = incoming();
   ASSERT_NE(h, 0u);
   cm.answerParticipant(h, false);
   ASSERT_TRUE(eventSeen("confirmed " + std::to_string(h)));
   cm.holdParticipant(h, true);
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   EXPECT_EQ(cm.events.count("hold " + std::to_string(h) + " 1 0 0"), 1u);
}

// A caller that never ACKs our 200: after 64*T1 our side gives up with
// BYE, reports the call ended and lets it go.
TEST_F(SippCalls, CallerThatNeverAcksIsHungUp)
{
   PeerRun peer = startPeer("uac_no_ack.xml", false);
   const ParticipantHandle h = incoming();
   ASSERT_NE(h, 0u);
   cm.answerParticipant(h, false);
   ASSERT_TRUE(pumpUntil([&] { return peer.sipp->messages().find("SIP/2.0 200") != std::string::npos; }));
   skipAhead(std::chrono::seconds(33));
   EXPECT_EQ(finish(peer), 0) << peer.sipp->report();
   ASSERT_TRUE(eventSeen("destroyed " + std::to_string(h)));
   EXPECT_EQ(cm.eventsOf(h).back(), "destroyed");
   EXPECT_EQ(cm.events.count("terminated " + std::to_string(h)), 1u);
}

} // namespace
