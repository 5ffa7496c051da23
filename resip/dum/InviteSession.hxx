#pragma once

#include "resip/dum/BaseUsage.hxx"
#include "resip/dum/DialogId.hxx"
#include "resip/dum/InviteSessionHandler.hxx"
#include "resip/dum/OfferAnswerState.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace resip
{

class Contents;
class Dialog;
class SdpContents;
class UserProfile;

// The INVITE usage of one dialog (RFC 3261 13-15, RFC 3264, RFC 3311): offer
// and answer, re-INVITE and UPDATE, ending, and the requests the session
// carries (INFO, MESSAGE, REFER). ClientInviteSession and
// ServerInviteSession add what only one side of the initial INVITE does.
class InviteSession : public BaseUsage
{
   public:
      enum State
      {
         Early,      // UAC: 1xx with tag received; UAS: INVITE received
         Accepted,   // UAS: 2xx sent, no ACK yet
         Connected,  // 2xx and ACK done (UAC: 2xx received)
         Terminated
      };

      ~InviteSession() override;

      // Offer and answer. An offer that cannot go out now (our own request
      // or the peer's offer outstanding) is queued: only the latest is kept.
      virtual void provideOffer(const Contents& offer);
      virtual void provideAnswer(const Contents& answer);
      // BYE, CANCEL or a final answer, as the state requires.
      void end() override;
      // Refuses the peer's pending offer (re-INVITE or UPDATE), e.g. 488.
      virtual void reject(int statusCode);

      // Requests inside the dialog, sent one at a time in call order.
      void info(const Contents& body);
      void message(const Contents& body);
      void refer(const NameAddr& referTo, bool referSub = true);
      void refer(const NameAddr& referTo, InviteSessionHandle sessionToReplace, bool referSub = true);

      // Answers to the peer's INFO or MESSAGE (the oldest unanswered).
      void acceptNIT(int statusCode = 200, const Contents* body = nullptr);
      void rejectNIT(int statusCode = 488);
      // Answers to a REFER with Refer-Sub: false.
      void acceptReferNoSub(int statusCode = 202);
      void rejectReferNoSub(int statusCode);

      const NameAddr& peerAddr() const;
      const NameAddr& myAddr() const;
      bool isConnected() const { return mState == Connected; }
      bool isTerminated() const { return mState == Terminated; }
      bool isEarly() const { return mState == Early; }
      bool isAccepted() const { return mState == Accepted || mState == Connected; }
      State getState() const { return mState; }

      AppDialogHandle getAppDialog();
      std::shared_ptr<UserProfile> getUserProfile();
      const DialogId& getDialogId() const;
      InviteSessionHandle getSessionHandle();
      bool hasLocalSdp() const { return mLocalSdp != nullptr; }
      bool hasRemoteSdp() const { return mRemoteSdp != nullptr; }
      // The current descriptions; the empty one before any exchange.
      const SdpContents& getLocalSdp() const;
      const SdpContents& getRemoteSdp() const;
      // The last INFO, MESSAGE or REFER we sent (empty before).
      const SipMessage& lastSentNITRequest() const;

      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;
      SipMessage* requestForAuth(const SipMessage& response) override;
      void resendAfterAuth(SipMessage& request) override;
      Dialog& getDialog() { return mDialog; }

      // Allow and Supported from the master profile, where it advertises them.
      static void decorateWithCapabilities(DialogUsageManager& dum, SipMessage& msg);

   protected:
      InviteSession(DialogUsageManager& dum, Dialog& dialog, bool uac);

      InviteSessionHandler& handler();
      // Ends the session: state, onTerminated, and the dialog goes (after
      // the response to our BYE with `waitForBye`).
      void terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* related,
                     bool waitForBye = false);
      // end() before the INVITE is answered.
      virtual void endEarly() = 0;
      // The peer's BYE, before it is answered (an unanswered INVITE ends).
      virtual void onPeerBye(const SipMessage& bye);
      void sendBye();
      void sendToPeer(SipMessage& msg);
      void sendResponse(const SipMessage& request, int code, const Contents* body = nullptr);
      // A 2xx of ours to an INVITE: sent now and again until the ACK.
      void send2xx(std::unique_ptr<SipMessage> response);
      void startTimer(int type, std::uint64_t ms);
      void onAck(const SipMessage& ack);
      static std::unique_ptr<SdpContents> sdpOf(const SipMessage& msg, bool& malformed);
      void setLocal(const SdpContents& sdp);
      void setRemote(const SdpContents& sdp);
      void sendQueuedOffer();
      // Echoes the INVITE's Session-Expires in our 2xx and picks the refresher.
      void applySessionTimer(const SipMessage& invite, SipMessage& response);
      void startSessionTimer();
      void onSessionRefreshed();

      Dialog& mDialog;
      const bool mUac;
      State mState = Early;
      OfferAnswerState mOfferAnswer;
      std::unique_ptr<SdpContents> mLocalSdp;
      std::unique_ptr<SdpContents> mRemoteSdp;
      std::unique_ptr<SdpContents> mProposedLocal;  // our offer or answer not yet sent
      std::unique_ptr<SdpContents> mProposedRemote; // the peer's offer we answer
      std::unique_ptr<SdpContents> mQueuedOffer;
      std::unique_ptr<SipMessage> mLast2xx;         // ours, until its ACK
      std::uint32_t m2xxInterval = 0;
      std::uint64_t m2xxGiveUpAt = 0;               // stack clock: no ACK by then ends the call
      std::unique_ptr<SipMessage> mLastAck;         // ours, for retransmitted 2xx
      std::map<int, std::uint64_t> mTimerSeqs; // per timer type: the live one
      bool mEndWhenAcked = false;
      bool mWaitingForByeResponse = false;
      std::uint32_t mSessionInterval = 0; // session timer; 0: none
      bool mWeRefresh = false;

   private:
      void onRequest(const SipMessage& request);
      void onResponse(const SipMessage& response);
      void onReInvite(const SipMessage& request);
      void onUpdate(const SipMessage& request);
      void onBye(const SipMessage& request);
      void onNit(const SipMessage& request);
      void onRefer(const SipMessage& request);
      void onReInviteResponse(const SipMessage& response);
      void onUpdateResponse(const SipMessage& response);
      void onNitResponse(const SipMessage& response);
      void sendOffer(const SdpContents& offer);
      void queueNit(std::unique_ptr<SipMessage> request);
      void sendNextNit();
      void endAfterError(const SipMessage& response);
      void answerPeerOffer(const SdpContents& answer);
      void onReferWithSubscription(const SipMessage& refer);
      ClientSubscriptionHandle referSubscription(const SipMessage& response);
      // The peer's offer: onOffer, or our last answer when nothing changed.
      void takePeerOffer(const SipMessage& request, std::unique_ptr<SdpContents> sdp);
      // 500 with a random Retry-After of 0-10 s.
      void sendRetryLater(const SipMessage& request);

      // Our re-INVITE or UPDATE in progress, and the offer it carries.
      std::unique_ptr<SipMessage> mOfferRequest;
      // The peer's re-INVITE or UPDATE we still answer.
      std::unique_ptr<SipMessage> mPeerOfferRequest;
      bool mPeerOfferless = false; // the peer's re-INVITE has no offer
      std::deque<std::unique_ptr<SipMessage>> mNitQueue;
      bool mNitOutstanding = false;
      std::shared_ptr<SipMessage> mLastNit;
      std::deque<std::unique_ptr<SipMessage>> mPeerNits;
      std::unique_ptr<SipMessage> mPeerReferNoSub;
      std::unique_ptr<SipMessage> mByeSent;
      std::unique_ptr<SdpContents> mGlareOffer; // our offer refused with 491, retried later
      bool mRefreshing = false;                 // our re-INVITE refreshes the session timer
};

} // namespace resip
