/*
 * Tracks which side owes an offer or an answer in one INVITE dialog, and classifies each message
 * body accordingly. onMessage is the single entry that changes state; it switches on the message
 * kind and leaves the common transitions to newOffer, complete and missing. At most one offer is
 * pending at a time, held as its side plus the message that carried it, because the carrier
 * decides which later message must bring the answer. An INVITE without a body is remembered
 * separately until an offer arrives for it.
 */
#include "resip/dum/OfferAnswerState.hxx"

#include <ostream>

namespace resip
{

OfferAnswerState::Result OfferAnswerState::onMessage(Side sender, Msg msg, bool hasBody)
{
   const Result nothing{};
   // A stray body is reported as Ignored, while the same message without one is simply Ok.
   const Result ignored{OfferAnswerType::None, hasBody ? Verdict::Ignored : Verdict::Ok};
   switch (msg)
   {
      case Msg::Invite:
      {
         // Checked before any field is written, so a refused INVITE does not disturb the exchange
         // in progress.
         if (!canOffer()) return crossing(sender);
         mInviteFrom = sender;
         mEarlyAnswer = false;
         if (!hasBody)
         {
            // From here canOffer is false although nothing is pending: the next offer has to come
            // from the other side.
            mOfferlessInviteFrom = sender;
            return nothing;
         }
         return newOffer(sender, Msg::Invite);
      }
      case Msg::Provisional:
         if (hasBody && mInviteFrom && sender == other(*mInviteFrom) && pendingFrom(*mInviteFrom, Msg::Invite))
         {
            // A copy of the answer; the 2xx (or a reliable 1xx) is the real one.
            mEarlyAnswer = true;
            // The offer stays pending, so a further 1xx with a body is again reported as an
            // answer, and the final one still completes the exchange.
            return Result{OfferAnswerType::Answer, Verdict::Ok};
         }
         return ignored;
      case Msg::ReliableProvisional:
         if (!hasBody) return nothing;
         // Example: a local INVITE with a body sets LocalOffer, and a remote reliable 1xx with a
         // body completes it. A 2xx that repeats the body then finds nothing pending and is
         // Ignored.
         if (mInviteFrom && sender == other(*mInviteFrom) && pendingFrom(*mInviteFrom, Msg::Invite)) return complete();
         if (mPending == Pending::None)
         {
            // The offer an INVITE without one waits for, or a new one
            // after an exchange finished in the early dialog.
            mOfferlessInviteFrom.reset();
            return newOffer(sender, Msg::ReliableProvisional);
         }
         // Another offer is still open, so this body can neither answer it nor start a new one.
         return Result{OfferAnswerType::None, sender == Side::Local ? Verdict::NotAllowed : Verdict::Ignored};
      case Msg::InviteSuccess:
      {
         if (!mInviteFrom || sender != other(*mInviteFrom)) return ignored;
         const Side inviter = *mInviteFrom;
         if (pendingFrom(inviter, Msg::Invite))
         {
            // The early copy counts as the answer only here, when the 2xx itself has no body.
            if (hasBody || mEarlyAnswer) return complete();
            return missing(Verdict::MissingAnswer);
         }
         if (mPending == Pending::None && mOfferlessInviteFrom == inviter)
         {
            // Cleared first, as the offer in this 2xx now takes its place: it becomes pending, and
            // the ACK must answer it.
            mOfferlessInviteFrom.reset();
            if (hasBody) return newOffer(sender, Msg::InviteSuccess);
            return missing(Verdict::MissingOffer);
         }
         return ignored;
      }
      case Msg::InviteFailure:
      {
         Result result;
         if (mPending != Pending::None && (mCarrier == Msg::Invite || mCarrier == Msg::ReliableProvisional))
         {
            // An offer from a reliable 1xx came from the side that now refuses the INVITE, so
            // ending it is not a rejection of that offer. An offer carried by PRACK or UPDATE does
            // not enter this branch and waits for its own response.
            result.verdict = mCarrier == Msg::Invite ? Verdict::OfferRejected : Verdict::Ok;
            mPending = Pending::None;
         }
         mOfferlessInviteFrom.reset();
         mInviteFrom.reset();
         mEarlyAnswer = false;
         return result;
      }
      case Msg::Ack:
         if (!mInviteFrom || sender != *mInviteFrom) return ignored;
         // The ACK closes the INVITE even if the answer is missing, so a later 2xx is no longer
         // matched to it.
         mInviteFrom.reset();
         if (pendingFrom(other(sender), Msg::InviteSuccess))
         {
            return hasBody ? complete() : missing(Verdict::MissingAnswer);
         }
         return ignored;
      case Msg::Prack:
         // RFC 3262 5: an offer in a reliable 1xx is answered in the PRACK.
         if (pendingFrom(other(sender), Msg::ReliableProvisional))
         {
            return hasBody ? complete() : missing(Verdict::MissingAnswer);
         }
         if (!hasBody) return nothing;
         // A PRACK that answers nothing may carry a new offer, under the same rule as UPDATE.
         if (!canOffer()) return crossing(sender);
         return newOffer(sender, Msg::Prack);
      case Msg::Update:
         if (!hasBody) return nothing;
         if (!canOffer()) return crossing(sender);
         return newOffer(sender, Msg::Update);
      case Msg::PrackSuccess:
      case Msg::UpdateSuccess:
      {
         const Msg carrier = msg == Msg::PrackSuccess ? Msg::Prack : Msg::Update;
         // The answer comes from the side opposite the offerer, and the carrier must match: a 2xx
         // to PRACK cannot complete an UPDATE's offer.
         if (pendingFrom(other(sender), carrier)) return hasBody ? complete() : missing(Verdict::MissingAnswer);
         return ignored;
      }
      case Msg::PrackFailure:
      case Msg::UpdateFailure:
      {
         const Msg carrier = msg == Msg::PrackFailure ? Msg::Prack : Msg::Update;
         if (mPending != Pending::None && mCarrier == carrier)
         {
            mPending = Pending::None;
            return Result{OfferAnswerType::None, Verdict::OfferRejected};
         }
         return nothing;
      }
   }
   return nothing;
}

OfferAnswerState::Result OfferAnswerState::newOffer(Side sender, Msg carrier)
{
   mPending = offerBy(sender);
   mCarrier = carrier;
   return Result{OfferAnswerType::Offer, Verdict::Ok};
}

OfferAnswerState::Result OfferAnswerState::crossing(Side sender) const
{
   if (sender == Side::Local) return Result{OfferAnswerType::None, Verdict::NotAllowed};
   // With our offer unanswered, or our INVITE still waiting for one, a peer's offer is Glare. If
   // the peer's own offer is pending, we owe the answer and the verdict is OfferPending.
   const bool weWait = mPending == Pending::LocalOffer ||
                       (mPending == Pending::None && mOfferlessInviteFrom == Side::Local);
   return Result{OfferAnswerType::None, weWait ? Verdict::Glare : Verdict::OfferPending};
}

OfferAnswerState::Result OfferAnswerState::complete()
{
   mPending = Pending::None;
   mNegotiated = true;
   mEarlyAnswer = false;
   mOfferlessInviteFrom.reset();
   return Result{OfferAnswerType::Answer, Verdict::Ok};
}

OfferAnswerState::Result OfferAnswerState::missing(Verdict verdict)
{
   // The exchange is dropped, but mNegotiated keeps its value, so an earlier completed exchange
   // still counts.
   mPending = Pending::None;
   mEarlyAnswer = false;
   mOfferlessInviteFrom.reset();
   return Result{OfferAnswerType::None, verdict};
}

bool OfferAnswerState::pendingFrom(Side side, Msg carrier) const
{
   return mPending == offerBy(side) && mCarrier == carrier;
}

std::ostream& operator<<(std::ostream& os, OfferAnswerState::Verdict verdict)
{
   // Indexed by the enum value, so the order must match Verdict: Ok is 0 and Ignored is 7.
   static const char* const names[] = {"Ok",           "Glare",         "OfferPending", "MissingAnswer",
                                       "MissingOffer", "OfferRejected", "NotAllowed",   "Ignored"};
   return os << names[static_cast<int>(verdict)];
}

std::ostream& operator<<(std::ostream& os, OfferAnswerState::Pending pending)
{
   // Must follow the order of Pending in the same way, with None at 0.
   static const char* const names[] = {"None", "LocalOffer", "RemoteOffer"};
   return os << names[static_cast<int>(pending)];
}

} // namespace resip
