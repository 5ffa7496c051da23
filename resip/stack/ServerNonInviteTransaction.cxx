/*
 * Carries one request other than INVITE from arrival to its final response. start arms the
 * unanswered timer and may hand the request to the TU; onTuResponse sends what comes back and
 * moves to Proceeding or Completed. Both timers use TimeoutSlot, first the wait for an answer and
 * then Timer J.
 */
#include "resip/stack/ServerNonInviteTransaction.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransportSelector.hxx"

namespace resip
{

ServerNonInviteTransaction::ServerNonInviteTransaction(TransactionController& controller, TransactionUser* tu)
   : TransactionState(controller, ServerNonInvite, tu)
{
}

void ServerNonInviteTransaction::start(std::unique_ptr<SipMessage> request, bool toTu)
{
   mPeer = TransportSelector::responseDestination(*request);
   mReliable = isReliable(mPeer.getType());
   // Armed whether or not the TU gets the request, so an answer made by the stack has the same
   // limit.
   startTimer(TimeoutSlot, TransactionTimer::TimerUnanswered, timers().timeout());
   if (toTu) deliver(std::move(request));
}

void ServerNonInviteTransaction::onRequestRetransmission()
{
   if (mState == Proceeding || mState == Completed) retransmitLast();
}

void ServerNonInviteTransaction::onTuResponse(SipMessage& response)
{
   if (mState != Trying && mState != Proceeding)
   {
      StackLog(LogLevel::Detail, "response after the final one dropped: " << response.brief());
      return;
   }
   const int code = response.header(h_StatusLine).statusCode();
   if (!sendResponse(response))
   {
      terminate();
      return;
   }
   if (code < 200)
   {
      // A provisional response leaves the unanswered timer running; it neither stops nor extends
      // the wait for a final one.
      setState(Proceeding);
      return;
   }
   // Frees TimeoutSlot of the unanswered timer before Timer J takes it.
   stopTimers();
   setState(Completed);
   if (reliable()) terminate();
   else startTimer(TimeoutSlot, TransactionTimer::TimerJ, timers().timeout());
}

void ServerNonInviteTransaction::onTimer(TransactionTimer::Type type)
{
   switch (type)
   {
      case TransactionTimer::TimerJ: terminate(); return;
      case TransactionTimer::TimerUnanswered:
         if (!awaitsAnswer()) return;
         StackLog(LogLevel::Info, "no answer from the TU within 64*T1, transaction dropped");
         terminate();
         return;
      default: return;
   }
}

void ServerNonInviteTransaction::onTransportFailure(TransportFailure::Reason)
{
   terminate();
}

} // namespace resip
