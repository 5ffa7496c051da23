// Calls through the whole SIP side: a user agent on loopback whose call legs
// have a fake media side, and a peer scripted on a raw UDP socket. Offers and
// answers both ways, offerless INVITEs, remote hold, glare, Replaces, early
// media, refused re-offers and bad input. Every test ends with no dialog
// set, usage or participant left.
#include "RawPeerCallFixture.hxx"

#include "recon/ConversationProfile.hxx"
#include "recon/RemoteParticipant.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SdpContents.hxx"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace recon;
using namespace recon::test;
using orvane::testsupport::LoopbackSocket;
using resip::Data;

namespace
{

// An INVITE with an offer waits for the host; accept answers in the 200
// (a held line answered as recvonly, the peer's hold noted), the ACK
// connects, the BYE ends it.
TEST_F(Calls, IncomingOfferAnsweredByAccept)
{
   addAccount();
   PeerDialog d;
   FakeRemoteParticipant* leg = incoming(d, audio("sendonly"));
   ASSERT_NE(leg, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"incoming " + std::to_string(h)});
   EXPECT_EQ(leg->getState(), Connecting);
   ASSERT_NE(leg->getPendingRemoteOffer(), nullptr);
   EXPECT_FALSE(leg->hasVideo());
   EXPECT_TRUE(leg->canAcceptCall());

   cm.answerParticipant(h, true); // the host's answer command
   auto ok = nextResponse(200);
   ASSERT_NE(ok, nullptr);
   EXPECT_NE(body(*ok).find("a=recvonly"), std::string::npos) << body(*ok);
   EXPECT_EQ(leg->getState(), Accepted);
   EXPECT_TRUE(leg->remoteHoldAudio());
   EXPECT_EQ(leg->getPendingRemoteOffer(), nullptr);
   EXPECT_FALSE(leg->localOfferPending);
   leg->accept(true); // answered already: nothing
   settle();

   d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
   ack(d, ok->header(resip::h_CSeq).sequence());
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   sendRequest(d, "BYE");
   ASSERT_NE(nextResponse(200), nullptr);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed ") == 1; }));
   EXPECT_EQ(cm.events.count("terminated " + std::to_string(h) + " 0"), 1u);
}

// An INVITE without an offer counts as a video call; accept sends our offer
// in the 200 and the ACK's answer reaches the media side.
TEST_F(Calls, OfferlessIncomingInviteAcceptSendsTheOffer)
{
   addAccount();
   PeerDialog d;
   FakeRemoteParticipant* leg = incoming(d, "");
   ASSERT_NE(leg, nullptr);
   EXPECT_TRUE(leg->isOfferRequired());
   EXPECT_TRUE(leg->hasVideo());
   EXPECT_EQ(leg->getPendingRemoteOffer(), nullptr);
   leg->accept(false);
   auto ok = nextResponse(200);
   ASSERT_NE(ok, nullptr);
   EXPECT_NE(body(*ok).find("m=audio 4000 RTP/AVP 0"), std::string::npos) << body(*ok);
   EXPECT_FALSE(leg->isOfferRequired());
   EXPECT_TRUE(leg->localOfferPending);
   EXPECT_EQ(leg->getState(), Accepted);
   d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
   ack(d, ok->header(resip::h_CSeq).sequence(), audio());
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected && leg->answersApplied == 1; }));
   EXPECT_FALSE(leg->localOfferPending);
   ASSERT_NE(leg->getRemoteSdp(), nullptr);
   hangUp(*leg);
}

