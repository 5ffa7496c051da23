#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/DnsHandler.hxx"
#include "resip/stack/TransactionTimer.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace resip
{

class Message;
class SipMessage;
class TransactionController;
class TransactionUser;

// One RFC 3261 17 transaction (with the RFC 6026 Accepted state). The four
// kinds are subclasses; the controller creates them, routes messages and
// timers to them and deletes them once they terminate. Stack thread only.
//
// A client request to a host name owns a DnsResult (RFC 3263) and tries its
// targets in turn: after a transport failure, a Timer B/F timeout or a 503
// the request goes to the next target under a new branch. No target at all
// gives the TU a locally generated 503.
class TransactionState : private DnsHandler
{
   public:
      enum Kind
      {
         ClientNonInvite,
         ClientInvite,
         ServerNonInvite,
         ServerInvite
      };
      enum State
      {
         Calling,
         Trying,
         Proceeding,
         Completed,
         Confirmed,
         Accepted,
         Terminated
      };

      ~TransactionState() override;
      TransactionState(const TransactionState&) = delete;
      // Transactions come and go by the thousand per second: their memory is
      // reused by size (BlockPool) rather than asked of the heap each time.
      static void* operator new(std::size_t size);
      static void operator delete(void* p, std::size_t size) noexcept;
      TransactionState& operator=(const TransactionState&) = delete;

      std::uint64_t serial() const { return mSerial; }
      Kind kind() const { return mKind; }
      State state() const { return mState; }
      bool isClient() const { return mKind == ClientNonInvite || mKind == ClientInvite; }
      bool isTerminated() const { return mState == Terminated; }
      // A server transaction still waiting for the TU's final response.
      bool awaitsAnswer() const;
      TransactionUser* tu() const { return mTu; }
      // The TU went away: nothing more is delivered.
      void detachTu() { mTu = nullptr; }
      // Client: the target; server: where responses go.
      const Tuple& peer() const { return mPeer; }

      virtual void onTimer(TransactionTimer::Type type) = 0;
      virtual void onTransportFailure(TransportFailure::Reason reason) = 0;

   protected:
      TransactionState(TransactionController& controller, Kind kind, TransactionUser* tu);

      void setState(State state);
      // Two timer slots: retransmission and timeout. Starting one replaces
      // the timer in its slot.
      enum Slot
      {
         RetransmitSlot,
         TimeoutSlot
      };
      void startTimer(Slot slot, TransactionTimer::Type type, std::uint64_t ms);
      void stopTimer(Slot slot);
      void stopTimers();
      // Terminated: timers stop, the controller deletes the transaction
      // after the current event.
      void terminate();

      const TimerValues& timers() const;
      bool reliable() const { return mReliable; }
      void deliver(std::unique_ptr<Message> msg);

      // Client side: picks the target (fixed, the request's destination, the
      // numeric next hop, else the first target DNS finds) and sends the
      // request, keeping its bytes; armTimers() follows each send. On
      // failure the TU gets a 503 and the transaction terminates (false).
      // True also while DNS is pending.
      bool sendFirstRequest(const std::optional<Tuple>& fixedTarget);
      // Client side: Timers A/B or E/F for a request just sent.
      virtual void armTimers() {}
      // Client side, after a failed attempt: the next DNS target under a new
      // branch. True when the transaction took it over (sent again, waiting
      // for DNS, or ended with a 503 because no target was left once DNS
      // had more to say); false when there was no other target to try.
      bool failover();
      // Whether failover() would try another target.
      bool canFailover() const;
      // A response to an earlier attempt (a branch left behind).
      bool isStale(const SipMessage& response) const;
      void retransmitLast();
      // Client side: a locally generated final response (408, 503) for the
      // TU, with a To tag, not from the wire.
      void failToTu(int code);

      // Server side: sends a response to the peer, keeping its bytes for
      // retransmissions. False when it could not be sent.
      bool sendResponse(SipMessage& response);

      TransactionController& mController;
      const std::uint64_t mSerial;
      const Kind mKind;
      State mState;
      TransactionUser* mTu;
      Tuple mPeer;
      bool mReliable = false;
      Data mLastSent;
      std::unique_ptr<SipMessage> mRequest;
      unsigned int mInterval = 0;

   private:
      void handle(DnsResult* result) override;
      // Sends to the next available target; the 503 when none is left.
      bool useNextTarget();
      bool sendTo(const Tuple& target);

      std::unique_ptr<DnsResult> mDns;
      bool mAwaitingDns = false;
      bool mFilledSentHost = false;
      bool mFilledSentPort = false;

      // The keys under which the controller finds the transaction; its
      // tables view these bytes, so they stay put while it is entered.
      Data mKey;
      Data mResponseKey; // server transactions without the RFC 3261 branch
      Data mMergeKey;    // server transactions of requests without To tag
      std::list<Data> mOldKeys; // client: keys of earlier attempts (CANCEL finds them)

      using TimerId = GenericTimerQueue<TransactionTimer>::Id;
      TimerId mTimer[2] = {0, 0};
      bool mCountedAsPending = false;
      friend class TransactionController;
};

const char* stateName(TransactionState::State state);

} // namespace resip
