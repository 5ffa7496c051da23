/*
 * Lets a test drive calls from both ends: it acts on a participant on our side, and writes and
 * reads SIP messages as the remote peer. A PeerDialog keeps the peer's identifiers, from which
 * request texts are built and sent to the agent's port; the stack thread takes them in, and the
 * call layer runs only while a helper processes the agent. The call manager makes a fake leg for
 * each call and records its handle, and the teardown compares those records with the legs
 * destroyed. The clock given to the agent stands still until a test moves it, while the helpers'
 * own time limits use real time.
 */
#pragma once

// A user agent on loopback whose call legs have a fake media side, and a
// peer scripted on a raw UDP socket. Every test ends with no dialog set,
// usage or participant left.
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

namespace recon::test
{

using orvane::testsupport::LoopbackSocket;
using resip::Data;

// `version` is the number in the o= line, which SDP raises when the same session is described
// anew. `media` must bring complete lines, each with its CRLF, since nothing is added after it.
inline std::string sdp(const std::string& media, int version = 1)
{
   return "v=0\r\no=peer 42 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
          media;
}
inline std::string audio(const char* direction = "sendrecv", int version = 1)
{
   return sdp(std::string("m=audio 5000 RTP/AVP 0\r\na=") + direction + "\r\n", version);
}

// Replaces the media side of each leg by a fake, while the leg operations below go to the real
// ConversationManager. Messages and destroyed participants are still recorded for the tests.
class CallManager : public TestConversationManager
{
   public:
      RemoteParticipant* createRemoteParticipantInstance(ParticipantHandle handle, resip::DialogUsageManager& dum,
                                                         RemoteParticipantDialogSet& set, bool) override
      {
         auto* leg = new FakeRemoteParticipant(handle, *this, dum, set);
         // The switches are read once, when the leg is made. Changing them on the manager later
         // affects the next legs; for an existing one set them on the leg itself.
         leg->autoSdp = autoSdp;
         leg->offerFails = offerFails;
         // Only the handle is kept, not the pointer. A later lookup by handle avoids holding on to
         // a leg that has been destroyed meanwhile.
         created.push_back(handle);
         return leg;
      }
      FakeRemoteParticipant* leg(ParticipantHandle handle) const
      {
         // The cast gives null for a participant of another kind, so callers must be ready for
         // null even when the handle is in use.
         return dynamic_cast<FakeRemoteParticipant*>(getParticipant(handle));
      }
      // Calling back() on an empty vector is undefined, hence the check. The result can also be
      // null when the newest leg no longer exists.
      FakeRemoteParticipant* lastLeg() const { return created.empty() ? nullptr : leg(created.back()); }

      // The real roads to the legs, not the recording fakes.
      void legDestroy(ParticipantHandle h) override { ConversationManager::legDestroy(h); }
      void legAccept(ParticipantHandle h, bool video) override { ConversationManager::legAccept(h, video); }
      void legAlert(ParticipantHandle h, bool early) override { ConversationManager::legAlert(h, early); }
      void legReject(ParticipantHandle h, std::int32_t code) override { ConversationManager::legReject(h, code); }
      bool legCanAcceptCall(ParticipantHandle h) override { return ConversationManager::legCanAcceptCall(h); }
      bool hasRemoteParticipant(ParticipantHandle h) const override { return leg(h) != nullptr; }
      bool hasInstantMessageParticipant(ParticipantHandle h) const override
      {
         return ConversationManager::hasInstantMessageParticipant(h);
      }
      void legRedirect(ParticipantHandle h, const resip::NameAddr& to, std::int32_t code, std::int32_t mode) override
      {
         ConversationManager::legRedirect(h, to, code, mode);
      }
      void legRedirectToParticipant(ParticipantHandle h, ParticipantHandle to, std::int32_t mode) override
      {
         ConversationManager::legRedirectToParticipant(h, to, mode);
      }
      void legSendDtmfAsInfo(ParticipantHandle h, char digit, std::int32_t duration) override
      {
         ConversationManager::legSendDtmfAsInfo(h, digit, duration);
      }
      void legSendInstantMessage(ParticipantHandle h, std::unique_ptr<resip::Contents> body) override
      {
         ConversationManager::legSendInstantMessage(h, std::move(body));
      }
      std::string legNonce(ParticipantHandle h) override { return ConversationManager::legNonce(h); }
      bool onReceiveIMFromParticipant(ParticipantHandle h, const resip::SipMessage& msg) override
      {
         const auto* contents = msg.getContents();
         // For handle 3 and the text "hello" the entry is "im 3 hello". A message without contents
         // leaves the text empty.
         events.add("im " + std::to_string(h) + " " + (contents ? contents->getBodyData().str() : std::string()));
         return true;
      }
      void onParticipantSendIMFailure(ParticipantHandle h, const resip::SipMessage& response,
                                      std::unique_ptr<resip::Contents> unsent) override
      {
         // Handle, status code and unsent text, such as "imFailure 3 404 hello". A "-" means that
         // no contents were handed back, which differs from contents with an empty body.
         events.add("imFailure " + std::to_string(h) + " " +
                    std::to_string(response.header(resip::h_StatusLine).statusCode()) + " " +
                    (unsent ? unsent->getBodyData().str() : std::string("-")));
      }
      void onParticipantDestroyed(ParticipantHandle h) override
      {
         // Counted here because the teardown waits until this number equals that of the created
         // legs.
         ++destroyed;
         TestConversationManager::onParticipantDestroyed(h);
      }
      std::atomic<std::size_t> destroyed{0};

