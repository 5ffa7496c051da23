#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/TransactionTimer.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <cstdint>
#include <memory>
#include <optional>

namespace resip
{

class Message;
class SipMessage;
class TransactionController;
class TransactionUser;

// One RFC 3261 17 transaction (with the RFC 6026 Accepted state). The four
// kinds are subclasses; the controller creates them, routes messages and
// timers to them and deletes them once they terminate. Stack thread only.
class TransactionState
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

      virtual ~TransactionState();
      TransactionState(const TransactionState&) = delete;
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

      // Client side: picks the target (fixed, the request's destination, or
      // the numeric next hop) and sends the request, keeping its bytes.
      // On failure the TU gets a 503 and the transaction terminates.
      bool sendFirstRequest(const std::optional<Tuple>& fixedTarget);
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
      // The keys under which the controller finds the transaction.
      Data mKey;
      Data mResponseKey; // server transactions without the RFC 3261 branch
      Data mMergeKey;    // server transactions of requests without To tag

      using TimerId = GenericTimerQueue<TransactionTimer>::Id;
      TimerId mTimer[2] = {0, 0};
      bool mCountedAsPending = false;
      friend class TransactionController;
};

const char* stateName(TransactionState::State state);

} // namespace resip
