#include "resip/stack/TransactionState.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionController.hxx"

namespace resip
{

const char* timerName(TransactionTimer::Type type)
{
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
   if (!isClient()) mController.notePending(*this, awaitsAnswer());
}

void TransactionState::startTimer(Slot slot, TransactionTimer::Type type, std::uint64_t ms)
{
   stopTimer(slot);
   mTimer[slot] = mController.addTimer(mSerial, type, ms);
}

void TransactionState::stopTimer(Slot slot)
{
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
   std::optional<Tuple> target = fixedTarget;
   if (!target && mRequest->hasDestination()) target = mRequest->getDestination();
   if (!target) target = TransportSelector::numericTarget(*mRequest);
   if (!target)
   {
      // Host names need RFC 3263 resolution (DnsResult), which plugs in
      // here; until then only numeric targets are reachable.
      StackLog(3, "no numeric target for " << mRequest->brief());
      failToTu(503);
      terminate();
      return false;
   }
   mPeer = *target;
   mReliable = isReliable(mPeer.getType());
   if (!mController.transportSelector().transmit(*mRequest, mPeer, mLastSent, mSerial))
   {
      failToTu(503);
      terminate();
      return false;
   }
   return true;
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
   Tuple target = mPeer;
   return mController.transportSelector().transmit(response, target, mLastSent, mSerial) != nullptr;
}

} // namespace resip
