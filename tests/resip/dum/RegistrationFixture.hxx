/*
 * Runs a real SIP stack and DialogUsageManager on loopback against a UDP socket that the test
 * answers by hand as the registrar. A test starts a registration, takes the request off the socket
 * with nextRequest, replies with answer, and then drives the DUM until the handler has recorded
 * the outcome. The stack runs on its own thread, while the DUM advances only when the test calls
 * one of the processing helpers. Two clocks are in play: stack time is a counter moved by advance,
 * and the waiting limits use real time.
 */
#pragma once

#include "support/LoopbackSocket.h"

#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientRegistration.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/KeepAliveManager.hxx"
#include "resip/dum/MasterProfile.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace resip::test
{

using orvane::testsupport::LoopbackSocket;

// The message's wire text with `lines` ("Name: value\r\n"...) put right
// after its start line: for values addHeader refuses because they do not
// parse.
inline std::string withRawLines(const SipMessage& msg, const std::string& lines)
{
   // The + 2 steps over the CRLF that ends the start line. The inserted lines need their own final
   // CRLF, or the last one would run into the header that follows.
   std::string text(msg.encoded().view());
   text.insert(text.find("\r\n") + 2, lines);
   return text;
}

// Registration results as lines ("success 200", "failure 403", ...), with
// the answers the tests choose.
class RecordingRegistrationHandler : public ClientRegistrationHandler
{
   public:
      // Success and failure keep the handle so that a test can act on the registration afterwards.
      // The removed and retry callbacks leave the stored handle as it was.
      void onSuccess(ClientRegistrationHandle h, const SipMessage& msg) override
      {
         handle = h;
         record("success", msg);
      }
      void onRemoved(ClientRegistrationHandle, const SipMessage& msg) override { record("removed", msg); }
      int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& msg) override
      {
         record("retry", msg);
         return retryAnswer;
      }
      void onFailure(ClientRegistrationHandle h, const SipMessage& msg) override
      {
         handle = h;
         record("failure", msg);
      }
      // This question and the background one are answered from the flags without an entry in
      // events, so tests can compare events with the results alone.
      bool onRefreshRequired(ClientRegistrationHandle, const SipMessage&) override { return refreshRequired; }
      bool isAppInBackground(ClientRegistrationHandle) override { return background; }

      // The code is read from the status line, so msg has to be a response. A 403 passed to
      // onFailure is stored as "failure 403".
      void record(const char* what, const SipMessage& msg)
      {
         events.push_back(std::string(what) + " " + std::to_string(msg.header(h_StatusLine).statusCode()));
      }

      std::vector<std::string> events;
      ClientRegistrationHandle handle;
      int retryAnswer = -1;
      bool refreshRequired = true;
      bool background = false;
};

// Our stack and DUM on 127.0.0.1 under a fake clock, with a raw UDP socket
// as the registrar that the test scripts.
class RegistrationFixture
{
   public:
      // Upper limit in real milliseconds for a wait. It is reached only when the expected thing
      // does not happen, so passing tests do not wait this long.
      static constexpr int Watchdog = 5000;

      // options() runs while the members are still being initialised and uses pollGrp and
      // interruptor, so both must be declared before stack.
      explicit RegistrationFixture(bool withThread = true)
         : pollGrp(FdPollGrp::create()), interruptor(*pollGrp), stack(options()),
           thread(stack, interruptor, *pollGrp)
      {
         // Port 0 lets the system choose a free port. The chosen one is kept because answer()
         // sends the responses there.
         ourPort = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1")->port();
         dum = std::make_unique<DialogUsageManager>(stack);
         master = std::make_shared<MasterProfile>();
         master->setDefaultRegistrationRetryTime(0);
         dum->setMasterProfile(master);
         dum->setClientRegistrationHandler(&handler);
         dum->setClientAuthManager(std::make_unique<ClientAuthManager>());
         dum->setKeepAliveManager(std::make_unique<KeepAliveManager>());
         profile = std::make_shared<UserProfile>(master);
         profile->setDefaultFrom(NameAddr(Data("sip:alice@127.0.0.1")));
         // The thread starts last, once the DUM has its profile, handler and managers.
         if (withThread) thread.run();
      }
      // The stack thread is stopped and joined before the DUM goes. The explicit reset also
      // destroys the DUM while handler is still alive. Left to member order, handler would go
      // first, as it is declared after dum.
      ~RegistrationFixture()
      {
         thread.shutdown();
         thread.join();
         dum.reset();
      }

