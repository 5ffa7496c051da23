#pragma once

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/SipStack.hxx"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace resip::test
{

// A small application over our stack and the DUM's INVITE sessions, for
// sipp on 127.0.0.1: a stack thread, a SIP processing thread, one transport,
// the real clock. It answers calls by itself (180 and 200, or as `answer`
// says), answers re-INVITEs, UPDATEs, INFO and MESSAGE, and can call out.
// Every step goes to an event list tests wait on ("offer", "connected",
// "terminated RemoteBye", ...).
class CallTestApp : public InviteSessionHandler
{
   public:
      enum class Answer
      {
         Accept,   // 180 then 200
         RingOnly, // 180, then wait (for a CANCEL)
         Busy      // 486
      };
      struct Options
      {
            TransportType transport = UDP;
            Answer answer = Answer::Accept;
            // After the call is up: put it on hold (our re-INVITE, sendonly).
            bool holdWhenConnected = false;
            // End our outgoing call once it is answered (and held, with the
            // option above).
            bool hangUpWhenDone = false;
            // Off for the benchmark: no list that grows per call.
            bool recordEvents = true;
            // Queue bounds of the DUM; empty: the defaults.
            std::optional<TransactionUser::Admission> admission;
            // The stack's clock (ms); empty: the real one.
            std::function<std::uint64_t()> clock;
      };

      explicit CallTestApp(Options options);
      ~CallTestApp() override;
      CallTestApp(const CallTestApp&) = delete;
      CallTestApp& operator=(const CallTestApp&) = delete;

      int port() const { return mPort; }
      // Calls `target` (a SIP URI) from the processing thread.
      void call(const std::string& target, bool withOffer = true);

      bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10));
      std::string eventText() const;
      std::vector<std::string> events() const;

      struct Counts
      {
            std::size_t dialogSets = 0;
            std::size_t usages = 0;
            std::size_t appDialogSets = 0;
            bool idle() const { return dialogSets == 0 && usages == 0 && appDialogSets == 0; }
      };
      // Read on the processing thread.
      Counts counts();
      // True once nothing is left (within `timeout`).
      bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
      std::uint64_t connectedCalls() const { return mConnected.load(); }
      // New requests the stack refused for overload (any thread).
      std::uint64_t refusedRequests() const { return mStack.refusedRequests(); }
      // ... of them, those refused for the backlog of the DUM's queue (the
      // rest met the stack's bound on unanswered transactions).
      std::uint64_t queueRefusals() const;
      std::uint64_t queueRefusals(TransactionUser::Refusal why) const;
      // The DUM's queue now (any thread).
      TransactionUser::QueueState queueState() const;
      // Takes effect with the next new request (any thread).
      void setAdmission(const TransactionUser::Admission& admission);
      // New INVITEs the stack dropped as stale (any thread).
      std::uint64_t droppedStaleRequests() const { return mStack.droppedStaleRequests(); }

      // --- InviteSessionHandler ---
      void onNewSession(ServerInviteSessionHandle h, OfferAnswerType type, const SipMessage& msg) override;
      void onNewSession(ClientInviteSessionHandle h, OfferAnswerType type, const SipMessage& msg) override;
      void onFailure(ClientInviteSessionHandle h, const SipMessage& msg) override;
      void onConnected(ClientInviteSessionHandle h, const SipMessage& msg) override;
      void onConnected(InviteSessionHandle h, const SipMessage& msg) override;
      void onConnectedConfirmed(InviteSessionHandle h, const SipMessage& msg) override;
      void onTerminated(InviteSessionHandle h, TerminatedReason reason, const SipMessage* msg) override;
      void onAnswer(InviteSessionHandle h, const SipMessage& msg, const SdpContents& sdp) override;
      void onOffer(InviteSessionHandle h, const SipMessage& msg, const SdpContents& sdp) override;
      void onOfferRequired(InviteSessionHandle h, const SipMessage& msg) override;
      void onOfferRejected(InviteSessionHandle h, const SipMessage* msg) override;
      void onInfo(InviteSessionHandle h, const SipMessage& msg) override;
      void onMessage(InviteSessionHandle h, const SipMessage& msg) override;

   private:
      class AppDum;
      void note(const std::string& event);
      void runOnProcessingThread(std::function<void()> work);
      void connected(InviteSessionHandle h);

      Options mOptions;
      std::unique_ptr<FdPollGrp> mPollGrp;
      EventThreadInterruptor mInterruptor;
      SipStack mStack;
      EventStackThread mStackThread;
      std::unique_ptr<AppDum> mDum;
      int mPort = 0;
      std::uint64_t mSdpVersion = 1;
      std::set<HandleManager::Id> mHolding; // our hold re-INVITE is out
      std::atomic<bool> mStop{false};
      std::atomic<std::uint64_t> mConnected{0};
      std::thread mProcessing;

      mutable std::mutex mMutex;
      std::condition_variable mChanged;
      std::vector<std::string> mEvents;
};

} // namespace resip::test
