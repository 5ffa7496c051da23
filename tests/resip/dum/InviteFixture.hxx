/*
 * Sets up calls between our DUM and a scripted peer on a raw UDP socket. For an outgoing call,
 * call() sends our INVITE and returns it as received, reply() answers it, and peerDialogFor()
 * gives the peer its side of the dialog. For an incoming one, incoming() sends the INVITE, learn()
 * takes our tag and Contact from the response, and ack() confirms a 2xx. Meanwhile the recording
 * handler turns callbacks into short strings that tests compare, and keeps the latest handles so
 * that tests can act on the session.
 */
#pragma once

#include "RegistrationFixture.hxx"

#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientInviteSession.hxx"
#include "resip/dum/DialogSetHandler.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/dum/RedirectHandler.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/stack/SdpContents.hxx"

#include <functional>
#include <string>
#include <vector>

namespace resip::test
{

inline std::string sdpText(int version, const char* direction = "sendrecv")
{
   return "v=0\r\no=peer 42 " + std::to_string(version) +
          " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=" + direction +
          "\r\n";
}

inline SdpContents sdp(int version, const char* direction = "sendrecv")
{
   return SdpContents(Data(sdpText(version, direction)));
}

// Session events as lines ("connected", "terminated LocalBye 200", ...),
// with optional actions the tests hook on some of them.
class RecordingInviteHandler : public InviteSessionHandler, public DialogSetHandler, public RedirectHandler
{
   public:
      static const char* reasonName(TerminatedReason r)
      {
         // Indexed directly by the enum value, so the names must keep the enum's order. The
         // static_assert in HandlerDefaultsTest.cxx pins those values from 0 to 8; a new reason
         // needs a new name here, or the index runs past the end.
         static const char* const names[] = {"Error",        "Timeout",      "Replaced", "LocalBye", "RemoteBye",
                                             "LocalCancel", "RemoteCancel", "Rejected", "Referred"};
         return names[r];
      }
      static std::string code(const SipMessage& msg)
      {
         // A response gives its status code and a request its method name, so a session ended by a
         // BYE can be logged with "BYE" and one ended by a response with its number.
         return msg.isResponse() ? std::to_string(msg.header(h_StatusLine).statusCode()) : msg.methodStr().c_str();
      }