// The host's alert with early media sends the answer in a 180, without it a
// bare 180; its reject then refuses the call. Calls out of state are refused
// with a log line.
TEST_F(Calls, AlertAndReject)
{
   addAccount();
   StackLogCapture log;
   for (bool early : {true, false})
   {
      SCOPED_TRACE(early ? "early media" : "no early media");
      PeerDialog d;
      d.peerTag = early ? "early" : "plain";
      FakeRemoteParticipant* leg = incoming(d, audio());
      ASSERT_NE(leg, nullptr);
      const ParticipantHandle h = leg->getParticipantHandle();
      cm.alertParticipant(h, early);
      auto ringing = nextResponse(180);
      ASSERT_NE(ringing, nullptr);
      EXPECT_EQ(body(*ringing).empty(), !early) << body(*ringing);
      EXPECT_EQ(leg->getState(), Connecting);
      cm.rejectParticipant(h, 486);
      auto busy = nextResponse(486);
      ASSERT_NE(busy, nullptr);
      d.ourTag = busy->header(resip::h_To).param(resip::p_tag).str();
      ack(d, busy->header(resip::h_CSeq).sequence());
      ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + std::to_string(h)) == 1; }));
      EXPECT_EQ(cm.events.count("terminated " + std::to_string(h)), 1u);
   }
   EXPECT_EQ(cm.events.count("incoming "), 2u);

   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   leg->alert(false);
   leg->reject(480);
   leg->accept(true);
   EXPECT_TRUE(log.has(3, "RemoteParticipant::alert called in invalid state: 3"));
   EXPECT_TRUE(log.has(3, "RemoteParticipant::reject called in invalid state: 3"));
   EXPECT_TRUE(log.has(3, "RemoteParticipant::accept called in invalid state: 3"));
   EXPECT_EQ(leg->getState(), Connected);
   hangUp(*leg);
}

// No account to take the call: 403 with the Warning the peer can read.
TEST_F(Calls, IncomingCallWithoutProfileIsRefused)
{
   StackLogCapture log;
   PeerDialog d;
   sendRequest(d, "INVITE", audio());
   auto refused = nextResponse(403);
   ASSERT_NE(refused, nullptr);
   ASSERT_TRUE(refused->exists(resip::h_Warnings));
   EXPECT_EQ(refused->header(resip::h_Warnings).front().code(), 399);
   EXPECT_EQ(refused->header(resip::h_Warnings).front().text(), "profile not found");
   EXPECT_TRUE(log.has(4, "profile is null!"));
   d.ourTag = refused->header(resip::h_To).param(resip::p_tag).str();
   ack(d, refused->header(resip::h_CSeq).sequence());
   EXPECT_EQ(cm.events.count("incoming "), 0u);
}

// re-INVITE and UPDATE from the peer: each is answered; the remote hold
// value follows the peer's directions, and only a change is reported.
TEST_F(Calls, RemoteHoldAndResume)
{
   addAccount();
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   const std::string h = std::to_string(leg->getParticipantHandle());
   struct Row
   {
         const char* method;
         const char* direction;
         bool held;
         std::vector<std::string> reports;
   };
   const std::vector<Row> rows = {
      {"INVITE", "sendonly", true, {"hold " + h + " 0 1 0"}},
      {"INVITE", "sendonly", true, {}},
      {"INVITE", "sendrecv", false, {"hold " + h + " 0 0 0"}},
      {"UPDATE", "inactive", true, {"hold " + h + " 0 1 0"}},
      {"UPDATE", "sendrecv", false, {"hold " + h + " 0 0 0"}},
      {"INVITE", "recvonly", false, {}},
   };
   int version = 2;
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string(row.method) + " " + row.direction);
      cm.events.clear();
      sendRequest(d, row.method, audio(row.direction, version++));
      auto ok = nextResponse(200);
      ASSERT_NE(ok, nullptr);
      EXPECT_FALSE(body(*ok).empty());
      if (std::string(row.method) == "INVITE") ack(d, ok->header(resip::h_CSeq).sequence());
      settle();
      EXPECT_EQ(leg->remoteHold(), row.held);
      EXPECT_EQ(cm.events.lines(), row.reports);
      EXPECT_EQ(leg->getState(), Connected);
   }
   hangUp(*leg);
}