      bool autoSdp = true;
      bool offerFails = false; // for legs made from now on
      std::vector<ParticipantHandle> created;
};

// The peer's side of one dialog with us.
struct PeerDialog
{
      // The counter is shared by all dialogs of the test program, so no two of them get the same
      // default Call-ID.
      std::string callId = "call-" + std::to_string(++count);
      std::string peerTag = "peer";
      // Empty until a test stores the tag from our response. While it is empty, request() writes a
      // To header without a tag, which makes the request one outside a dialog.
      std::string ourTag;
      // The number of the last request other than ACK or CANCEL. It starts at 0, so the first
      // INVITE goes out with 1.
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
         // request() writes no credentials, so the tests run with the server's authentication
         // switched off.
         master->serverAuthenticationEnabled() = false;
         ua = std::make_unique<TestUserAgent>(&cm, master, nullptr, [this] { return now.load(); });
         // The port is known only once the transport is up, and it is needed for every request the
         // peer writes. If none comes up, the assertion ends the setup here.
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         ourPort = ua->transports[0].second;
         ua->startStackThread();
      }

      void TearDown() override
      {
         // The setup may have ended before the agent was made.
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
            // Once nothing is queued, the clock jumps ahead a single time, so timers that hold up
            // the shutdown can expire without a real wait. `forced` keeps later rounds from moving
            // it again.
            if (!forced && !ua->queued())
            {
               advanceMs(2000);
               forced = true;
            }
            return ua->isShutDown();
         });
         // Comes last, since the shutdown above still needs the stack thread to do its part.
         ua->stopStackThread();
      }

      ConversationProfileHandle addAccount(bool offerless = false)
      {
         auto profile = std::make_shared<ConversationProfile>(master);
         profile->setDefaultFrom(resip::NameAddr(Data("sip:alice@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         profile->offerlessInvite() = offerless;
         account = ua->addConversationProfile(profile);
         // The profile becomes visible only while the agent is processed, so the wait makes the
         // returned handle usable at once.
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->getConversationProfile(account) != nullptr; }));
         return account;
      }

      void advanceMs(std::uint64_t ms)
      {
         now += ms;
         // The stack thread may be asleep on a timeout worked out from the old time. Waking it
         // makes it look at its timers against the new one.
         ua->wakeStack();
      }

      // Runs the call layer until the peer receives a SIP message (100
      // Trying skipped); null after the watchdog.
      std::unique_ptr<resip::SipMessage> next(int ms = 5000)
      {
         // Measured on the real clock: `now` moves only on request, so a limit based on it might
         // never be reached.
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit)
         {
            // Short turns of processing and receiving, because an answer often depends on the call
            // layer running first.
            ua->process(5);
            const std::string bytes = peer.receive(5);
            // A datagram made only of line breaks is a keep-alive, not a SIP message.
            if (bytes.empty() || bytes.find_first_not_of("\r\n") == std::string::npos) continue;
            auto msg = resip::SipMessage::make(Data(bytes));
            if (msg && msg->isResponse() && msg->header(resip::h_StatusLine).statusCode() == 100) continue;
            return msg;
         }
         return nullptr;
      }
      std::unique_ptr<resip::SipMessage> nextResponse(int code)
      {
         // Takes exactly one message off the socket; one that does not fit is lost to later calls.
         // A wrong status code fails the test here, but a request or a timeout only returns null,
         // so the caller has to check.
         auto msg = next();
         if (!msg || !msg->isResponse()) return nullptr;
         EXPECT_EQ(msg->header(resip::h_StatusLine).statusCode(), code) << msg->brief();
         return msg->header(resip::h_StatusLine).statusCode() == code ? std::move(msg) : nullptr;
      }
      std::unique_ptr<resip::SipMessage> nextRequest(resip::MethodTypes method)
      {
         // A response, another method or a timeout all give null without a failure, and the
         // message read is gone. Callers assert on the result.
         auto msg = next();
         if (!msg || !msg->isRequest() || msg->method() != method) return nullptr;
         return msg;
      }
      void settle()
      {
         // For work that sends the peer nothing to wait for. It always takes the full 100 ms, so
         // wait for a condition instead where there is one.
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
         while (std::chrono::steady_clock::now() < limit) ua->process(5);
      }

      // A request of the peer in dialog `d` (the INVITE when `d` has no tag
      // of ours yet).
      std::string request(PeerDialog& d, const std::string& method, const std::string& body = {},
                          const std::string& extra = {}, std::uint32_t cseq = 0,
                          const std::string& type = "application/sdp")
      {
         // ACK and CANCEL carry the number of the INVITE they belong to, so they do not raise the
         // counter.
         if (method != "ACK" && method != "CANCEL") ++d.cseq;
         // An explicit number changes only the header, not the dialog's counter. It allows an ACK
         // for an older INVITE after further requests have been sent.
         if (cseq == 0) cseq = d.cseq;
         const std::string us = "sip:alice@127.0.0.1:" + std::to_string(ourPort);
         // A CANCEL is matched to its INVITE by the Via branch, so it reuses the last one. After
         // an INVITE with branch 1 the CANCEL has 1 too, and a following BYE gets 2. Send the
         // CANCEL before any other new request of the dialog.
         const std::string branch =
            method == "ACK" || method == "CANCEL" ? std::to_string(d.branch) : std::to_string(++d.branch);
         // `extra` is pasted in as it is, right before the content headers, so it must consist of
         // whole header lines that each end in CRLF.
         std::string text = method + " " + us + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(peer.port) + ";branch=z9hG4bK-" + d.callId + "-" + branch + "\r\n" +
                            "Max-Forwards: 70\r\n" + "From: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
                            ">;tag=" + d.peerTag + "\r\n" + "To: <" + us + ">" +
                            (d.ourTag.empty() ? "" : ";tag=" + d.ourTag) + "\r\n" + "Call-ID: " + d.callId + "\r\n" +
                            "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + "Contact: <sip:peer@127.0.0.1:" +
                            std::to_string(peer.port) + ">\r\n" + extra;
         if (!body.empty()) text += "Content-Type: " + type + "\r\n";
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
         // A request inside a dialog already has our peer's tag and must keep it. For the first
         // request, replies with different tags look like answers from different devices behind a
         // forking proxy.
         if (!req.header(resip::h_To).exists(resip::p_tag)) response->header(resip::h_To).param(resip::p_tag) = tag;
         // A provisional or final success answer needs a Contact, as our later requests in the
         // dialog are sent there. So 180 and 200 get one, while 100 and 486 do not.
         if (code > 100 && code < 300)
            response->header(resip::h_Contacts).push_back(
               resip::NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port))));
         // Zero keeps the number of the request. Another value produces a response whose CSeq does
         // not fit the request it answers.
         if (cseq) response->header(resip::h_CSeq).sequence() = cseq;
         if (!body.empty()) response->setContents(std::make_unique<resip::SdpContents>(Data(body)));
         send(std::string(response->encoded().view()));
      }
      // The peer's own request: the ACK for a 2xx to our INVITE.
      void ackOurs(const resip::SipMessage& invite, const resip::SipMessage& ok, const std::string& body = {})
      {
         // What ties the ACK to its dialog comes from `ok`: From and To with their tags, Call-ID,
         // CSeq number, and the first Contact as the target. `ok` must therefore have a Contact.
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
         // Taken before sending, so the wait below cannot mistake an earlier leg for the new one.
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
         // Must be the next message apart from a 100. If the leg sends a 180 first, the test fails
         // here.
         auto ok = nextResponse(200);
         if (!ok) return nullptr;
         // Stored before the ACK is written, because request() reads it for the To header.
         d.ourTag = ok->header(resip::h_To).param(resip::p_tag).str();
         // With an offer in the INVITE, our 200 held the answer and the ACK stays empty. With an
         // offerless INVITE the 200 carried our offer, so the answer has to go in the ACK.
         ack(d, ok->header(resip::h_CSeq).sequence(), body.empty() ? audio() : std::string());
         processUntil(*ua, [&] { return leg->getState() == Connected; });
         return leg;
      }

      // Ends the call from our side; the peer answers the BYE.
      void hangUp(FakeRemoteParticipant& leg)
      {
         leg.destroyParticipant();
         // The BYE has to be the next message, so read any other pending traffic before hanging
         // up. The assertion leaves only this helper; the test itself goes on.
         auto bye = nextRequest(resip::BYE);
         ASSERT_NE(bye, nullptr);
         reply(*bye, 200);
         // Gives the agent time to take in the 200 and finish with the leg.
         settle();
      }

      // The parent of every profile that addAccount makes, so a change here can affect accounts
      // that do not set the value themselves.
      std::shared_ptr<UserAgentMasterProfile> master;
      // Together with `cm` it is declared before `ua`, and members are destroyed in reverse order.
      // The agent reads this clock and holds the manager's address, so both must outlive it.
      std::atomic<std::uint64_t> now{1000000};
      CallManager cm;
      std::unique_ptr<TestUserAgent> ua;
      int ourPort = 0;
      ConversationProfileHandle account = 0;
      LoopbackSocket peer;
};

inline std::string body(const resip::SipMessage& msg)
{
   // A message without contents gives the same empty string as one with an empty body.
   const auto* contents = msg.getContents();
   return contents ? contents->getBodyData().str() : std::string();
}

} // namespace recon::test