      void onNewSession(ClientInviteSessionHandle h, OfferAnswerType, const SipMessage&) override
      {
         // Kept under both types: client for calls that only the calling side has, session for
         // what both sides share. A further session, such as a fork, overwrites them.
         client = h;
         session = h->getSessionHandle();
         add("new client");
      }
      void onNewSession(ServerInviteSessionHandle h, OfferAnswerType type, const SipMessage&) override
      {
         server = h;
         session = h->getSessionHandle();
         add(std::string("new server ") + (type == OfferAnswerType::Offer ? "offer" : "none"));
         // Called last, so a hook finds server and session already set, and events it causes come
         // after "new server" in the list.
         if (onServer) onServer(h);
      }
      void onFailure(ClientInviteSessionHandle, const SipMessage& msg) override { add("failure " + code(msg)); }
      void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override { add("early media"); }
      void onProvisional(ClientInviteSessionHandle, const SipMessage& msg) override { add("provisional " + code(msg)); }
      void onConnected(ClientInviteSessionHandle h, const SipMessage&) override
      {
         // Only this overload keeps the AppDialog. The one for the general session handle logs the
         // same word, so the list alone does not tell the two apart.
         connectedAppDialog = h->getAppDialog();
         add("connected");
      }
      void onConnected(InviteSessionHandle, const SipMessage&) override { add("connected"); }
      void onConnectedConfirmed(InviteSessionHandle, const SipMessage&) override { add("confirmed"); }
      void onStaleCallTimeout(ClientInviteSessionHandle) override { add("stale"); }
      void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage* msg) override
      {
         // The message is optional: without one the line ends after the reason, as in "terminated
         // Timeout".
         add(std::string("terminated ") + reasonName(r) + (msg ? " " + code(*msg) : ""));
      }
      void onForkDestroyed(ClientInviteSessionHandle) override { add("fork destroyed"); }
      void onRedirected(ClientInviteSessionHandle, const SipMessage& msg) override { add("redirected " + code(msg)); }
      void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents& s) override
      {
         add("answer " + std::to_string(s.session().origin().getVersion()));
      }
      void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& s) override
      {
         add("offer " + std::to_string(s.session().origin().getVersion()));
         // As in onNewSession, the event is recorded before the hook runs, so an answer given
         // inside the hook cannot put its own events ahead of the offer.
         if (onOfferAction) onOfferAction(h);
      }
      void onRemoteSdpChanged(InviteSessionHandle, const SipMessage&, const SdpContents&) override { add("changed"); }
      void onOfferRequired(InviteSessionHandle h, const SipMessage&) override
      {
         add("offer required");
         if (onOfferRequiredAction) onOfferRequiredAction(h);
      }
      void onOfferRejected(InviteSessionHandle, const SipMessage* msg) override
      {
         // A null message becomes "-", which keeps it apart from a rejection that has a code.
         add("offer rejected " + (msg ? code(*msg) : std::string("-")));
      }
      void onInfo(InviteSessionHandle, const SipMessage&) override { add("info"); }
      void onInfoSuccess(InviteSessionHandle, const SipMessage& msg) override { add("info ok " + code(msg)); }
      void onInfoFailure(InviteSessionHandle, const SipMessage& msg) override { add("info failed " + code(msg)); }
      void onMessage(InviteSessionHandle, const SipMessage&) override { add("message"); }
      void onMessageSuccess(InviteSessionHandle, const SipMessage& msg) override { add("message ok " + code(msg)); }
      void onMessageFailure(InviteSessionHandle, const SipMessage& msg) override
      {
         add("message failed " + code(msg));
      }
      void onReferNoSub(InviteSessionHandle, const SipMessage&) override { add("refer nosub"); }
      void onReferRejected(InviteSessionHandle, const SipMessage& msg) override { add("refer rejected " + code(msg)); }
      void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle sub, const SipMessage& msg) override
      {
         referClient = sub;
         add("refer accepted " + code(msg));
      }
      void onRefer(InviteSessionHandle, ServerSubscriptionHandle sub, const SipMessage&) override
      {
         referServer = sub;
         add("refer");
      }
      ClientSubscriptionHandle referClient;
      ServerSubscriptionHandle referServer;
      // Dialog set and redirect events.
      void onTrying(AppDialogSetHandle, const SipMessage&) override { add("trying"); }
      void onNonDialogCreatingProvisional(AppDialogSetHandle, const SipMessage& msg) override
      {
         add("tagless " + code(msg));
      }
      void onRedirectReceived(AppDialogSetHandle, const SipMessage& msg) override { add("redirect " + code(msg)); }
      bool onTryingNextTarget(AppDialogSetHandle, const SipMessage& request) override
      {
         // Targets are told apart by port, as the peers share one loopback address.
         add("next " + std::to_string(request.header(h_RequestLine).uri().port()));
         return tryNext;
      }

      void add(std::string e) { events.push_back(std::move(e)); }
      // Compares whole lines: "terminated LocalBye" does not find "terminated LocalBye 200".
      bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
      std::string text() const
      {
         std::string t;
         for (const auto& e : events) t += e + "; ";
         return t;
      }

      std::vector<std::string> events;
      ClientInviteSessionHandle client;
      AppDialogHandle connectedAppDialog;
      ServerInviteSessionHandle server;
      InviteSessionHandle session;
      // The answer given to onTryingNextTarget(); a test sets it to false to stop after a
      // redirect.
      bool tryNext = true;
      // These hooks may stay empty; they are tested before each call.
      std::function<void(ServerInviteSessionHandle)> onServer;
      std::function<void(InviteSessionHandle)> onOfferAction;
      std::function<void(InviteSessionHandle)> onOfferRequiredAction;
};

// The scripted peer's view of one dialog with us, and the messages it sends.
struct PeerDialog
{
      Data callId;
      NameAddr local;  // the peer, with its tag
      NameAddr remote; // us, with our tag once known
      Uri target;      // our Contact
      std::uint32_t cseq = 1;

