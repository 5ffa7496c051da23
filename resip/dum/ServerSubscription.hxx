#pragma once

#include "resip/dum/BaseUsage.hxx"
#include "resip/rutil/Data.hxx"

#include <cstdint>
#include <deque>
#include <memory>

namespace resip
{

class Contents;
class Dialog;
class ServerSubscriptionHandler;
class SipMessage;
class UserProfile;

// A subscription someone holds on us (RFC 6665 notifier) in one dialog: made
// by a SUBSCRIBE, or the implicit one of a REFER (RFC 3515), whose NOTIFYs
// carry message/sipfrag. The application answers the request (accept or
// reject, then send) and sends NOTIFYs with update(); one NOTIFY is out at a
// time, later ones wait their turn. Refreshes are answered by the DUM; the
// subscriber's Expires: 0, our expiry and end() send the final NOTIFY.
class ServerSubscription : public BaseUsage
{
   public:
      // 64 x T1: an unanswered request's usage goes after this.
      static constexpr std::uint64_t UnansweredMs = 64 * 500;
      // The implicit subscription of a REFER.
      static constexpr std::uint32_t ReferExpires = 60;

      ServerSubscription(DialogUsageManager& dum, Dialog& dialog, const SipMessage& request);
      ~ServerSubscription() override;

      ServerSubscriptionHandle getHandle();
      AppDialogHandle getAppDialog();
      std::shared_ptr<UserProfile> getUserProfile();

      // The answer to the SUBSCRIBE or REFER, to be passed to send().
      std::shared_ptr<SipMessage> accept(int code = 202);
      std::shared_ptr<SipMessage> reject(int code);
      // Sends an answer made by accept or reject, or a NOTIFY made by
      // makeNotify. A 2xx to a REFER is followed by the NOTIFY
      // "SIP/2.0 100 Trying"; a failure ends the subscription.
      void send(std::shared_ptr<SipMessage> msg);

      // A NOTIFY with the current state and `body` (the last body when
      // null), not yet sent.
      std::shared_ptr<SipMessage> makeNotify(const Contents* body = nullptr);
      // makeNotify and send.
      void update(const Contents* body);
      // State for later NOTIFYs: "active" (default after accept) or
      // "pending".
      void setSubscriptionState(const Data& state) { mState = state; }

      // The REFER's new call progressed: a sipfrag NOTIFY
      // "SIP/2.0 <code> <reason>"; a final code terminates the subscription.
      void sendReferProgress(int code, const Data& reason = Data::Empty);

      // The final NOTIFY: Subscription-State: terminated;reason=noresource.
      void end() override;
      void end(const Data& reason, const Contents* body = nullptr);

      const Data& getEventType() const { return mEvent; }
      const Data& getId() const { return mId; }
      bool isRefer() const { return mRefer; }
      // Its dialog or dialog set is going: done, without any report.
      void forget();
      std::uint32_t getExpires() const { return mExpires; }
      const SipMessage& getLastRequest() const { return *mRequest; }

      // Whether `response` answers our NOTIFY now out.
      bool answers(const SipMessage& response) const;
      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;
      SipMessage* requestForAuth(const SipMessage& response) override;
      void resendAfterAuth(SipMessage& request) override;

   private:
      ServerSubscriptionHandler& handler();
      void onSubscribe(const SipMessage& subscribe);
      void onNotifyResponse(const SipMessage& response);
      std::shared_ptr<SipMessage> makeTerminatingNotify(const Data& reason, const Contents* body);
      void sendNotify(std::shared_ptr<SipMessage> notify);
      void sendResponse(const SipMessage& response);
      void scheduleExpiry();
      void finish(bool report);

      Dialog& mDialog;
      Data mEvent;
      Data mId;
      bool mRefer = false;
      bool mIdInNotify = false;
      std::shared_ptr<SipMessage> mRequest;
      bool mAnswered = false;
      bool mAccepted = false;
      std::uint32_t mExpires = 3600;
      Data mState{"active"};
      std::unique_ptr<Contents> mLastBody;
      std::shared_ptr<SipMessage> mOutstanding;
      std::deque<std::shared_ptr<SipMessage>> mQueued;
      std::uint64_t mTimerSeq = 0;
      bool mEnding = false;
      bool mDone = false;
      bool mDetached = false;
};

} // namespace resip
