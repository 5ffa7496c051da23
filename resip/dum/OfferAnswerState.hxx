#pragma once

#include "resip/dum/OfferAnswerType.hxx"

#include <iosfwd>
#include <optional>

namespace resip
{

// Offer/answer bookkeeping of one INVITE dialog (RFC 3264 with the
// placement rules of RFC 3261 13.2.1 and 14, RFC 3262 and RFC 3311): which
// side owes what, and what the body of each message is.
//
// The session feeds every INVITE-related message it sends or receives, in
// order and without retransmissions, with whether it carries a session
// description. The answer says what that body is (None: no body, or a body
// that is not part of an exchange, such as the 2xx repeating an answer
// already given in a reliable 1xx) and whether the message breaks the rules.
// A message that breaks the rules leaves the state as it was, except the
// Missing* verdicts, which end the exchange (the session then fails).
class OfferAnswerState
{
   public:
      // Who sent the message.
      enum class Side
      {
         Local,
         Remote
      };
      enum class Msg
      {
         Invite,              // initial INVITE or re-INVITE
         Provisional,         // unreliable 101..199 to the INVITE
         ReliableProvisional, // 1xx sent with 100rel
         InviteSuccess,       // 2xx to the INVITE
         InviteFailure,       // 300..699 to the INVITE
         Ack,                 // ACK of the 2xx
         Prack,
         PrackSuccess,
         PrackFailure,
         Update,
         UpdateSuccess,
         UpdateFailure
      };
      enum class Verdict
      {
         Ok,
         // A received offer crossed our outstanding offer: 491.
         Glare,
         // A received offer while we still owe an answer: 500 with Retry-After.
         OfferPending,
         // The message had to carry the answer (2xx, ACK, PRACK, UPDATE's 2xx).
         MissingAnswer,
         // The 2xx to an INVITE without offer had to carry the offer.
         MissingOffer,
         // A failure response ended the offer its request carried.
         OfferRejected,
         // We may not send this: an exchange is in progress. Nothing changed.
         NotAllowed,
         // A body that is neither offer nor answer here; not used.
         Ignored
      };
      struct Result
      {
            OfferAnswerType type = OfferAnswerType::None;
            Verdict verdict = Verdict::Ok;
            friend bool operator==(const Result&, const Result&) = default;
      };
      enum class Pending
      {
         None,
         LocalOffer,  // we await the answer
         RemoteOffer  // we owe the answer
      };

      Result onMessage(Side sender, Msg msg, bool hasBody);

      Pending pending() const { return mPending; }
      bool awaitingAnswer() const { return mPending == Pending::LocalOffer; }
      bool owesAnswer() const { return mPending == Pending::RemoteOffer; }
      // An INVITE without offer: the responder's first reliable answer (2xx
      // or reliable 1xx) must carry the offer.
      bool owesOffer() const { return mPending == Pending::None && mOfferlessInviteFrom == Side::Remote; }
      bool awaitingOffer() const { return mPending == Pending::None && mOfferlessInviteFrom == Side::Local; }
      // A new offer of ours (re-INVITE, UPDATE, PRACK) may go out now.
      bool canOffer() const { return mPending == Pending::None && !mOfferlessInviteFrom; }
      // At least one exchange completed.
      bool isNegotiated() const { return mNegotiated; }
      // An unreliable 1xx carried (a copy of) the answer to the INVITE's offer;
      // a 2xx without body then completes the exchange with it.
      bool hasEarlyAnswer() const { return mEarlyAnswer; }

   private:
      Result newOffer(Side sender, Msg carrier);
      // A new offer that the state does not allow.
      Result crossing(Side sender) const;
      Result complete();
      Result missing(Verdict verdict);
      bool pendingFrom(Side side, Msg carrier) const;
      static Pending offerBy(Side side) { return side == Side::Local ? Pending::LocalOffer : Pending::RemoteOffer; }
      static Side other(Side side) { return side == Side::Local ? Side::Remote : Side::Local; }

      Pending mPending = Pending::None;
      Msg mCarrier = Msg::Invite; // the message that carried the pending offer
      std::optional<Side> mOfferlessInviteFrom;
      std::optional<Side> mInviteFrom; // sender of the INVITE in progress (until its ACK or failure)
      bool mNegotiated = false;
      bool mEarlyAnswer = false;
};

std::ostream& operator<<(std::ostream& os, OfferAnswerState::Verdict verdict);
std::ostream& operator<<(std::ostream& os, OfferAnswerState::Pending pending);

} // namespace resip
