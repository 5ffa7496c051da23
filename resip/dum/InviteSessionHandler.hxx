/*
 * Declares the callback interface through which INVITE sessions report progress, connection,
 * ending, offer and answer steps, and requests inside the dialog. An application derives from it
 * and overrides the events it cares about, since the bodies here are empty. The handle in a call
 * names the session concerned, and the application acts back through that handle, for example with
 * provideAnswer after onOffer.
 */
#pragma once

#include "resip/dum/Handles.hxx"
#include "resip/dum/OfferAnswerType.hxx"

namespace resip
{

// Forward declarations are enough because the callbacks take these types only by reference or
// pointer. An implementer that reads them must include their headers.
class SdpContents;
class SipMessage;

// Events of INVITE sessions. Every operation defaults to doing nothing.
class InviteSessionHandler
{
   public:
      // Why a session ended. The order is fixed: log texts index by it.
      enum TerminatedReason
      {
         Error,
         Timeout,
         Replaced,
         LocalBye,
         RemoteBye,
         LocalCancel,
         RemoteCancel,
         Rejected,
         // Error is 0 and Referred is 8. A reason inserted in the middle would shift the later
         // values, and a text table indexed by them would then name the wrong reason.
         Referred
      };
      using OfferAnswerType = resip::OfferAnswerType;

      // Only the SDP form (false) is supported: offers and answers are
      // always raised with SdpContents.
      explicit InviteSessionHandler(bool genericOfferAnswer = false) : mGenericOfferAnswer(genericOfferAnswer) {}
      // Virtual, so that deleting a derived handler through a pointer to this class runs the
      // derived destructor.
      virtual ~InviteSessionHandler() = default;

      bool isGenericOfferAnswer() const { return mGenericOfferAnswer; }

      // New sessions and progress.
      virtual void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
      // The two overloads differ in the handle type, which tells the calling side from the called
      // side. A derived class that overrides only one hides the other for calls made through the
      // derived type.
      virtual void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
      virtual void onFailure(ClientInviteSessionHandle, const SipMessage&) {}
      virtual void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) {}
      virtual void onProvisional(ClientInviteSessionHandle, const SipMessage&) {}

      // Connection.
      virtual void onConnected(ClientInviteSessionHandle, const SipMessage&) {}
      virtual void onConnected(InviteSessionHandle, const SipMessage&) {}
      virtual void onConnectedConfirmed(InviteSessionHandle, const SipMessage&) {}

      // Ending and forks.
      virtual void onStaleCallTimeout(ClientInviteSessionHandle) {}
      // The message is a pointer because an ending need not have one behind it, so test it for
      // null before use.
      virtual void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage* /*related*/) {}
      virtual void onForkDestroyed(ClientInviteSessionHandle) {}
      virtual void onRedirected(ClientInviteSessionHandle, const SipMessage&) {}

      // Offer and answer.
      virtual void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
      virtual void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
      virtual void onRemoteSdpChanged(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
      virtual void onOfferRequestRejected(InviteSessionHandle, const SipMessage&) {}
      // The counterpart of onOffer: here the application has to supply the offer, with
      // provideOffer, instead of an answer.
      virtual void onOfferRequired(InviteSessionHandle, const SipMessage&) {}
      virtual void onOfferRejected(InviteSessionHandle, const SipMessage* /*response*/) {}

      // Requests inside the dialog.
      virtual void onInfo(InviteSessionHandle, const SipMessage&) {}
      virtual void onInfoSuccess(InviteSessionHandle, const SipMessage&) {}
      virtual void onInfoFailure(InviteSessionHandle, const SipMessage&) {}
      virtual void onMessage(InviteSessionHandle, const SipMessage&) {}
      virtual void onMessageSuccess(InviteSessionHandle, const SipMessage&) {}
      virtual void onMessageFailure(InviteSessionHandle, const SipMessage&) {}

      // REFER.
      virtual void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) {}
      // There is no subscription handle here, unlike onRefer, so the answer goes through
      // acceptReferNoSub or rejectReferNoSub on the session.
      virtual void onReferNoSub(InviteSessionHandle, const SipMessage&) {}
      virtual void onReferRejected(InviteSessionHandle, const SipMessage&) {}
      virtual void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) {}

   private:
      bool mGenericOfferAnswer;
};

} // namespace resip
