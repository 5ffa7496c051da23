/*
 * Drives one outgoing request other than INVITE, from Trying through Proceeding to Completed.
 * Responses, timers and transport failures act only in the states that still expect them, and
 * failover() is tried before a 503, a timeout or a transport failure reaches the TU. After the
 * final response the transaction ends at once on a reliable transport and lingers for Timer K on
 * others.
 */
#include "resip/stack/ClientNonInviteTransaction.hxx"

#include "resip/stack/SipMessage.hxx"

#include <algorithm>

namespace resip
{

ClientNonInviteTransaction::ClientNonInviteTransaction(TransactionController& controller, TransactionUser* tu)
   : TransactionState(controller, ClientNonInvite, tu)
{
}

void ClientNonInviteTransaction::start(std::unique_ptr<SipMessage> request, const std::optional<Tuple>& fixedTarget)
{
   mRequest = std::move(request);
   sendFirstRequest(fixedTarget);
}

void ClientNonInviteTransaction::armTimers()
{
   if (!reliable())
   {
      mInterval = timers().t1;
      startTimer(RetransmitSlot, TransactionTimer::TimerE, mInterval);
   }
   startTimer(TimeoutSlot, TransactionTimer::TimerF, timers().timeout());
}

void ClientNonInviteTransaction::onResponse(std::unique_ptr<SipMessage> response)
{
   if (mState != Trying && mState != Proceeding) return; // retransmission, absorbed
   const int code = response->header(h_StatusLine).statusCode();
   if (code == 503 && failover()) return;
   if (code < 200)
   {
      // Timers E and F are not stopped by a provisional, unlike for an INVITE, so a target that
      // then falls silent still leads to a 408.
      setState(Proceeding);
      deliver(std::move(response));
      return;
   }
   stopTimers();
   setState(Completed);
   deliver(std::move(response));
   if (reliable()) terminate();
   else startTimer(RetransmitSlot, TransactionTimer::TimerK, timers().t4);
}

void ClientNonInviteTransaction::onTimer(TransactionTimer::Type type)
{
   switch (type)
   {
      case TransactionTimer::TimerE:
         if (mState != Trying && mState != Proceeding) return;
         retransmitLast();
         // In Trying the wait doubles up to t2, in Proceeding it is t2 at once. With t1 = 500 and
         // t2 = 4000 the waits in Trying are 500, 1000, 2000, 4000, 4000.
         mInterval = mState == Trying ? std::min(2 * mInterval, timers().t2) : timers().t2;
         startTimer(RetransmitSlot, TransactionTimer::TimerE, mInterval);
         return;
      case TransactionTimer::TimerF:
         if (mState != Trying && mState != Proceeding) return;
         if (failover()) return;
         failToTu(408);
         terminate();
         return;
      case TransactionTimer::TimerK: terminate(); return;
      default: return;
   }
}

void ClientNonInviteTransaction::onTransportFailure(TransportFailure::Reason)
{
   if ((mState == Trying || mState == Proceeding) && failover()) return;
   if (mState == Trying || mState == Proceeding) failToTu(503);
   terminate();
}

} // namespace resip
