// Calls through the whole SIP side: a user agent on loopback whose call legs
// have a fake media side, and a peer scripted on a raw UDP socket. Offers and
// answers both ways, offerless INVITEs, remote hold, glare, Replaces, early
// media, refused re-offers and bad input. Every test ends with no dialog
// set, usage or participant left.
#include "ConversationManagerFixture.hxx"
#include "FakeRemoteParticipant.hxx"
#include "UserAgentFixture.hxx"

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

std::string sdp(const std::string& media, int version = 1)
{
   return "v=0\r\no=peer 42 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
          media;
}
std::string audio(const char* direction = "sendrecv", int version = 1)
{
   return sdp(std::string("m=audio 5000 RTP/AVP 0\r\na=") + direction + "\r\n", version);
}

class CallManager : public TestConversationManager
{
   public:
      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool) override
      {
         auto* leg = new FakeRemoteParticipant(handle, *this, dum, set);
         leg->autoSdp = autoSdp;
         created.push_back(handle);
         return leg;
      }
      FakeRemoteParticipant* leg(ParticipantHandle handle) const
      {
         return dynamic_cast<FakeRemoteParticipant*>(getParticipant(handle));
      }
      FakeRemoteParticipant* lastLeg() const { return created.empty() ? nullptr : leg(created.back()); }

      // The real roads to the legs, not the recording fakes.
      void legDestroy(ParticipantHandle h) override { ConversationManager::legDestroy(h); }
      void legAccept(ParticipantHandle h, bool video) override { ConversationManager::legAccept(h, video); }
      void legAlert(ParticipantHandle h, bool early) override { ConversationManager::legAlert(h, early); }
      void legReject(ParticipantHandle h, std::int32_t code) override { ConversationManager::legReject(h, code); }
      bool legCanAcceptCall(ParticipantHandle h) override { return ConversationManager::legCanAcceptCall(h); }
      bool hasRemoteParticipant(ParticipantHandle h) const override { return leg(h) != nullptr; }
      void onParticipantDestroyed(ParticipantHandle h) override
      {
         ++destroyed;
         TestConversationManager::onParticipantDestroyed(h);
      }
      std::atomic<std::size_t> destroyed{0};

      bool autoSdp = true;
      std::vector<ParticipantHandle> created;
};

// The peer's side of one dialog with us.
struct PeerDialog
{
      std::string callId = "call-" + std::to_string(++count);
      std::string peerTag = "peer";
      std::string ourTag;
      std::uint32_t cseq = 0;
      int branch = 0;
      static inline int count = 0;
};

