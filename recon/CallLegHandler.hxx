#pragma once

#include "resip/dum/Handles.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/rutil/Data.hxx"

namespace resip
{
class SdpContents;
class SipMessage;
} // namespace resip

namespace recon
{

// What the application dialog of a call leg takes from the dialog-usage
// manager: every notification of its INVITE session, those of the "refer"
// subscriptions its own REFERs made, and a REFER from outside any call that
// it is to carry out. The conversation manager finds the leg through the
// usage's application dialog and forwards each notification unchanged.
class CallLegHandler
{
   public:
      using OfferAnswerType = resip::InviteSessionHandler::OfferAnswerType;
      using TerminatedReason = resip::InviteSessionHandler::TerminatedReason;

      virtual ~CallLegHandler() = default;

      // --- INVITE session ---
      virtual void onNewSession(resip::ServerInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) = 0;
      virtual void onNewSession(resip::ClientInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) = 0;
      virtual void onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                                const resip::SdpContents&) = 0;
      virtual void onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onConnected(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onStaleCallTimeout(resip::ClientInviteSessionHandle) = 0;
      virtual void onTerminated(resip::InviteSessionHandle, TerminatedReason, const resip::SipMessage*) = 0;
      virtual void onForkDestroyed(resip::ClientInviteSessionHandle) = 0;
      virtual void onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) = 0;
      virtual void onOffer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) = 0;
      virtual void onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&,
                                      const resip::SdpContents&) = 0;
      virtual void onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*) = 0;
      virtual void onInfo(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onMessage(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle, const resip::SipMessage&) = 0;
      virtual void onReferNoSub(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&) = 0;
      virtual void onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                   const resip::SipMessage&) = 0;

      // --- the "refer" subscriptions of our own REFERs ---
      virtual void onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) = 0;
      virtual void onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) = 0;
      virtual void onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool outOfOrder) = 0;
      virtual int onRequestRetry(resip::ClientSubscriptionHandle, int retrySeconds, const resip::SipMessage&) = 0;
      virtual void onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*) = 0;
      virtual void onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&) = 0;

      // --- REFER from outside a call ---
      // Carried out at once on this established call (its Target-Dialog
      // named it; the REFER has been answered 202).
      virtual void startCallToReferTarget(const resip::SipMessage& refer) = 0;
      // A new leg waits for the host's word on the REFER, which stays
      // unanswered until then.
      virtual void setPendingOODRefer(resip::ServerOutOfDialogReqHandle, const resip::SipMessage& refer) = 0;
      virtual void setPendingOODRefer(resip::ServerSubscriptionHandle, const resip::SipMessage& refer) = 0;
};

} // namespace recon
