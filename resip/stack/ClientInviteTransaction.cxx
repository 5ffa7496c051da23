/*
 * Drives one outgoing INVITE by its state: responses, timers, transport failures and a CANCEL are
 * each handled according to mState. Until a final response is accepted, failover() may move the
 * request to another target; otherwise the TU gets the response or a generated 408 or 503.
 * terminate() ends the transaction, at once or after a timer that leaves room for late
 * retransmissions.
 */
#include "resip/stack/ClientInviteTransaction.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionController.hxx"

namespace resip
{

ClientInviteTransaction::ClientInviteTransaction(TransactionController& controller, TransactionUser* tu)
   : TransactionState(controller, ClientInvite, tu)
{
}

void ClientInviteTransaction::start(std::unique_ptr<SipMessage> request)
{
   mRequest = std::move(request);
   sendFirstRequest(std::nullopt);
}

// Timer A is armed only on unreliable transports, Timer B on both kinds. With t1 = 500 the
// retransmission waits are 500, 1000, 2000 and so on, as onTimer() doubles mInterval.
void ClientInviteTransaction::armTimers()
{
   if (!reliable())
   {
      mInterval = timers().t1;
      startTimer(RetransmitSlot, TransactionTimer::TimerA, mInterval);
   }
   startTimer(TimeoutSlot, TransactionTimer::TimerB, timers().timeout());
}

void ClientInviteTransaction::onResponse(std::unique_ptr<SipMessage> response)
{
   const int code = response->header(h_StatusLine).statusCode();
   switch (mState)
   {
      case Calling:
      case Proceeding:
         break;
      case Completed:
         // A retransmitted final response: ACK it again, tell nobody.
         if (code >= 300) retransmitLast();
         return;
      case Accepted:
         if (code >= 200 && code < 300) deliver(std::move(response));
         return;
      default: return;
   }

   if (code < 200)
   {
      // Ends Timers A and B: once a provisional came, the INVITE is neither repeated nor timed out
      // here.
      stopTimers();
      setState(Proceeding);
      deliver(std::move(response));
      // Runs after the change to Proceeding; moving the CANCEL out means a further provisional
      // does not send it again.
      if (mHeldCancel) mController.startCancel(*this, std::move(mHeldCancel));
      return;
   }
   if (code == 503 && canFailover())
   {
      // This target refuses: ACK its 503, then the next target.
      std::unique_ptr<SipMessage> ack = MessageFactory::makeFailureAck(*mRequest, *response);
      Tuple target = mPeer;
      // A local buffer for this ACK, so that mLastSent keeps the INVITE while the outcome of
      // failover() is open.
      Data bytes;
      mController.transportSelector().transmit(*ack, target, bytes, mSerial);
      if (failover()) return;
   }
   stopTimers();
   mHeldCancel.reset();
   if (code < 300)
   {
      setState(Accepted);
      deliver(std::move(response));
      startTimer(TimeoutSlot, TransactionTimer::TimerM, timers().timeout());
      return;
   }
   std::unique_ptr<SipMessage> ack = MessageFactory::makeFailureAck(*mRequest, *response);
   setState(Completed);
   deliver(std::move(response));
   Tuple target = mPeer;
   // The ACK takes the place of the INVITE in mLastSent, so retransmitLast() repeats the ACK while
   // Completed.
   mController.transportSelector().transmit(*ack, target, mLastSent, mSerial);
   if (reliable()) terminate();
   else startTimer(TimeoutSlot, TransactionTimer::TimerD, timers().timerD);
}

void ClientInviteTransaction::onTimer(TransactionTimer::Type type)
{
   switch (type)
   {
      case TransactionTimer::TimerA:
         if (mState != Calling) return;
         retransmitLast();
         mInterval *= 2;
         startTimer(RetransmitSlot, TransactionTimer::TimerA, mInterval);
         return;
      case TransactionTimer::TimerB:
         if (mState != Calling) return;
         if (failover()) return;
         failToTu(408);
         terminate();
         return;
      case TransactionTimer::TimerD:
      case TransactionTimer::TimerM: terminate(); return;
      default: return;
   }
}

void ClientInviteTransaction::onTransportFailure(TransportFailure::Reason)
{
   if ((mState == Calling || mState == Proceeding) && failover()) return;
   // Failover was refused. In Completed and Accepted the TU already has its final response, so no
   // 503 follows it.
   if (mState == Calling || mState == Proceeding) failToTu(503);
   terminate();
}

void ClientInviteTransaction::cancel(std::unique_ptr<SipMessage> cancel)
{
   switch (mState)
   {
      case Calling:
         StackLog(LogLevel::Detail, "CANCEL held until a provisional response: " << cancel->brief());
         mHeldCancel = std::move(cancel);
         return;
      case Proceeding: mController.startCancel(*this, std::move(cancel)); return;
      default: StackLog(LogLevel::Detail, "CANCEL dropped, the INVITE is final: " << cancel->brief()); return;
   }
}

} // namespace resip