      NameAddr aor(int port) const
      {
         return NameAddr(Data("sip:alice@127.0.0.1:" + std::to_string(port)));
      }

      std::shared_ptr<SipMessage> startRegistration(int registrarPort)
      {
         auto req = dum->makeRegistration(aor(registrarPort), profile);
         dum->send(req);
         return req;
      }

      // Runs the DUM until `socket` receives a SIP message; null after the
      // watchdog (or `ms`). Keep-alive datagrams are counted, not returned.
      std::unique_ptr<SipMessage> nextRequest(LoopbackSocket& socket, int ms = Watchdog)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit)
         {
            dum->process(5);
            const std::string bytes = socket.receive(5);
            // Silence has to be sorted out first: an empty string also has no character other than
            // CR and LF, and would be counted as a keep-alive below.
            if (bytes.empty()) continue;
            // A datagram made up of CR and LF alone, such as "\r\n\r\n", is a keep-alive and not a
            // SIP message.
            if (bytes.find_first_not_of("\r\n") == std::string::npos)
            {
               ++keepAlives;
               continue;
            }
            // The text as received is kept for checks that the parsed message cannot serve.
            lastBytes = bytes;
            return SipMessage::make(Data(bytes));
         }
         return nullptr;
      }

      void answer(LoopbackSocket& socket, const SipMessage& request, int code,
                  const std::vector<std::pair<std::string, std::string>>& headers = {})
      {
         auto response = MessageFactory::makeResponse(request, code);
         for (const auto& [name, value] : headers) response->addHeader(Data(name), Data(value));
         socket.sendTo(ourPort, response->encoded().view());
      }

      // Moves the fake clock and wakes the stack thread.
      void advance(int seconds)
      {
         // The clock counts milliseconds, so advance(60) adds 60000. The cast comes before the
         // multiplication so that the product is formed in 64 bits.
         now += static_cast<std::uint64_t>(seconds) * 1000;
         // A thread asleep in its poll waits in real time and would not notice that the fake clock
         // has moved.
         interruptor.interrupt();
      }

      // Processes for the full real time given, whatever happens, and does not read the registrar
      // socket.
      void pump(int ms)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         while (std::chrono::steady_clock::now() < limit) dum->process(5);
      }

      bool processUntil(const std::function<bool()>& done)
      {
         const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(Watchdog);
         // The condition is tested before any processing, so one that already holds returns true
         // at once.
         while (!done())
         {
            if (std::chrono::steady_clock::now() > limit) return false;
            dum->process(5);
         }
         return true;
      }

      SipStack::Options options()
      {
         SipStack::Options o;
         o.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
         o.pollGrp = pollGrp.get();
         o.asyncProcessHandler = &interruptor;
         // The lambda holds this, so the fixture has to stay at its address for as long as the
         // stack lives.
         o.clock = [this] { return now.load(); };
         return o;
      }

      // Written by the test and read by the stack thread, hence atomic. Being declared first, it
      // is ready before the stack asks for the time and outlives it.
      std::atomic<std::uint64_t> now{1000000};
      std::unique_ptr<FdPollGrp> pollGrp;
      EventThreadInterruptor interruptor;
      SipStack stack;
      EventStackThread thread;
      int ourPort = 0;
      std::unique_ptr<DialogUsageManager> dum;
      std::shared_ptr<MasterProfile> master;
      std::shared_ptr<UserProfile> profile;
      RecordingRegistrationHandler handler;
      // Grows only inside nextRequest, which is where datagrams are read.
      int keepAlives = 0;
      std::string lastBytes;
};

} // namespace resip::test
