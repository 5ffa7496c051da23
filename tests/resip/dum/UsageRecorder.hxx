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
// and accepts what it receives; `onRequest` replaces that last part.
class UsageRecorder : public ClientSubscriptionHandler,
                      public ServerSubscriptionHandler,
                      public OutOfDialogHandler,
                      public ClientPagerMessageHandler,
                      public ServerPagerMessageHandler
{
   public:
      static std::string body(const SipMessage& msg)
      {
         const Contents* c = msg.getContents();
         return c ? c->getBodyData().str() : std::string();
      }
      static std::string code(const SipMessage& msg)
      {
         return msg.isResponse() ? std::to_string(msg.header(h_StatusLine).statusCode()) : msg.methodStr().str();
      }

      // --- client subscriptions ---
      void onNewSubscription(ClientSubscriptionHandle h, const SipMessage&) override
      {
         client = h;
         events.push_back("new");
      }
      void onUpdateActive(ClientSubscriptionHandle h, const SipMessage& n, bool) override { update(h, "active", n); }
      void onUpdatePending(ClientSubscriptionHandle h, const SipMessage& n, bool) override { update(h, "pending", n); }
      void onUpdateExtension(ClientSubscriptionHandle h, const SipMessage& n, bool) override
      {
         update(h, "extension", n);
      }
      void onTerminated(ClientSubscriptionHandle, const SipMessage* msg) override
      {
         events.push_back("terminated " + (msg ? code(*msg) : std::string("none")));
      }
      int onRequestRetry(ClientSubscriptionHandle, int seconds, const SipMessage&) override
      {
         events.push_back("retry " + std::to_string(seconds));
         return retryAnswer == -2 ? seconds : retryAnswer;
      }
      void onNotifyNotReceived(ClientSubscriptionHandle h) override
      {
         events.push_back("no notify");
         ClientSubscriptionHandler::onNotifyNotReceived(h);
      }

      // --- server subscriptions ---
      void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& sub) override
      {
         server = h;
         events.push_back("subscribed " + sub.header(h_Event).value().str());
         if (autoAccept) h->send(h->accept(200));
      }
      void onNewSubscriptionFromRefer(ServerSubscriptionHandle h, const SipMessage&) override
      {
         server = h;
         events.push_back("refer");
         if (autoAccept) h->send(h->accept(202));
      }
      void onRefresh(ServerSubscriptionHandle, const SipMessage&) override { events.push_back("refresh"); }
      void onExpiredByClient(ServerSubscriptionHandle, const SipMessage&, SipMessage&) override
      {
         events.push_back("expired by client");
      }
      void onTerminated(ServerSubscriptionHandle) override { events.push_back("server terminated"); }
      void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& r) override
      {
         events.push_back("notify rejected " + code(r));
      }

      // --- out of dialog, pager ---
      void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& req) override
      {
         events.push_back("received " + req.methodStr().str());
         if (!autoAccept) return;
         h->send(req.method() == OPTIONS ? h->answerOptions() : h->accept(req.method() == REFER ? 202 : 200));
      }
      void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& msg) override
      {
         events.push_back("message " + body(msg));
         if (autoAccept) h->send(h->accept(200));
      }
      void onSuccess(ClientPagerMessageHandle, const SipMessage& r) override
      {
         events.push_back("pager success " + code(r));
      }
      void onFailure(ClientPagerMessageHandle, const SipMessage& r, std::unique_ptr<Contents> unsent) override
      {
         events.push_back("pager failure " + code(r) + " " + (unsent ? unsent->getBodyData().str() : ""));
      }

      std::string text() const
      {
         std::string t;
         for (const auto& e : events) t += e + "; ";
         return t;
      }

      std::vector<std::string> events;
      ClientSubscriptionHandle client;
      ServerSubscriptionHandle server;
      int retryAnswer = -2;
      bool autoAccept = true;

   private:
      void update(ClientSubscriptionHandle h, const char* state, const SipMessage& n)
      {
         client = h;
         events.push_back(std::string("notify ") + state + " " + body(n));
         h->acceptUpdate();
      }
};

} // namespace resip::test