// Both sides re-offer at once: the peer's re-INVITE gets 491 while ours is
// out; ours refused with 491 goes again after the glare wait and its answer
// completes the hold.
TEST_F(Calls, GlareOnHold)
{
   addAccount();
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   const std::string h = std::to_string(leg->getParticipantHandle());
   leg->forceLocalHold(true);
   leg->forceState(Holding);
   leg->provideOffer(false);
   auto ours = nextRequest(resip::INVITE);
   ASSERT_NE(ours, nullptr);
   EXPECT_TRUE(leg->localOfferPending);

   sendRequest(d, "INVITE", audio("sendrecv", 2));
   auto glare = nextResponse(491);
   ASSERT_NE(glare, nullptr);
   ack(d, glare->header(resip::h_CSeq).sequence());

   reply(*ours, 491);
   ASSERT_NE(nextRequest(resip::ACK), nullptr);
   EXPECT_EQ(leg->getState(), Holding);
   advanceMs(4100);
   auto again = nextRequest(resip::INVITE);
   ASSERT_NE(again, nullptr);
   cm.events.clear();
   reply(*again, 200, audio("recvonly", 3));
   ASSERT_NE(nextRequest(resip::ACK), nullptr);
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   EXPECT_EQ(cm.events.lines(), std::vector<std::string>{"hold " + h + " 1 0 0"});
   EXPECT_FALSE(leg->localOfferPending);
   hangUp(*leg);
}

// Our re-offer refused: hold is reported as held and the call goes on; a
// refused resume or re-offer no longer leaves the call stuck outside
// Connected.
TEST_F(Calls, RefusedReOffer)
{
   addAccount();
   struct Row
   {
         const char* name;
         std::int32_t state;
         bool localHold;
         bool videoOfferSent;
         std::string report; // with the handle after "hold "
   };
   const std::vector<Row> rows = {
      {"hold", Holding, true, false, " 1 0 488"},
      {"resume", Unholding, false, false, " 0 0 488"},
      {"video upgrade", Connecting, false, true, ""},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      PeerDialog d;
      d.peerTag = row.name[0] == 'h' ? "h" : row.name[0] == 'r' ? "r" : "v";
      FakeRemoteParticipant* leg = connectedIncoming(d);
      ASSERT_NE(leg, nullptr);
      const std::string h = std::to_string(leg->getParticipantHandle());
      leg->forceLocalHold(row.localHold);
      leg->forceState(row.state);
      leg->setVideoOfferSent(row.videoOfferSent);
      leg->provideOffer(false);
      auto ours = nextRequest(resip::INVITE);
      ASSERT_NE(ours, nullptr);
      cm.events.clear();
      reply(*ours, 488);
      ASSERT_NE(nextRequest(resip::ACK), nullptr);
      ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }))
         << remoteParticipantStateName(leg->getState());
      EXPECT_EQ(cm.events.lines(),
                row.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{"hold " + h + row.report});
      hangUp(*leg);
   }
}