class Calls : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         master->serverAuthenticationEnabled() = false;
         ua = std::make_unique<TestUserAgent>(&cm, master, nullptr, [this] { return now.load(); });
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         ourPort = ua->transports[0].second;
         ua->startStackThread();
      }

      void TearDown() override
      {
         if (!ua) return;
         // Nothing of any call is left.
         processUntil(*ua, [&] { return ua->nothingLeft() && cm.created.size() == cm.destroyed; });
         auto& dum = ua->getDialogUsageManager();
         EXPECT_EQ(dum.usageCount(), 0u);
         EXPECT_EQ(dum.dialogSetCount(), 0u);
         EXPECT_EQ(dum.appDialogSetCount(), 0u);
         EXPECT_EQ(cm.destroyed, cm.created.size())
            << "a participant is left: " << ::testing::PrintToString(cm.events.lines());
         ua->shutdown();
         bool forced = false;
         processUntil(*ua, [&] {
            if (!forced && !ua->queued())
            {
               advanceMs(2000);
               forced = true;
            }
            return ua->isShutDown();
         });
         ua->stopStackThread();
      }

      ConversationProfileHandle addAccount(bool offerless = false)
      {
         auto profile = std::make_shared<ConversationProfile>(master);
         profile->setDefaultFrom(resip::NameAddr(Data("sip:alice@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         profile->offerlessInvite() = offerless;
         account = ua->addConversationProfile(profile);
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->getConversationProfile(account) != nullptr; }));
         return account;
      }

      void advanceMs(std::uint64_t ms)
      {
         now += ms;
         ua->wakeStack();
      }

      // Runs the call layer until the peer receives a SIP message (100
      // Trying skipped); null after the watchdog.
      std::unique_ptr<resip::SipMessage> next(int ms = 5000)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit)
         {
            ua->process(5);
            const std::string bytes = peer.receive(5);
            if (bytes.empty() || bytes.find_first_not_of("\r\n") == std::string::npos) continue;
            auto msg = resip::SipMessage::make(Data(bytes));
            if (msg && msg->isResponse() && msg->header(resip::h_StatusLine).statusCode() == 100) continue;
            return msg;
         }
         return nullptr;
      }
      std::unique_ptr<resip::SipMessage> nextResponse(int code)
      {
         auto msg = next();
         if (!msg || !msg->isResponse()) return nullptr;
         EXPECT_EQ(msg->header(resip::h_StatusLine).statusCode(), code) << msg->brief();
         return msg->header(resip::h_StatusLine).statusCode() == code ? std::move(msg) : nullptr;
      }
      std::unique_ptr<resip::SipMessage> nextRequest(resip::MethodTypes method)
      {
         auto msg = next();
         if (!msg || !msg->isRequest() || msg->method() != method) return nullptr;
         return msg;
      }
      void settle()
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
         while (std::chrono::steady_clock::now() < limit) ua->process(5);
      }

      // A request of the peer in dialog `d` (the INVITE when `d` has no tag
      // of ours yet).
      std::string request(PeerDialog& d, const std::string& method, const std::string& body = {},
                          const std::string& extra = {}, std::uint32_t cseq = 0)
      {
         if (method != "ACK" && method != "CANCEL") ++d.cseq;
         if (cseq == 0) cseq = d.cseq;
         const std::string us = "sip:alice@127.0.0.1:" + std::to_string(ourPort);
         const std::string branch =
            method == "ACK" || method == "CANCEL" ? std::to_string(d.branch) : std::to_string(++d.branch);
         std::string text = method + " " + us + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(peer.port) + ";branch=z9hG4bK-" + d.callId + "-" + branch + "\r\n" +
                            "Max-Forwards: 70\r\n" + "From: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
                            ">;tag=" + d.peerTag + "\r\n" + "To: <" + us + ">" +
                            (d.ourTag.empty() ? "" : ";tag=" + d.ourTag) + "\r\n" + "Call-ID: " + d.callId + "\r\n" +
                            "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + "Contact: <sip:peer@127.0.0.1:" +
                            std::to_string(peer.port) + ">\r\n" + extra;
         if (!body.empty()) text += "Content-Type: application/sdp\r\n";
         text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
         return text;
      }
      void send(const std::string& text) { peer.sendTo(ourPort, text); }
      void sendRequest(PeerDialog& d, const std::string& method, const std::string& body = {},
                       const std::string& extra = {})
      {
         send(request(d, method, body, extra));
      }
      // The ACK of our 2xx to the INVITE with CSeq `cseq`.
      void ack(PeerDialog& d, std::uint32_t cseq, const std::string& body = {})
      {
         send(request(d, "ACK", body, {}, cseq));
      }
      // The peer answers our request.
      void reply(const resip::SipMessage& req, int code, const std::string& body = {}, const char* tag = "bob",
                 std::uint32_t cseq = 0)
      {
         auto response = resip::MessageFactory::makeResponse(req, code);
         if (!req.header(resip::h_To).exists(resip::p_tag)) response->header(resip::h_To).param(resip::p_tag) = tag;
         if (code > 100 && code < 300)
            response->header(resip::h_Contacts).push_back(
               resip::NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port))));
         if (cseq) response->header(resip::h_CSeq).sequence() = cseq;
         if (!body.empty()) response->setContents(std::make_unique<resip::SdpContents>(Data(body)));
         send(std::string(response->encoded().view()));
      }
      // The peer's own request: the ACK for a 2xx to our INVITE.
      void ackOurs(const resip::SipMessage& invite, const resip::SipMessage& ok, const std::string& body = {})
      {
         auto a = resip::MessageFactory::makeRequest(ok.header(resip::h_From), ok.header(resip::h_To),
                                                     ok.header(resip::h_Contacts).front(), resip::ACK);
         (void)invite;
         a->header(resip::h_CallId) = ok.header(resip::h_CallId);
         a->header(resip::h_CSeq).sequence() = ok.header(resip::h_CSeq).sequence();
         a->header(resip::h_Vias).front().setSentPort(peer.port);
         if (!body.empty()) a->setContents(std::make_unique<resip::SdpContents>(Data(body)));
         send(std::string(a->encoded().view()));
      }

      // The peer calls us; returns the participant, or null.
      FakeRemoteParticipant* incoming(PeerDialog& d, const std::string& body, const std::string& extra = {})
      {
         const std::size_t before = cm.created.size();
         sendRequest(d, "INVITE", body, extra);
         if (!processUntil(*ua, [&] { return cm.created.size() > before && cm.events.count("incoming ") + cm.events.count("related ") > 0; }))
            return nullptr;
         return cm.lastLeg();
      }
      // An incoming call answered with `body` (or an offerless one) and
      // ACKed; the peer's dialog learns our tag.
      FakeRemoteParticipant* connectedIncoming(PeerDialog& d, const std::string& body = audio())
      {
         FakeRemoteParticipant* leg = incoming(d, body);
         if (!leg) return nullptr;
         leg->accept(true);
         auto ok = nextResponse(200);
         if (!ok) return nullptr;
         d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
         ack(d, ok->header(resip::h_CSeq).sequence(), body.empty() ? audio() : std::string());
         processUntil(*ua, [&] { return leg->getState() == Connected; });
         return leg;
      }

      // Ends the call from our side; the peer answers the BYE.
      void hangUp(FakeRemoteParticipant& leg)
      {
         leg.destroyParticipant();
         auto bye = nextRequest(resip::BYE);
         ASSERT_NE(bye, nullptr);
         reply(*bye, 200);
         settle();
      }

      std::shared_ptr<UserAgentMasterProfile> master;
      std::atomic<std::uint64_t> now{1000000};
      CallManager cm;
      std::unique_ptr<TestUserAgent> ua;
      int ourPort = 0;
      ConversationProfileHandle account = 0;
      LoopbackSocket peer;
};

std::string body(const resip::SipMessage& msg)
{
   const auto* contents = msg.getContents();
   return contents ? contents->getBodyData().str() : std::string();
}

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
