#pragma once

#include "resip/dum/InviteSession.hxx"

#include "resip/dum/UsageUseException.hxx"

#include <optional>

namespace resip
{

// Our side of an INVITE we sent, in one dialog (one per fork). Made by the
// dialog set when a 1xx or 2xx with a To tag arrives.
class ClientInviteSession : public InviteSession
{
   public:
      ClientInviteSession(DialogUsageManager& dum, Dialog& dialog, std::shared_ptr<SipMessage> invite);

      ClientInviteSessionHandle getHandle();

      void provideAnswer(const Contents& answer) override;
      // A 2xx still waiting for our answer is ACKed (without one) first.
      void end() override;
      void provideOffer(const Contents& offer) override;

      // --- from the dialog set ---
      void onProvisional(const SipMessage& response);
      void on2xx(const SipMessage& response);
      // A final failure of the INVITE (`reason` chosen by the set);
      // onFailure first for the dialog the response names.
      // `response` is null when none came.
      void onFailure(const SipMessage* response, InviteSessionHandler::TerminatedReason reason, bool raiseFailure);
      // The INVITE goes to another target: this early dialog is over
      // (onRedirected, no onTerminated: the set's call goes on).
      void onRedirected(const SipMessage& response);
      // The fork window closed with this dialog still early.
      void onForkDestroyed();
      void onStaleCall();
      void endEarly() override;
      // Whether the first 1xx/2xx the session was made for carried SDP.
      OfferAnswerType initialType() const { return mInitialType; }

   private:
      void sendAck(const SdpContents* answer);
      void sendPrack(const SipMessage& response);

      std::shared_ptr<SipMessage> mInvite;
      std::optional<std::uint32_t> mLastRSeq;
      bool m2xxReceived = false;
      bool mAwaitingAnswerForAck = false;
      OfferAnswerType mInitialType = OfferAnswerType::None;
};

} // namespace resip