// Replaces: naming no dialog of ours, the INVITE is a new call; naming a
// confirmed call with early-only, it is refused; naming a confirmed call,
// it takes that call over: answered at once, the old call ended.
TEST_F(Calls, Replaces)
{
   addAccount();
   {
      PeerDialog d;
      d.peerTag = "nothing";
      FakeRemoteParticipant* leg = incoming(d, audio(), "Replaces: nosuchcall;to-tag=a;from-tag=b\r\n");
      ASSERT_NE(leg, nullptr);
      EXPECT_EQ(cm.events.count("incoming "), 1u);
      EXPECT_EQ(leg->getState(), Connecting);
      leg->reject(603);
      auto declined = nextResponse(603);
      ASSERT_NE(declined, nullptr);
      d.ourTag = declined->header(resip::h_To).param(resip::p_tag).str();
      ack(d, declined->header(resip::h_CSeq).sequence());
   }
   PeerDialog old;
   old.peerTag = "old";
   FakeRemoteParticipant* oldLeg = connectedIncoming(old);
   ASSERT_NE(oldLeg, nullptr);
   const ParticipantHandle oldHandle = oldLeg->getParticipantHandle();
   const std::string replaces = "Replaces: " + old.callId + ";to-tag=" + old.ourTag + ";from-tag=" + old.peerTag;
   {
      PeerDialog d;
      d.callId = "early-only";
      sendRequest(d, "INVITE", audio(), replaces + ";early-only\r\n");
      auto busy = nextResponse(486);
      ASSERT_NE(busy, nullptr);
      d.ourTag = busy->header(resip::h_To).param(resip::p_tag).str();
      ack(d, busy->header(resip::h_CSeq).sequence());
      EXPECT_EQ(oldLeg->getState(), Connected);
   }
   cm.events.clear();
   PeerDialog d;
   d.callId = "replacing";
   sendRequest(d, "INVITE", audio(), replaces + "\r\n");
   // The old call gets its BYE, the new one its 200, in either order.
   std::unique_ptr<resip::SipMessage> ok;
   bool bye = false;
   for (int i = 0; i < 2; ++i)
   {
      auto msg = next();
      ASSERT_NE(msg, nullptr);
      if (msg->isRequest() && msg->method() == resip::BYE)
      {
         bye = true;
         reply(*msg, 200);
      }
      else if (msg->isResponse() && msg->header(resip::h_StatusLine).statusCode() == 200)
      {
         ok = std::move(msg);
      }
   }
   ASSERT_TRUE(bye);
   ASSERT_NE(ok, nullptr);
   FakeRemoteParticipant* leg = cm.lastLeg();
   ASSERT_NE(leg, nullptr);
   const ParticipantHandle h = leg->getParticipantHandle();
   EXPECT_NE(h, oldHandle);
   EXPECT_EQ(cm.events.count("incoming "), 0u);
   EXPECT_EQ(cm.events.count("related " + std::to_string(h) + " " + std::to_string(oldHandle)), 1u);
   // Answered by itself: Replacing until the answer went out with the 200.
   EXPECT_EQ(leg->getState(), Connecting);
   d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
   ack(d, ok->header(resip::h_CSeq).sequence());
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + std::to_string(oldHandle)) == 1; }));
   hangUp(*leg);
}

// The peer's BYE before its ACK ends the call like any BYE.
TEST_F(Calls, ByeBeforeAck)
{
   addAccount();
   PeerDialog d;
   FakeRemoteParticipant* leg = incoming(d, audio());
   ASSERT_NE(leg, nullptr);
   const std::string h = std::to_string(leg->getParticipantHandle());
   leg->accept(true);
   auto ok = nextResponse(200);
   ASSERT_NE(ok, nullptr);
   d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
   sendRequest(d, "BYE");
   // A retransmitted 200 may come before the BYE's answer.
   std::unique_ptr<resip::SipMessage> answer;
   while ((answer = next()) && answer->header(resip::h_CSeq).method() != resip::BYE) {}
   ASSERT_NE(answer, nullptr);
   EXPECT_EQ(answer->header(resip::h_StatusLine).statusCode(), 200);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + h) == 1; }));
   EXPECT_EQ(cm.events.count("terminated " + h), 1u);
}

// Bad SDP in an INVITE or a re-INVITE: unreadable bodies get 400 from the
// stack; readable ones the media side cannot answer get 488 once accepted
// (an initial INVITE ends, a re-INVITE leaves the call as it was). Keys
// never reach the log.
TEST_F(Calls, BadOffers)
{
   addAccount();
   StackLogCapture log;
   const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAo";
   struct Row
   {
         const char* name;
         std::string media;
         int code; // the answer after accept, or to the INVITE itself
   };
   const std::vector<Row> rows = {
      {"no m= lines", "", 488},
      {"port out of range", "m=audio 70000 RTP/AVP 0\r\n", 400},
      {"unknown transport", "m=audio 5000 FOO/BAR 0\r\n", 488},
      {"crypto on RTP/AVP", "m=audio 5000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n", 488},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      PeerDialog d;
      d.callId = std::string("bad-") + std::to_string(&row - rows.data());
      sendRequest(d, "INVITE", sdp(row.media));
      if (row.code == 400)
      {
         ASSERT_NE(nextResponse(400), nullptr);
         continue;
      }
      ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("incoming ") == cm.created.size() && cm.lastLeg() && cm.lastLeg()->getCallId() == Data(d.callId); }));
      FakeRemoteParticipant* leg = cm.lastLeg();
      EXPECT_FALSE(leg->canAcceptCall());
      leg->accept(true);
      auto refused = nextResponse(row.code);
      ASSERT_NE(refused, nullptr);
      EXPECT_TRUE(log.has(4, "buildSdpAnswer failed"));
      d.ourTag = refused->header(resip::h_To).param(resip::p_tag).str();
      ack(d, refused->header(resip::h_CSeq).sequence());
   }

   PeerDialog d;
   d.callId = "bad-reinvite";
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   int version = 2;
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string("re-INVITE: ") + row.name);
      sendRequest(d, "INVITE", sdp(row.media, version++));
      auto refused = nextResponse(row.code);
      ASSERT_NE(refused, nullptr);
      ack(d, refused->header(resip::h_CSeq).sequence());
      settle();
      EXPECT_EQ(leg->getState(), Connected);
   }
   EXPECT_EQ(log.count(key), 0u) << "an SDES key reached the log";
   hangUp(*leg);
}

