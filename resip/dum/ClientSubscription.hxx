#pragma once

#include "resip/dum/BaseUsage.hxx"
#include "resip/rutil/Data.hxx"

#include <cstdint>
#include <memory>
#include <optional>

namespace resip
{

class ClientSubscriptionHandler;
class Dialog;
class SipMessage;

// A subscription we hold in one dialog (RFC 6665 subscriber): the one a
// SUBSCRIBE of ours made, or the implicit one of a REFER we sent. NOTIFYs
// are reported by Subscription-State and answered through acceptUpdate or
// rejectUpdate (terminating ones the DUM answers 200 itself). It refreshes
// before expiry, asks the handler before retrying a failure, and ends with
// a SUBSCRIBE carrying Expires: 0.
class ClientSubscription : public BaseUsage
{
   public:
      // 64 x T1: how long a NOTIFY may take after the 2xx.
      static constexpr std::uint64_t NotifyWaitMs = 64 * 500;

      // `subscribe`: the SUBSCRIBE that made it (null for a REFER's).
      ClientSubscription(DialogUsageManager& dum, Dialog& dialog, const Data& event, const Data& id,
                         std::shared_ptr<SipMessage> subscribe);
      ~ClientSubscription() override;

      ClientSubscriptionHandle getHandle();
      AppDialogHandle getAppDialog();

      // Answers the NOTIFY last reported.
      void acceptUpdate(int code = 200, const char* reason = nullptr);
      void rejectUpdate(int code = 400, const Data& reason = Data::Empty);
      // Un-SUBSCRIBEs (Expires: 0) unless already terminated; onTerminated
      // follows the final NOTIFY (or its absence).
      void end() override;
      // A refresh now (with `expires` when above 0).
      void requestRefresh(std::uint32_t expires = 0);
      // The request that made it was accepted (the 2xx to a REFER): without
      // a NOTIFY within NotifyWaitMs the handler hears onNotifyNotReceived.
      void awaitNotify();

      const Data& getEventType() const { return mEvent; }
      const Data& getId() const { return mId; }
      bool isTerminated() const { return mTerminated; }
      // Its dialog or dialog set is going: done, without any report.
      void forget();
      // The requested expiry, and what the notifier last granted.
      std::uint32_t getRequestedExpires() const { return mRequestedExpires; }
      std::uint32_t getGrantedExpires() const { return mGrantedExpires; }

      // Whether `response` answers our latest SUBSCRIBE.
      bool answers(const SipMessage& response) const;
      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;
      SipMessage* requestForAuth(const SipMessage& response) override;
      void resendAfterAuth(SipMessage& request) override;

      // Delay before the refresh of an `expires` seconds subscription.
      static std::uint64_t refreshDelayMs(std::uint32_t expires);
      // The handler's retry answer as a delay; nothing for no retry.
      static std::optional<std::uint64_t> retryDelayMs(int answer);

   private:
      ClientSubscriptionHandler& handler();
      void onNotify(const SipMessage& notify);
      void onResponse(const SipMessage& response);
      void respond(const SipMessage& notify, int code, const Data& reason = Data::Empty);
      void askRetry(const SipMessage& msg, int retryAfter);
      void terminate(const SipMessage* msg);
      void sendSubscribe(std::uint32_t expires);
      void scheduleRefresh(std::uint32_t expires);
      bool canResubscribe() const;

      Dialog& mDialog;
      Data mEvent;
      Data mId;
      std::shared_ptr<SipMessage> mLastRequest;
      std::unique_ptr<SipMessage> mUnanswered;
      std::uint32_t mRequestedExpires = 3600;
      std::uint32_t mGrantedExpires = 0;
      std::uint64_t mRefreshSeq = 0;
      std::uint64_t mWaitSeq = 0;
      bool mGotNotify = false;
      bool mEnding = false;
      bool mRetryWait = false;
      bool mTerminated = false;
      bool mDetached = false;
};

} // namespace resip
