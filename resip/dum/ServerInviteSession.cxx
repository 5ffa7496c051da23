/*
 * Answers a received INVITE with one final response and keeps the SDP of both sides until then.
 * The constructor takes the peer's offer, start() reports it, and the handler's provideAnswer or
 * provideOffer fills mProposedLocal, which accept() sends in the 2xx. mAnswered divides the two
 * phases: before it is set, calls act on the INVITE; afterwards provideOffer, provideAnswer and
 * reject go to the InviteSession versions, while accept and redirect throw. CANCEL, BYE and
 * endEarly() also set it, so no second final response goes out from here.
 */
#include "resip/dum/ServerInviteSession.hxx"

#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/UsageUseException.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SdpContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/WarningCategory.hxx"

namespace resip
{

using Side = OfferAnswerState::Side;
using OaMsg = OfferAnswerState::Msg;

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, const SipMessage& invite)
   : ServerInviteSession(dum, dialog, std::make_shared<const SipMessage>(invite))
{
}

// `invite` must not be null, since its SDP is read at once. Without an SDP offer in it
// mProposedRemote stays null, and the application has to supply the offer.
ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, Dialog& dialog,
                                         std::shared_ptr<const SipMessage> invite)
   : InviteSession(dum, dialog, false), mInvite(std::move(invite))
{
   bool malformed = false;
   auto offer = sdpOf(*mInvite, malformed);
   // Comes before the move: afterwards `offer` is null and the INVITE would be recorded as having
   // no offer.
   mOfferAnswer.onMessage(Side::Remote, OaMsg::Invite, offer != nullptr);
   mProposedRemote = std::move(offer);
}

ServerInviteSessionHandle ServerInviteSession::getHandle()
{
   return ServerInviteSessionHandle(mDum, getHandledId());
}

void ServerInviteSession::start()
{
   const OfferAnswerType type = mProposedRemote ? OfferAnswerType::Offer : OfferAnswerType::None;
   handler().onNewSession(getHandle(), type, *mInvite);
   // onNewSession may already have accepted, refused or ended the session; asking for an answer
   // then would be too late.
   if (mAnswered || mState != Early) return;
   if (mProposedRemote)
   {
      // Accepting at once makes this object the remote description: it
      // lives on either way, so the handler needs no copy.
      const SdpContents& offer = *mProposedRemote;
      handler().onOffer(getSessionHandle(), *mInvite, offer);
   }
   else
   {
      handler().onOfferRequired(getSessionHandle(), *mInvite);
   }
}

// Before the final response this only stores a copy for accept() to send, so the caller keeps its
// body and a repeated call replaces the earlier one.
void ServerInviteSession::provideOffer(const Contents& offer)
{
   if (mAnswered)
   {
      InviteSession::provideOffer(offer);
      return;
   }
   const auto* sdp = dynamic_cast<const SdpContents*>(&offer);
   if (!sdp) throw UsageUseException("offers and answers must be SDP", __FILE__, __LINE__);
   if (mProposedRemote) throw UsageUseException("the INVITE carries an offer: answer it", __FILE__, __LINE__);
   mProposedLocal = std::make_unique<SdpContents>(*sdp);
}

// Mirror of provideOffer: valid only if the INVITE brought an offer. Nothing is sent until
// accept(), or provisional() with early media.
void ServerInviteSession::provideAnswer(const Contents& answer)
{
   if (mAnswered)
   {
      InviteSession::provideAnswer(answer);
      return;
   }
   const auto* sdp = dynamic_cast<const SdpContents*>(&answer);
   if (!sdp) throw UsageUseException("offers and answers must be SDP", __FILE__, __LINE__);
   if (!mProposedRemote) throw UsageUseException("no offer to answer", __FILE__, __LINE__);
   mProposedLocal = std::make_unique<SdpContents>(*sdp);
}

void ServerInviteSession::provisional(int statusCode, bool earlyMedia)
{
   if (mAnswered || mState != Early) return;
   // Only 101 to 199 pass: 183 stays 183, while 100 or 200 becomes 180.
   if (statusCode <= 100 || statusCode >= 200) statusCode = 180;
   auto response = mDialog.makeResponse(*mInvite, statusCode);
   // Needs both descriptions: if the INVITE had no offer, mProposedLocal is our offer and is held
   // back for the 2xx.
   if (earlyMedia && mProposedRemote && mProposedLocal)
   {
      response->setContents(mProposedLocal.get());
      mOfferAnswer.onMessage(Side::Local, OaMsg::Provisional, true);
   }
   mDum.getSipStack().send(std::move(response), &mDum);
}

