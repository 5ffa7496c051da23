/*
 * Feeds SIP messages one by one into the state machine that tracks SDP offers and answers, and
 * checks how each is classified and judged. A call of onMessage takes the sender's side, the kind
 * of message and whether it has a body, and returns the body's role together with a verdict. Since
 * that result depends on the messages before it, every scenario is an ordered list run on its own
 * object, started either empty or after one finished exchange. After the last message the open
 * offer and the negotiated flag are compared, and a second test asks the object directly which
 * side owes what.
 */
#include "resip/dum/OfferAnswerState.hxx"

#include <gtest/gtest.h>

#include <vector>

using namespace resip;

namespace
{

using OA = OfferAnswerState;
using M = OA::Msg;
using V = OA::Verdict;
using P = OA::Pending;
// Sides are seen from the object under test: when L sends the first INVITE it acts as UAC, when R
// sends it the object acts as UAS.
constexpr OA::Side L = OA::Side::Local;
constexpr OA::Side R = OA::Side::Remote;
constexpr bool Sdp = true;
constexpr bool NoBody = false;
constexpr OfferAnswerType None = OfferAnswerType::None;
constexpr OfferAnswerType Offer = OfferAnswerType::Offer;
constexpr OfferAnswerType Answer = OfferAnswerType::Answer;

// One message and the expected result. The type is the role the message plays in the exchange, not
// whether a body is there: a 2xx without a body still counts as Answer when an early answer came
// before it.
struct Step
{
      OA::Side sender;
      M msg;
      bool body;
      OfferAnswerType type;
      V verdict = V::Ok;
};

struct Scenario
{
      const char* what;
      bool startNegotiated;
      std::vector<Step> steps;
      // None says that no offer is left open, which is not the same as an agreed session: a
      // rejected first offer ends with None and false.
      P pendingAfter;
      bool negotiatedAfter;
};

// A finished exchange: our INVITE with offer, their 2xx with answer, ACK.
void negotiate(OA& oa)
{
   // The ACK carries no body because the 2xx already answered the offer. The checks below make
   // sure that the scenario starts with an agreed session and no open exchange.
   oa.onMessage(L, M::Invite, Sdp);
   oa.onMessage(R, M::InviteSuccess, Sdp);
   oa.onMessage(L, M::Ack, NoBody);
   ASSERT_TRUE(oa.isNegotiated());
   ASSERT_TRUE(oa.canOffer());
}

} // namespace

