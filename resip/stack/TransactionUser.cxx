#include "resip/stack/TransactionUser.hxx"

#include "resip/rutil/Timer.hxx"

namespace resip
{

TransactionUser::TransactionUser() : mClock(&Timer::getTimeMs)
{
   setAdmission(Admission{});
}

TransactionUser::~TransactionUser() = default;

void TransactionUser::post(std::unique_ptr<Message> msg)
{
   mFifo.add(std::move(msg), mClock());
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
}

TransactionUser::Admission TransactionUser::admission() const
{
   Admission a;
   a.maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   a.maxQueueDelayMs = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   a.retryAfterSeconds = mRetryAfterSeconds.load(std::memory_order_relaxed);
   a.staleInviteMs = mStaleInviteMs.load(std::memory_order_relaxed);
   return a;
}

TransactionUser::Refusal TransactionUser::refusalFor(std::uint64_t waitedMs) const
{
   const std::uint64_t maxDelay = mMaxQueueDelayMs.load(std::memory_order_relaxed);
   if (maxDelay != 0 && waitedMs > maxDelay) return Refusal::SocketWait;
   const auto backlog = mFifo.backlog();
   if (backlog.size == 0) return Refusal::None;
   const std::size_t maxQueued = mMaxQueued.load(std::memory_order_relaxed);
   if (maxQueued != 0 && backlog.size >= maxQueued) return Refusal::QueueDepth;
   if (maxDelay == 0) return Refusal::None;
   const std::uint64_t now = mClock();
   return now < backlog.oldestStamp || now - backlog.oldestStamp <= maxDelay ? Refusal::None : Refusal::QueueDelay;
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
