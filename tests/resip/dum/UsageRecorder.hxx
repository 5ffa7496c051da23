/*
 * Turns the callbacks of five DUM handler interfaces into one ordered list of text lines that
 * tests can compare. Each callback formats its message with body() or code() and passes the line
 * to note(), which stores it and then runs the optional onEvent hook. Some also keep the handle
 * they were given, so a test can act on the usage later, and those for incoming requests answer at
 * once while autoAccept is on. Tests steer the outcome through retryAnswer, autoAccept and
 * onEvent, which have to be set before the event they should affect.
 */
#pragma once

#include "resip/dum/ClientPagerMessage.hxx"
#include "resip/dum/ClientPagerMessageHandler.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/ClientSubscriptionHandler.hxx"
#include "resip/dum/OutOfDialogHandler.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerPagerMessage.hxx"
#include "resip/dum/ServerPagerMessageHandler.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/dum/ServerSubscriptionHandler.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <functional>
#include <string>
#include <vector>

namespace resip::test
{

// Every handler of the subscription, pager and out-of-dialog usages, writing
// what it hears as lines ("notify active <body>", "terminated 404",
// "retry 30", "pager failure 404 <unsent body>" ...). By default it accepts
// NOTIFYs, answers retries with `retryAnswer` (-2: the seconds it was given)
// and accepts what it receives unless `autoAccept` is off.
class UsageRecorder : public ClientSubscriptionHandler,
                      public ServerSubscriptionHandler,
                      public OutOfDialogHandler,
                      public ClientPagerMessageHandler,
                      public ServerPagerMessageHandler
{
   public:
      static std::string body(const SipMessage& msg)
      {
         // A message without contents gives an empty string, so an update line then ends in a
         // space after the state.
         const Contents* c = msg.getContents();
         return c ? c->getBodyData().str() : std::string();
      }
      static std::string code(const SipMessage& msg)
      {
         // Gives the status code of a response and the method name of a request. That is why a
         // subscription ended by the peer reads "terminated NOTIFY" and one refused by a response
         // "terminated 404".
         return msg.isResponse() ? std::to_string(msg.header(h_StatusLine).statusCode()) : msg.methodStr().str();
      }

      // --- client subscriptions ---
      void onNewSubscription(ClientSubscriptionHandle h, const SipMessage&) override
      {
         client = h;
         note("new");
      }
      void onUpdateActive(ClientSubscriptionHandle h, const SipMessage& n, bool) override { update(h, "active", n); }
      void onUpdatePending(ClientSubscriptionHandle h, const SipMessage& n, bool) override { update(h, "pending", n); }
      void onUpdateExtension(ClientSubscriptionHandle h, const SipMessage& n, bool) override
      {
         update(h, "extension", n);
      }
      void onTerminated(ClientSubscriptionHandle, const SipMessage* msg) override
      {
         // The message is null when nothing from the peer caused the end, for instance when the
         // final NOTIFY never came.
         note("terminated " + (msg ? code(*msg) : std::string("none")));
      }
      int onRequestRetry(ClientSubscriptionHandle, int seconds, const SipMessage&) override
      {
         note("retry " + std::to_string(seconds));
         // -2 is handled here and never reaches the DUM, while -1 is passed on and declines the
         // retry.
         return retryAnswer == -2 ? seconds : retryAnswer;
      }
      void onNotifyNotReceived(ClientSubscriptionHandle h) override
      {
         note("no notify");
         // The line is written first, then the base class applies its default, which ends the
         // subscription.
         ClientSubscriptionHandler::onNotifyNotReceived(h);
      }

      // --- server subscriptions ---
      void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& sub) override
      {
         server = h;
         note("subscribed " + sub.header(h_Event).value().str());
         if (autoAccept) h->send(h->accept(200));
      }
      void onNewSubscriptionFromRefer(ServerSubscriptionHandle h, const SipMessage&) override
      {
         server = h;
         note("refer");
         if (autoAccept) h->send(h->accept(202));
      }
      void onRefresh(ServerSubscriptionHandle, const SipMessage&) override { note("refresh"); }
      void onExpiredByClient(ServerSubscriptionHandle, const SipMessage&, SipMessage&) override
      {
         note("expired by client");
      }
      void onTerminated(ServerSubscriptionHandle) override { note("server terminated"); }
      void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& r) override
      {
         note("notify rejected " + code(r));
      }

      // --- out of dialog, pager ---
      void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& req) override
      {
         note("received " + req.methodStr().str());
         if (!autoAccept) return;
         // OPTIONS gets the answer built by answerOptions(), REFER a 202, and other methods a 200.
         h->send(req.method() == OPTIONS ? h->answerOptions() : h->accept(req.method() == REFER ? 202 : 200));
      }
      void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& msg) override
      {
         note("message " + body(msg));
         if (autoAccept) h->send(h->accept(200));
      }
      void onSuccess(ClientPagerMessageHandle, const SipMessage& r) override
      {
         note("pager success " + code(r));
      }
      void onFailure(ClientPagerMessageHandle, const SipMessage& r, std::unique_ptr<Contents> unsent) override
      {
         // The contents belong to this call and are freed when it returns, so the text is copied
         // into the line. A null pointer adds nothing after the code.
         note("pager failure " + code(r) + " " + (unsent ? unsent->getBodyData().str() : ""));
      }

      std::string text() const
      {
         std::string t;
         for (const auto& e : events) t += e + "; ";
         return t;
      }

      void note(const std::string& event)
      {
         // The line is stored before the hook runs, so the hook finds it in `events`. An onEvent
         // that destroys the usage does so from within the DUM's own callback.
         events.push_back(event);
         if (onEvent) onEvent(event);
      }

      std::vector<std::string> events;
      // Runs after each line is written (tests that act inside callbacks).
      std::function<void(const std::string&)> onEvent;
      // Holds the handle of the latest new or updated subscription. With several forks that is the
      // one heard last, not the first.
      ClientSubscriptionHandle client;
      ServerSubscriptionHandle server;
      int retryAnswer = -2;
      bool autoAccept = true;

   private:
      void update(ClientSubscriptionHandle h, const char* state, const SipMessage& n)
      {
         client = h;
         note(std::string("notify ") + state + " " + body(n));
         // Accepts the NOTIFY after the line is recorded and the hook has run.
         h->acceptUpdate();
      }
};

} // namespace resip::test
