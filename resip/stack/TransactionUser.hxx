#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/Message.hxx"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace resip
{

class SipMessage;

// A consumer of the stack's messages (the dialog-usage manager). The stack
// thread posts requests, responses, connection messages and due delayed
// messages into its queue; the TU's own thread takes them out.
//
// Admission: the stack refuses new requests outside dialogs for this TU with
// 503 and Retry-After before it makes any transaction for them when they
// would wait too long. By default (Rule::BoundsOnly) the time a request sat
// in the socket before the stack read it and the age of the message first in
// the TU's queue are each held against the delay bound, and so is the queue's
// length against its bound; nothing is refused below them. Rule::Shed holds
// their sum against the bound and, below it, refuses a share of new requests
// while a delay stands (the least one seen over an interval stays above a
// quarter of the bound): a share that grows while the delay stands, holds
// while it shrinks, and halves once it is gone. Measured under overload the
// plainer rule served more in most runs from 1.5 times the peak up and never
// refused at half of it, where shedding sometimes did. A new INVITE older
// than its sender's patience is dropped unanswered. Work already taken on
// (in-dialog requests, ACK, CANCEL, responses, timers) always gets through,
// and all of it but CANCEL is queued ahead of the new requests waiting.
class TransactionUser
{
   public:
      using Clock = std::function<std::uint64_t()>;

      struct Admission
      {
            // Queued messages beyond which new requests are refused; 0: no bound.
            std::size_t maxQueued = Limits::MaxTuQueuedMessages;
            // How long the message first in line may have waited, in ms;
            // 0: no bound.
            std::uint64_t maxQueueDelayMs = Limits::MaxTuQueueDelayMs;
            // Seconds sent in the Retry-After of the refusal.
            std::uint32_t retryAfterSeconds = Limits::OverloadRetryAfterSeconds;
            // A new INVITE that arrived this long ago (ms) is dropped
            // unanswered; 0: never.
            std::uint64_t staleInviteMs = Limits::StaleInviteMs;
            // BoundsOnly: each part of the delay against the bound, nothing
            // refused below it. Shed: their sum, and a share refused while a
            // delay stands (see above).
            enum class Rule : std::uint8_t
            {
               Shed,
               BoundsOnly
            };
            Rule rule = Rule::BoundsOnly;
      };

      virtual ~TransactionUser();
      TransactionUser(const TransactionUser&) = delete;
      TransactionUser& operator=(const TransactionUser&) = delete;

      // Any thread. The queue owns the message from here on; new requests
      // (and CANCELs) queue behind everything else.
      void post(std::unique_ptr<Message> msg);
      bool messageAvailable() const { return mFifo.messageAvailable(); }

      virtual const Data& name() const = 0;
      // Stack thread: whether a request that starts no known transaction
      // (a new request, an ACK to a 2xx) goes to this TU. The first
      // registered TU that says yes takes it.
      virtual bool isForMe(const SipMessage& request) const;

      // Any thread; takes effect with the next request.
      void setAdmission(const Admission& admission);
      Admission admission() const;
      // Why a new request is refused; None: it is taken.
      enum class Refusal : std::uint8_t
      {
         None,
         SocketWait, // it waited too long before the stack read it
         QueueDepth, // too many messages queued
         QueueDelay, // the queue's delay is too long
         Repeat,     // a copy of a request refused before
         Shed        // in the share refused while a delay stands
      };
      // Stack thread: the verdict on a new request that has already waited
      // `waitedMs` since it reached our socket; each call counts toward the
      // share refused.
      Refusal refusalFor(std::uint64_t waitedMs = 0);
      // Whether the queue has room for such a request now (the bounds only).
      bool admitsNewRequest(std::uint64_t waitedMs = 0) const { return boundFor(queueState(), waitedMs) == Refusal::None; }
      // Any thread, cheap: whether a new request that waited `waitedMs` in
      // the socket could be refused now. False while the last verdict found
      // no delay standing, nothing shed and the queue under half its bound,
      // so the stack need not judge received bytes before the parse.
      bool mayRefuse(std::uint64_t waitedMs) const;
      // Share of new requests refused now, 0 to 1 (stack thread).
      double shedShare() const { return mShedShare; }
      // Stack thread: a new request for this TU was refused.
      void noteRefused(Refusal why = Refusal::QueueDepth);
      // New requests refused so far for overload (retransmissions of a
      // refused request count again).
      std::uint64_t refusedRequests() const { return mRefused.load(std::memory_order_relaxed); }
      // ... of them, those refused for `why`.
      std::uint64_t refusedFor(Refusal why) const;
      // Any thread: messages queued now, and how long (ms) the one first in
      // line has waited.
      struct QueueState
      {
            std::size_t size = 0;
            std::uint64_t oldestAgeMs = 0;
      };
      QueueState queueState() const;
      // Monotonic milliseconds that stamp queued messages; tests set a fake
      // one before the TU is used.
      void setClock(Clock clock) { mClock = std::move(clock); }

   protected:
      TransactionUser();

      Fifo<Message> mFifo;

   private:
      Refusal boundFor(const QueueState& queue, std::uint64_t waitedMs) const;
      bool pressed(const QueueState& queue, std::uint64_t waitedMs) const;
      void noteDelay(std::uint64_t now, std::uint64_t delayMs, std::uint64_t maxDelay);

      Clock mClock;
      std::atomic<std::size_t> mMaxQueued;
      std::atomic<std::uint64_t> mMaxQueueDelayMs;
      std::atomic<std::uint32_t> mRetryAfterSeconds;
      std::atomic<std::uint64_t> mStaleInviteMs;
      std::atomic<Admission::Rule> mRule{Admission::Rule::BoundsOnly};
      std::atomic<std::uint64_t> mRefused{0};
      std::atomic<std::uint64_t> mRefusedFor[6] = {};
      // Set by the last verdict (and by a queue past half its bound): a
      // refusal may come, so new requests are worth judging early.
      std::atomic<bool> mPressed{false};
      // Stack thread: the delay seen over the current interval, the share
      // refused and how much of a refusal is owed.
      std::uint64_t mIntervalStart = 0;
      std::uint64_t mIntervalLeastDelay = 0;
      std::uint64_t mPreviousLeastDelay = 0; // of the interval before
      bool mIntervalSeen = false;
      double mShedShare = 0;
      double mShedOwed = 0;
};

} // namespace resip