// An outgoing call: early media is applied, the answer connects; a response
// for another CSeq changes nothing.
TEST_F(Calls, OutgoingCallWithEarlyMedia)
{
   const ConversationProfileHandle acc = addAccount();
   const resip::NameAddr to(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port)));
   const ParticipantHandle h = cm.createRemoteParticipant(to, false, acc, {}, "", 2);
   auto invite = nextRequest(resip::INVITE);
   ASSERT_NE(invite, nullptr);
   FakeRemoteParticipant* leg = cm.leg(h);
   ASSERT_NE(leg, nullptr);
   EXPECT_TRUE(leg->localOfferPending);
   EXPECT_NE(body(*invite).find("m=audio 4000"), std::string::npos);

   // A 200 for a CSeq we never sent (on no transaction of ours) is dropped.
   {
      auto stray = resip::MessageFactory::makeResponse(*invite, 200);
      stray->header(resip::h_To).param(resip::p_tag) = "bob";
      stray->header(resip::h_CSeq).sequence() += 7;
      stray->header(resip::h_Vias).front().param(resip::p_branch) = "z9hG4bK-stray";
      stray->header(resip::h_Contacts).push_back(resip::NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port))));
      stray->setContents(std::make_unique<resip::SdpContents>(Data(audio())));
      send(std::string(stray->encoded().view()));
   }
   settle();
   EXPECT_EQ(leg->getState(), Connecting);
   EXPECT_EQ(cm.events.count("connected "), 0u);

   reply(*invite, 183, audio("sendonly"));
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->answersApplied == 1; }))
      << remoteParticipantStateName(leg->getState()) << ::testing::PrintToString(cm.events.lines());
   EXPECT_TRUE(leg->remoteHoldAudio());
   EXPECT_EQ(leg->getState(), Connecting);
   reply(*invite, 200, audio("sendrecv", 1));
   ASSERT_NE(nextRequest(resip::ACK), nullptr);
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   EXPECT_EQ(cm.events.count("connected " + std::to_string(h)), 1u);
   EXPECT_FALSE(leg->localOfferPending);
   leg->destroyParticipant();
   auto bye = nextRequest(resip::BYE);
   ASSERT_NE(bye, nullptr);
   reply(*bye, 200);
}

// An offerless outgoing INVITE leaves without a body and without asking
// the media side; the 200's offer is answered in the ACK.
TEST_F(Calls, OfferlessOutgoingInvite)
{
   const ConversationProfileHandle acc = addAccount(true);
   cm.autoSdp = false;
   const resip::NameAddr to(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port)));
   const ParticipantHandle h = cm.createRemoteParticipant(to, true, acc, {}, "", 2);
   auto invite = nextRequest(resip::INVITE);
   ASSERT_NE(invite, nullptr);
   EXPECT_TRUE(body(*invite).empty());
   FakeRemoteParticipant* leg = cm.leg(h);
   ASSERT_NE(leg, nullptr);
   EXPECT_TRUE(leg->offers.empty());
   EXPECT_FALSE(leg->localOfferPending);
   reply(*invite, 200, audio());
   ASSERT_TRUE(processUntil(*ua, [&] { return !leg->answers.empty(); }));
   resip::SdpContents answer(Data(audio("sendrecv", 9)));
   leg->answers.front().callback(true, answer);
   auto ackMsg = nextRequest(resip::ACK);
   ASSERT_NE(ackMsg, nullptr);
   EXPECT_NE(body(*ackMsg).find("m=audio"), std::string::npos);
   ASSERT_TRUE(processUntil(*ua, [&] { return leg->getState() == Connected; }));
   leg->destroyParticipant();
   auto bye = nextRequest(resip::BYE);
   ASSERT_NE(bye, nullptr);
   reply(*bye, 200);
}