TEST(OfferAnswerState, Scenarios)
{
   // The same message is judged by what came before it. After our offer, a body in an unreliable
   // 183 is reported as Answer, yet a later failure gives OfferRejected and negotiated stays
   // false; in a reliable 183 it completes the exchange, so the SDP repeated in the 2xx is
   // Ignored. With an offer open, one from the other side is Glare if the open one is ours and
   // OfferPending if it is theirs, while a further offer from us is NotAllowed. Rows that begin
   // negotiated stay so after a refusal, which drops the new offer and keeps the session.
   const Scenario scenarios[] = {
      {"offer in INVITE, answer in 2xx",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::Provisional, NoBody, None}, {R, M::InviteSuccess, Sdp, Answer},
        {L, M::Ack, NoBody, None}},
       P::None,
       true},
      {"as UAS: offer received, answer sent in the 2xx",
       false,
       {{R, M::Invite, Sdp, Offer}, {L, M::InviteSuccess, Sdp, Answer}, {R, M::Ack, NoBody, None}},
       P::None,
       true},
      {"early media: unreliable 183 previews the answer, 2xx without body completes",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::Provisional, Sdp, Answer}, {R, M::InviteSuccess, NoBody, Answer},
        {L, M::Ack, NoBody, None}},
       P::None,
       true},
      {"early answer is no final answer: a failure still rejects the offer",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::Provisional, Sdp, Answer}, {R, M::InviteFailure, NoBody, None,
                                                                        V::OfferRejected}},
       P::None,
       false},
      {"2xx without answer and no early answer",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::InviteSuccess, NoBody, None, V::MissingAnswer}},
       P::None,
       false},
      {"offerless INVITE as UAS: offer in our 2xx, answer in the ACK",
       false,
       {{R, M::Invite, NoBody, None}, {L, M::InviteSuccess, Sdp, Offer}, {R, M::Ack, Sdp, Answer}},
       P::None,
       true},
      {"offerless INVITE: ACK without the answer",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::InviteSuccess, Sdp, Offer}, {L, M::Ack, NoBody, None,
                                                                          V::MissingAnswer}},
       P::None,
       false},
      {"offerless INVITE: 2xx without the offer",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::InviteSuccess, NoBody, None, V::MissingOffer}},
       P::None,
       false},
      {"offerless INVITE: an unreliable 1xx body is not the offer",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::Provisional, Sdp, None, V::Ignored}},
       P::None,
       false},
      {"reliable 183 answers; the 2xx repeating it is no new answer",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::ReliableProvisional, Sdp, Answer}, {L, M::Prack, NoBody, None},
        {R, M::PrackSuccess, NoBody, None}, {R, M::InviteSuccess, Sdp, None, V::Ignored},
        {L, M::Ack, NoBody, None}},
       P::None,
       true},
      {"offerless INVITE: offer in the reliable 1xx, answer in the PRACK",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::ReliableProvisional, Sdp, Offer}, {L, M::Prack, Sdp, Answer},
        {R, M::PrackSuccess, NoBody, None}, {R, M::InviteSuccess, NoBody, None}, {L, M::Ack, NoBody, None}},
       P::None,
       true},
      {"offer in a reliable 1xx: PRACK without the answer",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::ReliableProvisional, Sdp, Offer}, {L, M::Prack, NoBody, None,
                                                                                V::MissingAnswer}},
       P::None,
       false},
      {"new offer in a PRACK after the early exchange, answered in its 2xx",
       false,
       {{R, M::Invite, Sdp, Offer}, {L, M::ReliableProvisional, Sdp, Answer}, {R, M::Prack, Sdp, Offer},
        {L, M::PrackSuccess, Sdp, Answer}},
       P::None,
       true},
      {"PRACK offer refused",
       false,
       {{R, M::Invite, Sdp, Offer}, {L, M::ReliableProvisional, Sdp, Answer}, {R, M::Prack, Sdp, Offer},
        {L, M::PrackFailure, NoBody, None, V::OfferRejected}},
       P::None,
       true},
      {"UPDATE in the early dialog",
       false,
       {{L, M::Invite, Sdp, Offer}, {R, M::ReliableProvisional, Sdp, Answer}, {R, M::Update, Sdp, Offer},
        {L, M::UpdateSuccess, Sdp, Answer}},
       P::None,
       true},
      {"UPDATE's 2xx without the answer",
       true,
       {{L, M::Update, Sdp, Offer}, {R, M::UpdateSuccess, NoBody, None, V::MissingAnswer}},
       P::None,
       true},
      {"UPDATE without body is no exchange",
       true,
       {{R, M::Update, NoBody, None}, {L, M::UpdateSuccess, NoBody, None}},
       P::None,
       true},
      {"re-INVITE refused: the earlier session stays",
       true,
       {{L, M::Invite, Sdp, Offer}, {R, M::InviteFailure, NoBody, None, V::OfferRejected}},
       P::None,
       true},
      {"UPDATE refused",
       true,
       {{R, M::Update, Sdp, Offer}, {L, M::UpdateFailure, NoBody, None, V::OfferRejected}},
       P::None,
       true},
      {"glare: their UPDATE and re-INVITE cross our offer (491)",
       true,
       {{L, M::Update, Sdp, Offer}, {R, M::Update, Sdp, None, V::Glare}, {R, M::Invite, Sdp, None, V::Glare},
        {R, M::Invite, NoBody, None, V::Glare}},
       P::LocalOffer,
       true},
      {"glare with our offerless re-INVITE",
       true,
       {{L, M::Invite, NoBody, None}, {R, M::Update, Sdp, None, V::Glare}},
       P::None,
       true},
      {"their second offer while we owe the answer (500)",
       true,
       {{R, M::Update, Sdp, Offer}, {R, M::Invite, Sdp, None, V::OfferPending}, {R, M::Prack, Sdp, None,
                                                                                 V::OfferPending}},
       P::RemoteOffer,
       true},
      {"we may not offer while an exchange is open",
       true,
       {{R, M::Invite, Sdp, Offer}, {L, M::Update, Sdp, None, V::NotAllowed}, {L, M::Invite, Sdp, None,
                                                                               V::NotAllowed}},
       P::RemoteOffer,
       true},
      {"ACK body without an offer in the 2xx is not an answer",
       true,
       {{L, M::Invite, Sdp, Offer}, {R, M::InviteSuccess, Sdp, Answer}, {L, M::Ack, Sdp, None, V::Ignored}},
       P::None,
       true},
      {"failure of an offerless INVITE stops waiting for the offer",
       false,
       {{L, M::Invite, NoBody, None}, {R, M::InviteFailure, NoBody, None}},
       P::None,
       false},
   };
   for (const Scenario& sc : scenarios)
   {
      SCOPED_TRACE(sc.what);
      OA oa;
      if (sc.startNegotiated) negotiate(oa);
      int n = 0;
      for (const Step& step : sc.steps)
      {
         // Later steps depend on the state the earlier ones leave, so the order of the list
         // matters. The count starts at 0, so "step 2" in a failure is the third message.
         const OA::Result r = oa.onMessage(step.sender, step.msg, step.body);
         EXPECT_EQ(step.type, r.type) << "step " << n;
         EXPECT_EQ(step.verdict, r.verdict) << "step " << n;
         ++n;
      }
      EXPECT_EQ(sc.pendingAfter, oa.pending());
      EXPECT_EQ(sc.negotiatedAfter, oa.isNegotiated());
   }
}

TEST(OfferAnswerState, WhoOwesWhat)
{
   OA uac;
   uac.onMessage(L, M::Invite, NoBody);
   EXPECT_TRUE(uac.awaitingOffer());
   // No offer exists yet, but the offerless INVITE leaves the next one to the other side, so we
   // may not make our own.
   EXPECT_FALSE(uac.canOffer());
   // The SDP in this 2xx is the offer, so the duty turns round: the wait for an offer ends and we
   // owe the answer, which is due in the ACK.
   uac.onMessage(R, M::InviteSuccess, Sdp);
   EXPECT_TRUE(uac.owesAnswer());
   EXPECT_FALSE(uac.awaitingOffer());

   OA uas;
   uas.onMessage(R, M::Invite, NoBody);
   EXPECT_TRUE(uas.owesOffer());
   EXPECT_FALSE(uas.canOffer());
   uas.onMessage(L, M::InviteSuccess, Sdp);
   EXPECT_TRUE(uas.awaitingAnswer());
   EXPECT_FALSE(uas.owesOffer());

   OA early;
   early.onMessage(L, M::Invite, Sdp);
   early.onMessage(R, M::Provisional, Sdp);
   // Both hold at once, since an unreliable 1xx only previews the answer. The final one is still
   // due, and the remembered preview is what lets a 2xx without a body complete the exchange.
   EXPECT_TRUE(early.hasEarlyAnswer());
   EXPECT_TRUE(early.awaitingAnswer());
}
