#include "resip/stack/ServerInviteTransaction.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransportSelector.hxx"

#include <algorithm>

namespace resip
{

ServerInviteTransaction::ServerInviteTransaction(TransactionController& controller, TransactionUser* tu)
   : TransactionState(controller, ServerInvite, tu)
{
}

void ServerInviteTransaction::start(std::unique_ptr<SipMessage> request)
{
   mPeer = TransportSelector::responseDestination(*request);
   mReliable = isReliable(mPeer.getType());
   mTrying = MessageFactory::makeResponse(*request, 100);
   if (!sendResponse(*mTrying))
   {
      terminate();
      return;
   }
   startTimer(TimeoutSlot, TransactionTimer::TimerUnanswered, timers().timerC);
   // Comes last because it gives the request away; the destination and the 100 are both read from
   // it first.
   deliver(std::move(request));
}

void ServerInviteTransaction::onRequestRetransmission()
{
   // Proceeding: the last provisional again; Completed: the final again.
   // Confirmed and Accepted absorb it.
   if (mState == Proceeding || mState == Completed) retransmitLast();
}

void ServerInviteTransaction::onAck(std::unique_ptr<SipMessage> ack)
{
   if (mState == Accepted)
   {
      // The state stays Accepted, so further ACKs reach the TU as well until Timer L ends the
      // transaction.
      deliver(std::move(ack));
      return;
   }
   if (mState != Completed) return;
   stopTimers();
   setState(Confirmed);
   if (reliable()) terminate();
   else startTimer(TimeoutSlot, TransactionTimer::TimerI, timers().t4);
}

void ServerInviteTransaction::onTuResponse(SipMessage& response)
{
   const int code = response.header(h_StatusLine).statusCode();
   if (mState == Accepted && code >= 200 && code < 300)
   {
      sendResponse(response);
      return;
   }
   if (mState != Proceeding)
   {
      StackLog(LogLevel::Detail, "response after the final one dropped: " << response.brief());
      return;
   }
   if (!sendResponse(response))
   {
      terminate();
      return;
   }
   if (!mTuResponded)
   {
      // The TU has taken the INVITE up; how long it rings is its own matter.
      mTuResponded = true;
      // Timer C has to go before the final-response branches below, which reuse TimeoutSlot for
      // Timer L or H.
      stopTimer(TimeoutSlot);
      mTrying.reset();
   }
   if (code < 200) return;
   if (code < 300)
   {
      setState(Accepted);
      startTimer(TimeoutSlot, TransactionTimer::TimerL, timers().timeout());
      return;
   }
   const NameAddr& to = response.header(h_To);
   if (to.exists(p_tag)) mFinalToTag = to.param(p_tag);
   setState(Completed);
   if (!reliable())
   {
      mInterval = timers().t1;
      startTimer(RetransmitSlot, TransactionTimer::TimerG, mInterval);
   }
   startTimer(TimeoutSlot, TransactionTimer::TimerH, timers().timeout());
}

void ServerInviteTransaction::onTimer(TransactionTimer::Type type)
{
   switch (type)
   {
      case TransactionTimer::TimerG:
         if (mState != Completed) return;
         retransmitLast();
         // With T1 at 500 ms and T2 at 4 s the waits are 500, 1000, 2000 and 4000 ms, then 4000
         // each time.
         mInterval = std::min(2 * mInterval, timers().t2);
         startTimer(RetransmitSlot, TransactionTimer::TimerG, mInterval);
         return;
      case TransactionTimer::TimerH:
         if (mState != Completed) return;
         StackLog(LogLevel::Info, "no ACK for the final response to INVITE, transaction ended");
         terminate();
         return;
      case TransactionTimer::TimerI:
      case TransactionTimer::TimerL: terminate(); return;
      case TransactionTimer::TimerUnanswered:
      {
         if (mState != Proceeding || mTuResponded || !mTrying) return;
         StackLog(LogLevel::Warning, "no answer from the TU within Timer C, INVITE answered 408");
         // Moved into a local because onTuResponse resets mTrying and still reads the response
         // afterwards. The 408 then takes the normal final path into Completed.
         std::unique_ptr<SipMessage> timeout = std::move(mTrying);
         timeout->header(h_StatusLine) = StatusLine(408, "Request Timeout");
         timeout->header(h_To).param(p_tag) = MessageFactory::computeTag();
         onTuResponse(*timeout);
         return;
      }
      default: return;
   }
}

void ServerInviteTransaction::onTransportFailure(TransportFailure::Reason)
{
   terminate();
}

} // namespace resip
