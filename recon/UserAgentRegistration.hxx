#pragma once

#include "recon/UserAgent.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/Handles.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace resip
{
class SipMessage;
}

namespace recon
{

class ConversationProfile;

// One account's binding at its registrar: the dialog set that owns the
// account's REGISTER client. Created on the SIP processing thread; the
// dialog-usage manager owns it once its REGISTER is sent and deletes it when
// the client is gone. Lives in the user agent's registration map meanwhile.
class UserAgentRegistration : public resip::AppDialogSet
{
   public:
      UserAgentRegistration(UserAgent& userAgent, resip::DialogUsageManager& dum, ConversationProfileHandle account);

      // Builds the REGISTER of `profile` (its default From as address of
      // record, its extra Contact parameters and headers) and sends it.
      void start(const std::shared_ptr<ConversationProfile>& profile);

      // Un-REGISTERs the binding; once only.
      void end() override;
      // Drops the client without sending anything; once only.
      void stop();
      // Refreshes now with `expires` (0: keep). False when this registration
      // cannot go on, so that the caller makes a new one.
      virtual bool forceRefresh(bool connectionLost, std::uint32_t expires, bool networkSwitch);
      void clearNetworkAssociation();
      void refreshWithOverrideHost();
      // The client's own contacts as the registrar got them (with the host
      // the stack filled in); empty before the first answer.
      std::vector<resip::Uri> getContacts() const;

      // Results of the REGISTER client, forwarded by the user agent.
      virtual void onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& response);
      virtual void onFailure(resip::ClientRegistrationHandle h, const resip::SipMessage& response);
      virtual void onRemoved(resip::ClientRegistrationHandle h, const resip::SipMessage& response);
      virtual int onRequestRetry(resip::ClientRegistrationHandle h, int retrySeconds,
                                 const resip::SipMessage& response);

      ConversationProfileHandle account() const { return mAccount; }
      bool ended() const { return mEnded; }
      // Answered, never with a 2xx, and no REGISTER out: nothing is or will
      // be bound at the registrar.
      bool nothingBound() const;
      // The un-REGISTER (or final failure while ending) is answered.
      bool removed() const { return mRemoved; }
      // The user agent's monotonic clock at the last 2xx; 0 before.
      std::uint64_t lastSuccessMs() const { return mLastSuccessMs; }
      const std::optional<resip::Tuple>& flow() const { return mFlow; }
      // `connection` carried our REGISTERs: the one of the last answer, or
      // the one the REGISTER out went over (requestWentOver).
      bool carriedBy(const resip::Tuple& connection) const;
      // While a REGISTER is out: `connection` goes to the registrar over our
      // transport and was opened since the last answer, so the REGISTER went
      // over it (after a lost connection it opens a new one, which we learn
      // of only from an answer).
      bool requestWentOver(const resip::Tuple& connection) const;
      // A REGISTER of the client is out and its answer still to come.
      bool requestOut() const;
      // Seconds of the REGISTER retry now under way after a lost connection
      // (0 before the first); none when not reconnecting.
      std::optional<int> reconnectDelay() const { return mReconnectDelay; }
      // The last retry answer was the first paced one.
      bool startedReconnecting() const;
      // True the first time it is asked after an answer: the host hears of a
      // registrar out of reach once, at the first paced retry or when the
      // REGISTER out is lost with its connection, whichever comes first.
      bool firstReportOfLoss();
      resip::ClientRegistrationHandle handle() const { return mHandle; }

   protected:
      ~UserAgentRegistration() override;

   private:
      // An answer for a registration ended before it had a handle.
      void finishEnded(resip::ClientRegistrationHandle h);

      UserAgent& mUserAgent;
      ConversationProfileHandle mAccount;
      resip::ClientRegistrationHandle mHandle;
      std::uint64_t mLastSuccessMs = 0;
      std::optional<resip::Tuple> mFlow;
      bool mConnectionLost = false;
      bool mEnded = false;
      bool mStopped = false;   // ended without un-REGISTER
      bool mAnswered = false;  // the first REGISTER has its answer
      bool mRegistered = false;
      bool mRemoved = false;
      // A refresh asked for while a REGISTER was out (0: keep the expiry).
      std::optional<std::uint32_t> mPendingRefresh;
      std::optional<int> mReconnectDelay;
      bool mLossReported = false;
};

} // namespace recon
