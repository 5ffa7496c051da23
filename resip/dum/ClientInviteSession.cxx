/*
 * Runs the caller's side of an INVITE within a single dialog, from early responses through to the
 * ACK of the 2xx. SDP found in a message is first reported to mOfferAnswer, whose result says
 * whether it counts as an offer or an answer. mState drives the rest: the early-stage entry points
 * return at once unless it is Early, and on2xx() moves it to Connected. An INVITE sent without an
 * offer leaves the 2xx un-ACKed until provideAnswer() or end() is called. Handlers may change the
 * session while they run, so mState is checked again after several callbacks.
 */
#include "resip/dum/ClientInviteSession.hxx"

#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/ReadOr.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

using Side = OfferAnswerState::Side;
using OaMsg = OfferAnswerState::Msg;
using Verdict = OfferAnswerState::Verdict;

namespace
{
// A reliable provisional needs a readable RSeq; one without is taken as
// unreliable (RFC 3262 4: nothing to PRACK).
bool isReliable(const SipMessage& response)
{
   if (!response.exists(h_RSeq) || !response.exists(h_Requires)) return false;
   bool listed = false;
   // One matching entry is enough, and the flag stays set whatever follows it in the list.
   forEachReadable(response.header(h_Requires), "Require", [&](const Token& t) { listed = listed || t.value() == "100rel"; });
   // The value is read only to see that it parses; onProvisional() relies on this when it reads
   // RSeq again without a fallback.
   return listed && readOr("RSeq", false, [&] {
             (void)response.header(h_RSeq).value();
             return true;
          });
}
} // namespace

// mProposedLocal stays null when the INVITE has no SDP; the peer is then expected to make the
// offer, which on2xx() handles by waiting for our answer.
ClientInviteSession::ClientInviteSession(DialogUsageManager& dum, Dialog& dialog, std::shared_ptr<SipMessage> invite)
   : InviteSession(dum, dialog, true), mInvite(std::move(invite))
{
   bool malformed = false;
   auto offer = sdpOf(*mInvite, malformed);
   // Has to come before the move below, which empties `offer`.
   mOfferAnswer.onMessage(Side::Local, OaMsg::Invite, offer != nullptr);
   mProposedLocal = std::move(offer);
}

ClientInviteSessionHandle ClientInviteSession::getHandle()
{
   return ClientInviteSessionHandle(mDum, getHandledId());
}

void ClientInviteSession::onProvisional(const SipMessage& response)
{
   if (mState != Early) return;
   const bool reliable = isReliable(response);
   if (reliable)
   {
      // The first reliable response sets the starting point, whatever its number. After 5, only 6
      // is accepted: a second 5 or an early 7 is dropped without PRACK or callback.
      const std::uint32_t rseq = response.header(h_RSeq).value();
      // Retransmitted or out of order: dropped (RFC 3262 4).
      if (mLastRSeq && rseq != *mLastRSeq + 1) return;
      mLastRSeq = rseq;
   }
   bool malformed = false;
   auto sdp = sdpOf(response, malformed);
   const auto r = mOfferAnswer.onMessage(Side::Remote, reliable ? OaMsg::ReliableProvisional : OaMsg::Provisional,
                                         sdp != nullptr);
   // Sent before the handlers run, so a handler that ends the session cannot keep the response
   // from being acknowledged.
   if (reliable) sendPrack(response);
   if (mInitialType == OfferAnswerType::None && sdp) mInitialType = r.type;
   handler().onProvisional(getHandle(), response);
   if (mState != Early) return;
   if (sdp && r.type == OfferAnswerType::Answer)
   {
      // Only a reliable answer settles our offer here. The proposal is copied and not moved, and
      // after an unreliable answer it is still there for on2xx() to commit.
      if (reliable && mProposedLocal) setLocal(*mProposedLocal);
      setRemote(*sdp);
      handler().onEarlyMedia(getHandle(), response, *sdp);
   }
}

// RAck ties the PRACK to one response: its RSeq, plus the CSeq number and method of the INVITE it
// answers.
void ClientInviteSession::sendPrack(const SipMessage& response)
{
   auto prack = mDialog.makeRequest(PRACK);
   prack->header(h_RAck).rSequence() = response.header(h_RSeq).value();
   prack->header(h_RAck).cSequence() = response.header(h_CSeq).sequence();
   prack->header(h_RAck).method() = INVITE;
   sendToPeer(*prack);
}

void ClientInviteSession::sendAck(const SdpContents* answer)
{
   auto ack = mDialog.makeRequest(ACK);
   // The ACK of a 2xx reuses the INVITE's CSeq number; the one makeRequest() put there is
   // replaced.
   ack->header(h_CSeq).sequence() = mInvite->header(h_CSeq).sequence();
   // The ACK carries the INVITE's credentials (RFC 3261 22.1).
   if (mInvite->exists(h_Authorizations)) ack->header(h_Authorizations) = mInvite->header(h_Authorizations);
   if (mInvite->exists(h_ProxyAuthorizations))
   {
      ack->header(h_ProxyAuthorizations) = mInvite->header(h_ProxyAuthorizations);
   }
   if (answer) ack->setContents(answer);
   // Kept so that on2xx() can answer a retransmitted 2xx with the same ACK, including any SDP
   // answer in it.
   mLastAck = std::make_unique<SipMessage>(*ack);
   sendToPeer(*ack);
}