void ServerInviteSession::accept(int statusCode)
{
   if (mAnswered) throw UsageUseException("the INVITE is already answered", __FILE__, __LINE__);
   if (!mProposedLocal)
   {
      throw UsageUseException(mProposedRemote ? "accept without an answer" : "accept without an offer", __FILE__,
                              __LINE__);
   }
   // Keeps the response a success whatever was passed: 202 stays, 486 becomes 200.
   if (statusCode < 200 || statusCode >= 300) statusCode = 200;
   auto response = mDialog.makeResponse(*mInvite, statusCode);
   response->setContents(mProposedLocal.get());
   applySessionTimer(*mInvite, *response);
   const auto r = mOfferAnswer.onMessage(Side::Local, OaMsg::InviteSuccess, true);
   // If the 2xx carries our offer instead, nothing is agreed yet, so mProposedLocal stays where it
   // is.
   if (r.type == OfferAnswerType::Answer)
   {
      // Both are done with: they become the session's, no copies.
      mLocalSdp = std::move(mProposedLocal);
      if (mProposedRemote) mRemoteSdp = std::move(mProposedRemote);
   }
   mAnswered = true;
   mState = Accepted;
   send2xx(std::move(response));
   startSessionTimer();
}

void ServerInviteSession::reject(int statusCode, WarningCategory* warning)
{
   if (mAnswered)
   {
      InviteSession::reject(statusCode);
      return;
   }
   // A refusal has to be a failure code: 200 becomes 480, 486 stays.
   if (statusCode < 300) statusCode = 480;
   auto response = mDialog.makeResponse(*mInvite, statusCode);
   if (warning) response->header(h_Warnings).push_back(*warning);
   mOfferAnswer.onMessage(Side::Local, OaMsg::InviteFailure, false);
   mAnswered = true;
   // The response is moved into the stack, so terminate() needs its own copy to report.
   const SipMessage sent(*response);
   mDum.getSipStack().send(std::move(response), &mDum);
   terminate(InviteSessionHandler::Rejected, &sent);
}

void ServerInviteSession::redirect(const std::vector<NameAddr>& contacts, int statusCode)
{
   if (mAnswered) throw UsageUseException("the INVITE is already answered", __FILE__, __LINE__);
   // Only 3xx codes pass: 301 stays, 486 becomes 302.
   if (statusCode < 300 || statusCode >= 400) statusCode = 302;
   auto response = mDialog.makeResponse(*mInvite, statusCode);
   // The response should list just the redirect targets, so Contacts already put in by
   // makeResponse go first.
   response->header(h_Contacts).clear();
   for (const NameAddr& c : contacts) response->header(h_Contacts).push_back(c);
   mOfferAnswer.onMessage(Side::Local, OaMsg::InviteFailure, false);
   mAnswered = true;
   const SipMessage sent(*response);
   mDum.getSipStack().send(std::move(response), &mDum);
   terminate(InviteSessionHandler::Rejected, &sent);
}

void ServerInviteSession::redirect(const NameAddrs& contacts, int statusCode)
{
   redirect(std::vector<NameAddr>(contacts.begin(), contacts.end()), statusCode);
}

// A CANCEL that crosses our final response, or arrives once the session has left Early, changes
// nothing. Otherwise the INVITE gets its 487 and the handler learns that the peer cancelled.
void ServerInviteSession::onCancel(const SipMessage& cancel)
{
   if (mAnswered || mState != Early) return;
   mAnswered = true;
   mOfferAnswer.onMessage(Side::Local, OaMsg::InviteFailure, false);
   mDum.getSipStack().send(mDialog.makeResponse(*mInvite, 487), &mDum);
   terminate(InviteSessionHandler::RemoteCancel, &cancel);
}

// A BYE does not complete the INVITE transaction, so an INVITE still open gets 487 here.
void ServerInviteSession::onPeerBye(const SipMessage&)
{
   if (mAnswered) return;
   mAnswered = true;
   mDum.getSipStack().send(mDialog.makeResponse(*mInvite, 487), &mDum);
}

void ServerInviteSession::endEarly()
{
   // The null warning selects the two-argument overload, which handles the unanswered INVITE.
   reject(480, nullptr);
}

} // namespace resip
