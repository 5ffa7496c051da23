#include "resip/stack/TransactionUser.hxx"

#include "resip/rutil/Timer.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionUserMessage.hxx"

#include <algorithm>

namespace resip
{

TransactionUser::TransactionUser() : mClock(&Timer::getTimeMs)
{
   setAdmission(Admission{});
}

TransactionUser::~TransactionUser() = default;

namespace
{
// New requests (and a CANCEL, which must not overtake its INVITE) wait in
// line; whatever belongs to work already taken on (responses, in-dialog
// requests, ACKs, timers, commands) goes ahead of them, so calls taken on
// complete however long the line of new ones.
bool takenOn(const Message& msg)
{
   const auto* sip = dynamic_cast<const SipMessage*>(&msg);
   if (!sip) return dynamic_cast<const TransactionUserMessage*>(&msg) == nullptr;
   if (!sip->isRequest()) return true;
   switch (sip->method())
   {
      case ACK: return true;
      case CANCEL: return false;
      default: break;
   }
   try
   {
      return sip->exists(h_To) && sip->header(h_To).exists(p_tag);
   }
   catch (const ParseException&)
   {
      return false;
   }
}
} // namespace

void TransactionUser::post(std::unique_ptr<Message> msg)
{
   const bool urgent = msg && takenOn(*msg);
   const std::size_t queued = mFifo.add(std::move(msg), mClock(), urgent);
   const std::size_t maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   if (maxQueued != 0 && queued * 2 >= maxQueued) mPressed.store(true, std::memory_order_relaxed);
}

bool TransactionUser::isForMe(const SipMessage&) const
{
   return true;
}

void TransactionUser::setAdmission(const Admission& admission)
{
   mMaxQueued.store(admission.maxQueued, std::memory_order_relaxed);
   mMaxQueueDelayMs.store(admission.maxQueueDelayMs, std::memory_order_relaxed);
   mRetryAfterSeconds.store(admission.retryAfterSeconds, std::memory_order_relaxed);
   mStaleInviteMs.store(admission.staleInviteMs, std::memory_order_relaxed);
   mRule.store(admission.rule, std::memory_order_relaxed);
}

TransactionUser::Admission TransactionUser::admission() const
{
   Admission a;
   a.maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   a.maxQueueDelayMs = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   a.retryAfterSeconds = mRetryAfterSeconds.load(std::memory_order_relaxed);
   a.staleInviteMs = mStaleInviteMs.load(std::memory_order_relaxed);
   a.rule = mRule.load(std::memory_order_relaxed);
   return a;
}

TransactionUser::Refusal TransactionUser::boundFor(const QueueState& queue, std::uint64_t waitedMs) const
{
   const std::size_t maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   if (maxQueued != 0 && queue.size >= maxQueued) return Refusal::QueueDepth;
   const std::uint64_t maxDelay = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   if (maxDelay == 0) return Refusal::None;
   if (mRule.load(std::memory_order_relaxed) == Admission::Rule::BoundsOnly)
   {
      if (waitedMs > maxDelay) return Refusal::SocketWait;
      return queue.oldestAgeMs > maxDelay ? Refusal::QueueDelay : Refusal::None;
   }
   const std::uint64_t delay = waitedMs + queue.oldestAgeMs;
   if (delay <= maxDelay) return Refusal::None;
   return waitedMs * 2 > delay ? Refusal::SocketWait : Refusal::QueueDelay;
}

bool TransactionUser::pressed(const QueueState& queue, std::uint64_t waitedMs) const
{
   // A quarter of the delay bound is where a delay counts as standing.
   const std::size_t maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   const std::uint64_t maxDelay = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   return (maxQueued != 0 && queue.size * 2 >= maxQueued) ||
          (maxDelay != 0 && (waitedMs + queue.oldestAgeMs) * 4 > maxDelay);
}

bool TransactionUser::mayRefuse(std::uint64_t waitedMs) const
{
   if (mPressed.load(std::memory_order_relaxed)) return true;
   const std::uint64_t maxDelay = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   if (maxDelay != 0 && waitedMs * 4 > maxDelay) return true;
   const std::uint64_t stale = mStaleInviteMs.load(std::memory_order_relaxed);
   return stale != 0 && waitedMs > stale;
}

void TransactionUser::noteDelay(std::uint64_t now, std::uint64_t delayMs, std::uint64_t maxDelay)
{
   if (!mIntervalSeen)
   {
      mIntervalSeen = true;
      mIntervalStart = now;
      mIntervalLeastDelay = delayMs;
      return;
   }
   const std::uint64_t interval = Limits::TuShedIntervalMs;
   if (now < mIntervalStart + interval)
   {
      mIntervalLeastDelay = std::min(mIntervalLeastDelay, delayMs);
      return;
   }
   // The interval is over: its least delay says whether a backlog stood
   // through it (a burst leaves at least one request that waited little).
   // It rises step by step and halves once the delay is gone: refusing on
   // after the load has passed costs more than a short swing.
   // A backlog that shrinks is already served faster than it grows: the
   // share holds, or it overshoots while the backlog drains.
   const std::uint64_t target = maxDelay / 4;
   std::uint64_t calm = (now - mIntervalStart) / interval - 1; // intervals without a new request
   const bool draining = calm == 0 && mIntervalLeastDelay < mPreviousLeastDelay;
   if (mIntervalLeastDelay > target && !draining) mShedShare = std::min(1.0, mShedShare + Limits::TuShedShareRise);
   else if (mIntervalLeastDelay <= target / 2) ++calm;
   mPreviousLeastDelay = calm == 0 ? mIntervalLeastDelay : 0;
   for (; calm > 0 && mShedShare > 0; --calm) mShedShare = mShedShare / 2 < Limits::TuShedShareRise / 4 ? 0 : mShedShare / 2;
   if (mShedShare == 0) mShedOwed = 0;
   mIntervalStart = now;
   mIntervalLeastDelay = delayMs;
}

TransactionUser::Refusal TransactionUser::refusalFor(std::uint64_t waitedMs)
{
   const QueueState queue = queueState();
   Refusal why = boundFor(queue, waitedMs);
   const std::uint64_t maxDelay = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   if (maxDelay != 0 && mRule.load(std::memory_order_relaxed) == Admission::Rule::Shed)
   {
      noteDelay(mClock(), waitedMs + queue.oldestAgeMs, maxDelay);
      if (why == Refusal::None)
      {
         // Spread evenly: every request owes the share, a whole one is refused.
         mShedOwed += mShedShare;
         if (mShedOwed >= 1)
         {
            mShedOwed -= 1;
            why = Refusal::Shed;
         }
      }
   }
   mPressed.store(why != Refusal::None || mShedShare > 0 || pressed(queue, waitedMs), std::memory_order_relaxed);
   return why;
}

void TransactionUser::noteRefused(Refusal why)
{
   mRefused.fetch_add(1, std::memory_order_relaxed);
   mRefusedFor[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t TransactionUser::refusedFor(Refusal why) const
{
   return mRefusedFor[static_cast<std::size_t>(why)].load(std::memory_order_relaxed);
}

TransactionUser::QueueState TransactionUser::queueState() const
{
   const auto backlog = mFifo.backlog();
   if (backlog.size == 0) return {};
   const std::uint64_t now = mClock();
   return {backlog.size, now > backlog.oldestStamp ? now - backlog.oldestStamp : 0};
}

} // namespace resip