void ClientInviteSession::on2xx(const SipMessage& response)
{
   if (m2xxReceived)
   {
      // There is no ACK yet while the application still owes an answer; a repeated 2xx is then
      // passed over, and provideAnswer() or end() sends the first ACK.
      if (mLastAck) mDum.getSipStack().send(std::make_unique<SipMessage>(*mLastAck), &mDum);
      return;
   }
   m2xxReceived = true;
   // The dialog builds the ACK and BYE, so the route set and remote target of the 2xx are taken
   // over before either is made.
   mDialog.setRouteSetFromResponse(response);
   mDialog.updateRemoteTarget(response);
   bool malformed = false;
   auto sdp = sdpOf(response, malformed);
   const auto r = mOfferAnswer.onMessage(Side::Remote, OaMsg::InviteSuccess, sdp != nullptr);
   mState = Connected;
   if (mInitialType == OfferAnswerType::None && sdp) mInitialType = r.type;
   if (mDialogSet.isCancelled())
   {
      // The call was ended before this 2xx arrived.
      sendAck(nullptr);
      sendBye();
      terminate(InviteSessionHandler::LocalBye, nullptr, true);
      return;
   }
   if (malformed || r.verdict == Verdict::MissingAnswer || r.verdict == Verdict::MissingOffer)
   {
      // Even a 2xx with unusable SDP has to be ACKed; the BYE then ends the call that the peer
      // regards as established.
      sendAck(nullptr);
      sendBye();
      terminate(InviteSessionHandler::Error, &response);
      return;
   }
   if (r.type == OfferAnswerType::Offer && sdp)
   {
      // An INVITE without offer: the ACK carries our answer.
      mProposedRemote = std::make_unique<SdpContents>(*sdp);
      // Set before onOffer(), because the handler may call provideAnswer() from inside it, and
      // this flag is what directs that answer into the ACK.
      mAwaitingAnswerForAck = true;
      handler().onOffer(getSessionHandle(), response, *sdp);
      if (mState != Connected) return;
      handler().onConnected(getHandle(), response);
      return;
   }
   sendAck(nullptr);
   if (r.type == OfferAnswerType::Answer)
   {
      if (mProposedLocal) mLocalSdp = std::move(mProposedLocal);
      if (sdp) setRemote(*sdp);
      // Without a body the answer is the one a 1xx already brought.
      const SdpContents remote(getRemoteSdp());
      handler().onAnswer(getSessionHandle(), response, remote);
      if (mState != Connected) return;
   }
   handler().onConnected(getHandle(), response);
   // Sends an offer that provideOffer() held back while the session was early, unless
   // onConnected() has ended the call.
   if (mState == Connected) sendQueuedOffer();
}

// Answers the offer of a 2xx inside its ACK; answers to any other offer go to the base class. The
// SDP check comes before the flag is cleared, so after an exception the session still waits for an
// answer.
void ClientInviteSession::provideAnswer(const Contents& answer)
{
   if (!mAwaitingAnswerForAck)
   {
      InviteSession::provideAnswer(answer);
      return;
   }
   const auto* sdp = dynamic_cast<const SdpContents*>(&answer);
   if (!sdp) throw UsageUseException("offers and answers must be SDP", __FILE__, __LINE__);
   mAwaitingAnswerForAck = false;
   mOfferAnswer.onMessage(Side::Local, OaMsg::Ack, true);
   setLocal(*sdp);
   if (mProposedRemote) setRemote(*mProposedRemote);
   mProposedRemote.reset();
   sendAck(sdp);
   sendQueuedOffer();
}

void ClientInviteSession::end()
{
   if (mAwaitingAnswerForAck && mState == Connected)
   {
      // Cleared first, so that a later provideAnswer() does not send a second ACK with a body.
      mAwaitingAnswerForAck = false;
      mProposedRemote.reset();
      sendAck(nullptr);
   }
   InviteSession::end();
}

// Holds the offer back until the first exchange is finished. There is one slot: a second offer
// made meanwhile replaces the first.
void ClientInviteSession::provideOffer(const Contents& offer)
{
   if (mState == Early || mAwaitingAnswerForAck)
   {
      const auto* sdp = dynamic_cast<const SdpContents*>(&offer);
      if (!sdp) throw UsageUseException("offers and answers must be SDP", __FILE__, __LINE__);
      mQueuedOffer = std::make_unique<SdpContents>(*sdp);
      return;
   }
   InviteSession::provideOffer(offer);
}

void ClientInviteSession::onFailure(const SipMessage* response, InviteSessionHandler::TerminatedReason reason,
                                    bool raiseFailure)
{
   if (mState != Early) return;
   mOfferAnswer.onMessage(Side::Remote, OaMsg::InviteFailure, false);
   if (raiseFailure && response)
   {
      handler().onFailure(getHandle(), *response);
      // The handler may have ended the session itself; terminating again would report the end
      // twice.
      if (mState != Early) return;
   }
   terminate(reason, response);
}

void ClientInviteSession::onRedirected(const SipMessage& response)
{
   if (mState != Early) return;
   // Set before the callback, so that calls the handler makes back into the early-stage methods
   // find the session already over.
   mState = Terminated;
   handler().onRedirected(getHandle(), response);
   mDialog.inviteSessionEnded();
}

void ClientInviteSession::onForkDestroyed()
{
   if (mState != Early) return;
   mState = Terminated;
   handler().onForkDestroyed(getHandle());
   mDialog.inviteSessionEnded();
}

void ClientInviteSession::onStaleCall()
{
   if (mState != Early) return;
   handler().onStaleCallTimeout(getHandle());
   terminate(InviteSessionHandler::Timeout, nullptr);
}

void ClientInviteSession::endEarly()
{
   if (mDialogSet.hasConnectedDialog())
   {
      // Another fork answered: this one ends on its own, never by CANCEL.
      sendBye();
      terminate(InviteSessionHandler::LocalBye, nullptr, true);
      return;
   }
   // A CANCEL applies to the INVITE as a whole and not to one fork, so the request goes through
   // the dialog set.
   mDialogSet.cancelInvite();
}

} // namespace resip
