/*
 * Shared machinery for client and server transactions: pooled allocation, state changes, two timer
 * slots, target selection and failover. A client request goes from sendFirstRequest to sendTo,
 * directly when its target is known, otherwise through useNextTarget, which walks the DNS results
 * and may pause until handle resumes it. The controller supplies the timers, the transport
 * selector and delivery to the TU, and knows the transaction by its serial. What sendTo or
 * sendResponse transmits is kept in mLastSent, which retransmitLast sends again.
 */
#include "resip/stack/TransactionState.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/BlockPool.hxx"
#include "resip/stack/DnsResult.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionController.hxx"

#include <array>
#include <utility>

namespace resip
{

namespace
{
// Size classes of the transaction pools; larger ones use the heap.
constexpr std::size_t PoolStep = 64;
// Sixteen classes of 64 bytes, so the largest pooled object has 1024 bytes.
constexpr std::size_t PoolClasses = 16;

template <std::size_t... I>
constexpr auto poolTakers(std::index_sequence<I...>)
{
   return std::array<void* (*)(), sizeof...(I)>{&BlockPool<(I + 1) * PoolStep>::take...};
}
template <std::size_t... I>
constexpr auto poolGivers(std::index_sequence<I...>)
{
   return std::array<void (*)(void*) noexcept, sizeof...(I)>{&BlockPool<(I + 1) * PoolStep>::give...};
}
constexpr auto PoolTake = poolTakers(std::make_index_sequence<PoolClasses>{});
constexpr auto PoolGive = poolGivers(std::make_index_sequence<PoolClasses>{});
} // namespace

void* TransactionState::operator new(std::size_t size)
{
   // Rounds up to a class: 65 bytes give (65 + 63) / 64 = 2, a 128-byte block, while 1025 give 17
   // and go to the heap.
   const std::size_t c = (size + PoolStep - 1) / PoolStep;
   if (c == 0 || c > PoolClasses) return ::operator new(size);
   return PoolTake[c - 1]();
}

void TransactionState::operator delete(void* p, std::size_t size) noexcept
{
   // Must stay the same arithmetic as in operator new, or a block would return to a pool of
   // another size.
   const std::size_t c = (size + PoolStep - 1) / PoolStep;
   if (c == 0 || c > PoolClasses) ::operator delete(p);
   else PoolGive[c - 1](p);
}

const char* timerName(TransactionTimer::Type type)
{
   // Indexed by the enum value without a bounds check, so a new timer type needs its name at the
   // same position.
   static const char* const names[] = {"A", "B", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "unanswered"};
   return names[type];
}

const char* stateName(TransactionState::State state)
{
   static const char* const names[] = {"Calling", "Trying", "Proceeding", "Completed", "Confirmed", "Accepted",
                                       "Terminated"};
   return names[state];
}

TransactionState::TransactionState(TransactionController& controller, Kind kind, TransactionUser* tu)
   : mController(controller), mSerial(controller.nextSerial()), mKind(kind),
     mState(kind == ClientInvite ? Calling : (kind == ServerInvite ? Proceeding : Trying)), mTu(tu)
{
}

TransactionState::~TransactionState()
{
   stopTimers();
}

bool TransactionState::awaitsAnswer() const
{
   if (mKind == ServerInvite) return mState == Proceeding;
   if (mKind == ServerNonInvite) return mState == Trying || mState == Proceeding;
   return false;
}

void TransactionState::setState(State state)
{
   mState = state;
   // Runs on every state change, so a step from Trying to Proceeding reports true twice.
   if (!isClient()) mController.notePending(*this, awaitsAnswer());
}

void TransactionState::startTimer(Slot slot, TransactionTimer::Type type, std::uint64_t ms)
{
   stopTimer(slot);
   mTimer[slot] = mController.addTimer(mSerial, type, ms);
}

void TransactionState::stopTimer(Slot slot)
{
   // Id 0 means that the slot is empty.
   if (mTimer[slot] == 0) return;
   mController.cancelTimer(mTimer[slot]);
   mTimer[slot] = 0;
}

void TransactionState::stopTimers()
{
   stopTimer(RetransmitSlot);
   stopTimer(TimeoutSlot);
}

void TransactionState::terminate()
{
   // A second call does nothing, so the controller is told once.
   if (mState == Terminated) return;
   stopTimers();
   setState(Terminated);
   mController.terminated(*this);
}

const TimerValues& TransactionState::timers() const
{
   return mController.timers();
}

void TransactionState::deliver(std::unique_ptr<Message> msg)
{
   mController.deliver(mTu, std::move(msg));
}

bool TransactionState::sendFirstRequest(const std::optional<Tuple>& fixedTarget)
{
   // An explicit target wins, then the message's own destination, then a numeric address; DNS
   // comes last.
   std::optional<Tuple> target = fixedTarget;
   if (!target && mRequest->hasDestination()) target = mRequest->getDestination();
   if (!target) target = TransportSelector::numericTarget(*mRequest);
   if (target)
   {
      if (sendTo(*target)) return true;
      failToTu(503);
      terminate();
      return false;
   }
   TransportSelector& selector = mController.transportSelector();
   mDns = selector.createDnsResult(this, *mRequest);
   if (!mDns)
   {
      StackLog(LogLevel::Warning, "no resolver for " << mRequest->brief());
      failToTu(503);
      terminate();
      return false;
   }
   // Answers arriving during this call are ignored by handle, as mAwaitingDns is not set yet;
   // useNextTarget picks them up.
   TransportSelector::dnsResolve(*mDns, *mRequest);
   return useNextTarget();
}

bool TransactionState::useNextTarget()
{
   for (;;)
   {
      switch (mDns->available())
      {
         // True here means still alive, not sent: the request waits for handle.
         case DnsResult::Pending: mAwaitingDns = true; return true;
         case DnsResult::Finished:
            StackLog(LogLevel::Warning, "no target left for " << mRequest->brief() << ", " << *mDns);
            failToTu(503);
            terminate();
            return false;
         case DnsResult::Available: break;
      }
      const Tuple target = mDns->next();
      StackLog(LogLevel::Detail, "trying " << target << " for " << mRequest->brief());
      if (sendTo(target)) return true;
   }
}

bool TransactionState::sendTo(const Tuple& target)
{
   if (mRequest->exists(h_Vias) && !mRequest->header(h_Vias).empty())
   {
      // What the selector filled in for an earlier target is filled afresh:
      // another target may be reached from another address or transport.
      Via& via = mRequest->header(h_Vias).front();
      // A host or port the TU set itself leaves its flag false and survives every target.
      if (mFilledSentHost) via.setSentHost(Data::Empty);
      if (mFilledSentPort) via.setSentPort(0);
      mFilledSentHost = via.sentHost().empty();
      mFilledSentPort = via.sentPort() == 0;
   }
   mPeer = target;
   mReliable = isReliable(mPeer.getType());
   // Timers start only after a successful transmit, so a failed target leaves none running.
   if (!mController.transportSelector().transmit(*mRequest, mPeer, mLastSent, mSerial)) return false;
   armTimers();
   return true;
}

void TransactionState::handle(DnsResult*)
{
   // Drops callbacks that come when nothing waits or after termination.
   if (!mAwaitingDns || isTerminated()) return;
   mAwaitingDns = false;
   useNextTarget();
}

// False for requests sent to a fixed or numeric target, which have no DNS result. A pending lookup
// counts as true.
bool TransactionState::canFailover() const
{
   return mDns && !mAwaitingDns && mDns->available() != DnsResult::Finished;
}

bool TransactionState::failover()
{
   if (!canFailover()) return false;
   stopTimers();
   setState(mKind == ClientInvite ? Calling : Trying);
   // Each target is a new client transaction towards the TU's one request.
   Via& via = mRequest->header(h_Vias).front();
   // The new branch must be in place before rekey, which files the transaction under it.
   via.param(p_branch) = MessageFactory::computeBranch();
   mController.rekey(*this);
   useNextTarget();
   // True even when no target was left; the TU then already has its 503, so the caller must not
   // report another failure.
   return true;
}

bool TransactionState::isStale(const SipMessage& response) const
{
   const Via& ours = mRequest->header(h_Vias).front();
   const Via& theirs = response.header(h_Vias).front();
   // A response without a branch is not taken as stale.
   return theirs.exists(p_branch) && theirs.param(p_branch) != ours.param(p_branch);
}

void TransactionState::retransmitLast()
{
   mController.transportSelector().retransmit(mPeer, mLastSent, mSerial);
}

void TransactionState::failToTu(int code)
{
   std::unique_ptr<SipMessage> response = MessageFactory::makeResponse(*mRequest, code);
   response->setFromWire(false);
   deliver(std::move(response));
}

bool TransactionState::sendResponse(SipMessage& response)
{
   // Transmit gets a copy, so mPeer stays as it was.
   Tuple target = mPeer;
   return mController.transportSelector().transmit(response, target, mLastSent, mSerial) != nullptr;
}

} // namespace resip