      // Builds a request as the peer would send it and advances the dialog's cseq, so calls must
      // be made in sending order. An empty body means no contents at all.
      std::unique_ptr<SipMessage> request(MethodTypes method, int peerPort, const std::string& body = {})
      {
         auto req = MessageFactory::makeRequest(remote, local, NameAddr(Data("sip:peer@127.0.0.1:" + std::to_string(peerPort))),
                                                method);
         // The request line goes to our Contact while To keeps the dialog's address. The two
         // differ once learn() has taken the Contact from a response.
         req->header(h_RequestLine).uri() = target;
         req->header(h_CallId).setValue(callId);
         req->header(h_From) = local;
         req->header(h_To) = remote;
         // ACK and CANCEL carry the number of the request they belong to, so they do not count up.
         // Others count first and then use the number: starting from 100, the first request is
         // 101.
         if (method != ACK && method != CANCEL) ++cseq;
         req->header(h_CSeq).sequence() = cseq;
         // The message leaves through the raw socket and not through a stack, so nothing else
         // fills in the address and port of this Via.
         Via& via = req->header(h_Vias).front();
         via.setTransport("UDP");
         via.setSentHost("127.0.0.1");
         via.setSentPort(peerPort);
         if (!body.empty()) req->setContents(std::make_unique<SdpContents>(Data(body)));
         return req;
      }
};

// Our stack and DUM (the registration fixture) plus a scripted peer on a
// raw UDP socket, and the session handler.
class InviteFixture : public RegistrationFixture
{
   public:
      InviteFixture()
      {
         // One object plays all three roles, so session, dialog set and redirect events land in a
         // single list whose order can be checked across them.
         dum->setInviteSessionHandler(&inv);
         dum->setDialogSetHandler(&inv);
         dum->setRedirectHandler(&inv);
      }

