#pragma once

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace resip::test
{

// A scripted user agent over our stack and the DUM shell, for real peers
// on 127.0.0.1: a stack thread, a SIP processing thread, one UDP or TCP
// transport.
//
// As called party it answers OPTIONS 200 and BYE 200, and an INVITE as
// `inviteAnswer` says (180 and 200, 486, or 180 and waiting for a CANCEL,
// which it ends with 487). As caller it sends requests and ACKs and hangs
// up (BYE) a call that is answered 2xx.
//
// Every step is written to an event list that tests wait on:
//   "request INVITE", "sent 180", "response 200 INVITE wire",
//   "response 408 INVITE local".
class TestUserAgent
{
   public:
      enum class InviteAnswer
      {
         Answer,  // 180, 200
         Busy,    // 486
         RingOnly // 180, then 487 on CANCEL
      };

      struct Options
      {
            TimerValues timers;
            InviteAnswer inviteAnswer = InviteAnswer::Answer;
            // The one transport: UDP or TCP.
            TransportType transport = UDP;
      };

      TestUserAgent();
      explicit TestUserAgent(Options options);
      ~TestUserAgent();

      int port() const { return mPort; }
      SipStack& stack() { return mStack; }

      // Sends a request to `target`; returns its transaction id.
      Data sendRequest(MethodTypes method, const Data& target);

      // Waits up to `timeout` for an event; the list so far goes into
      // assertion messages.
      bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10));
      std::vector<std::string> events() const;
      std::string eventText() const;
      void note(const std::string& event);

   private:
      class Dum;

      std::unique_ptr<FdPollGrp> mPollGrp;
      EventThreadInterruptor mInterruptor;
      SipStack mStack;
      EventStackThread mStackThread;
      std::unique_ptr<Dum> mDum;
      int mPort = 0;
      Data mContact;
      std::atomic<bool> mStop{false};
      std::thread mProcessing;

      mutable std::mutex mMutex;
      std::condition_variable mChanged;
      std::vector<std::string> mEvents;
};

} // namespace resip::test