// The invite timeout: the host ends an unanswered outgoing call, which
// cancels it; a media side that cannot build the offer ends the call with
// 500 before anything is sent.
TEST_F(Calls, UnansweredOutgoingCallEnds)
{
   const ConversationProfileHandle acc = addAccount();
   const resip::NameAddr to(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port)));
   const ParticipantHandle h = cm.createRemoteParticipant(to, false, acc, {}, "", 2);
   auto invite = nextRequest(resip::INVITE);
   ASSERT_NE(invite, nullptr);
   reply(*invite, 180);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("alerting ") == 1; }));
   cm.destroyParticipant(h);
   auto cancel = nextRequest(resip::CANCEL);
   ASSERT_NE(cancel, nullptr);
   reply(*cancel, 200);
   reply(*invite, 487);
   ASSERT_NE(nextRequest(resip::ACK), nullptr);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + std::to_string(h)) == 1; }));
   EXPECT_EQ(cm.events.count("terminated " + std::to_string(h)), 1u) << ::testing::PrintToString(cm.events.lines());

   cm.autoSdp = false;
   const ParticipantHandle failed = cm.createRemoteParticipant(to, false, acc, {}, "", 2);
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.leg(failed) && !cm.leg(failed)->offers.empty(); }));
   cm.leg(failed)->offers.front()(false, resip::SdpContents());
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("destroyed " + std::to_string(failed)) == 1; }));
   EXPECT_EQ(cm.events.count("terminated " + std::to_string(failed) + " 500"), 1u);
   EXPECT_EQ(next(200), nullptr) << "nothing was sent for the failed offer";
}

} // namespace

namespace
{

// An account that asks its host about video: a re-INVITE adding video to an
// audio call is held for the host, unanswered, and the call waits in
// Connecting.
TEST_F(Calls, VideoAddedByThePeerIsAskedOfTheHost)
{
   addAccount();
   ua->getConversationProfile(account)->setUpgradeToVideoMode(ConversationProfile::AskHost);
   PeerDialog d;
   FakeRemoteParticipant* leg = connectedIncoming(d);
   ASSERT_NE(leg, nullptr);
   ASSERT_NE(leg->getLocalSdp(), nullptr);
   const std::string h = std::to_string(leg->getParticipantHandle());
   cm.events.clear();
   sendRequest(d, "INVITE", sdp("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", 2));
   ASSERT_TRUE(processUntil(*ua, [&] { return cm.events.count("upgradeAsked " + h) == 1; }));
   EXPECT_EQ(leg->getState(), Connecting);
   ASSERT_NE(leg->getPendingRemoteOffer(), nullptr);
   EXPECT_TRUE(RemoteParticipant::sdpHasActiveVideo(*leg->getPendingRemoteOffer()));
   EXPECT_EQ(next(200), nullptr) << "the re-INVITE waits for the host";
   leg->destroyParticipant();
   std::unique_ptr<resip::SipMessage> msg;
   while ((msg = next()) && !(msg->isRequest() && msg->method() == resip::BYE))
   {
      if (msg->isResponse() && msg->header(resip::h_CSeq).method() == resip::INVITE)
         ack(d, msg->header(resip::h_CSeq).sequence());
   }
   ASSERT_NE(msg, nullptr);
   reply(*msg, 200);
}

} // namespace