      NameAddr peerUri(int port = 0) const
      {
         // Port 0 stands for the peer's own socket; another port lets a test aim the call
         // elsewhere.
         return NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(port ? port : peer.port)));
      }

      // Sends our INVITE (offer: version 1) and returns it as the peer
      // received it.
      std::unique_ptr<SipMessage> call(AppDialogSet* set = nullptr)
      {
         const SdpContents offer = sdp(1);
         return sendInvite(&offer, set);
      }
      std::unique_ptr<SipMessage> callWithoutOffer() { return sendInvite(nullptr, nullptr); }
      std::unique_ptr<SipMessage> sendInvite(const SdpContents* offer, AppDialogSet* set)
      {
         // A null offer makes an INVITE without a body, and a null set leaves the choice of dialog
         // set to the DUM.
         auto req = dum->makeInviteSession(peerUri(), profile, offer, set);
         dum->send(req);
         return expectRequest(INVITE);
      }

      // The next SIP message at the peer, skipping 100 Trying.
      std::unique_ptr<SipMessage> next(int ms = Watchdog)
      {
         for (;;)
         {
            // The wait starts anew after each skipped 100, so ms limits the silence before a
            // message, not the whole call.
            auto msg = nextRequest(peer, ms);
            if (!msg) return nullptr;
            if (msg->isResponse() && msg->header(h_StatusLine).statusCode() == 100) continue;
            return msg;
         }
      }
      std::unique_ptr<SipMessage> expectRequest(MethodTypes method)
      {
         auto msg = next();
         // The message is already taken from the socket: on a mismatch it is lost and the caller
         // gets null. Expectations must therefore follow the order of arrival.
         if (!msg || !msg->isRequest() || msg->method() != method) return nullptr;
         return msg;
      }
      std::unique_ptr<SipMessage> expectResponse(int code)
      {
         auto msg = next();
         if (!msg || !msg->isResponse() || msg->header(h_StatusLine).statusCode() != code) return nullptr;
         return msg;
      }

      void send(const SipMessage& msg) { peer.sendTo(ourPort, msg.encoded().view()); }

      // The peer answers our request.
      void reply(const SipMessage& request, int code, const Data& tag, const std::string& body = {},
                 const std::vector<std::pair<std::string, std::string>>& headers = {})
      {
         auto response = MessageFactory::makeResponse(request, code);
         // A given tag wins. Without one, a 100 or an answer to a request that had no To tag goes
         // out untagged, even if makeResponse() put one in; inside a dialog the request's own tag
         // stays.
         if (!tag.empty()) response->header(h_To).param(p_tag) = tag;
         else if (code == 100 || !request.header(h_To).exists(p_tag)) response->header(h_To).remove(p_tag);
         // From 101 to 299 the answer carries the peer's Contact, which our side needs to address
         // the dialog. For a 3xx the test supplies the redirect targets through headers.
         if (code > 100 && code < 300)
         {
            response->header(h_Contacts).push_back(
               NameAddr(Data("sip:bob@127.0.0.1:" + std::to_string(peer.port))));
         }
         for (const auto& [name, value] : headers) response->addHeader(Data(name), Data(value));
         if (!body.empty()) response->setContents(std::make_unique<SdpContents>(Data(body)));
         send(*response);
      }

      // The peer's dialog after answering our INVITE with `tag`.
      PeerDialog peerDialogFor(const SipMessage& invite, const Data& tag)
      {
         PeerDialog d;
         d.callId = invite.header(h_CallId).value();
         // The peer was called, so the INVITE's To is its own side and From is ours.
         d.local = invite.header(h_To);
         d.local.param(p_tag) = tag;
         d.remote = invite.header(h_From);
         d.target = invite.header(h_Contacts).front().uri();
         // The peer numbers its requests independently of our INVITE, so its first one will be
         // 101.
         d.cseq = 100;
         return d;
      }

      // The peer calls us; returns the dialog as the peer sees it (our tag
      // filled in by learn()).
      PeerDialog incoming(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers = {})
      {
         PeerDialog d;
         d.callId = MessageFactory::computeCallId();
         d.local = NameAddr(Data("sip:peer@127.0.0.1:" + std::to_string(peer.port)));
         d.local.param(p_tag) = MessageFactory::computeTag();
         d.remote = NameAddr(Data("sip:alice@127.0.0.1:" + std::to_string(ourPort)));
         // Until learn() has seen our Contact, requests go to the address that was called.
         d.target = d.remote.uri();
         // request() counts up before use, so the INVITE gets CSeq 1.
         d.cseq = 0;
         // Kept as a member because only the dialog is returned, and headers are added to it
         // before it goes out.
         lastInvite = d.request(INVITE, peer.port, body);
         for (const auto& [name, value] : headers) lastInvite->addHeader(Data(name), Data(value));
         send(*lastInvite);
         return d;
      }
      // Our tag and Contact, from our response.
      static void learn(PeerDialog& d, const SipMessage& response)
      {
         // Takes the whole To, which now has our tag. A response without a Contact leaves the
         // previous target in place.
         d.remote = response.header(h_To);
         if (response.exists(h_Contacts)) d.target = response.header(h_Contacts).front().uri();
      }
      // The ACK of our 2xx.
      void ack(PeerDialog& d, const SipMessage& response, const std::string& body = {})
      {
         auto a = d.request(ACK, peer.port, body);
         // The dialog may have moved on since the INVITE: if that was 1 and an INFO made cseq 2,
         // the ACK must still say 1. The number therefore comes from the response being confirmed.
         a->header(h_CSeq).sequence() = response.header(h_CSeq).sequence();
         send(*a);
      }

      void advanceMs(std::uint64_t ms)
      {
         now += ms;
         // Changing the number wakes nobody; the interrupt makes a waiting stack look at its
         // timers with the new time.
         interruptor.interrupt();
      }

      bool settled()
      {
         // Pumps first so that work still in progress can finish. It is a single look after that:
         // false may only mean that more time is needed.
         pump(50);
         return dum->dialogSetCount() == 0 && dum->usageCount() == 0 && dum->appDialogSetCount() == 0;
      }

      LoopbackSocket peer;
      RecordingInviteHandler inv;
      std::unique_ptr<SipMessage> lastInvite;
};

} // namespace resip::test
