#pragma once

#include "resip/dum/DialogId.hxx"
#include "resip/dum/DialogSetId.hxx"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace resip
{

class AppDialogSet;
class Data;
class BaseUsage;
class ClientPagerMessage;
class ClientRegistration;
class Dialog;
class DialogUsageManager;
class DumTimeout;
class NameAddr;
class RedirectManager;
class ServerInviteSession;
class SipMessage;
class UserProfile;

// Everything that one request of ours (or one incoming dialog-creating
// request) leads to: its dialogs and its usages. Owned by the DUM, which
// reaps it once it holds neither dialogs nor usages. On destruction it
// forgets its auth state and hands its AppDialogSet to the DUM for deferred
// deletion.
class DialogSet
{
   public:
      DialogSet(DialogUsageManager& dum, AppDialogSet* appDialogSet, const DialogSetId& id,
                std::shared_ptr<UserProfile> profile);
      ~DialogSet();
      DialogSet(const DialogSet&) = delete;
      DialogSet& operator=(const DialogSet&) = delete;

      const DialogSetId& getId() const { return mId; }
      AppDialogSet* getAppDialogSet() const { return mAppDialogSet; }
      const std::shared_ptr<UserProfile>& getUserProfile() const { return mUserProfile; }

      // A response to one of the set's requests (client auth already done),
      // or a request for one of its dialogs.
      void dispatch(const SipMessage& msg);
      // Ends every usage.
      void end();
      // Removes every usage and dialog without sending anything.
      void destroyAll();

      ClientRegistration* getClientRegistration() const { return mClientRegistration.get(); }
      ClientRegistration& makeClientRegistration(std::shared_ptr<SipMessage> request);
      // The usage is done: it is deleted at the end of the current step.
      void removeUsage(BaseUsage* usage);

      Dialog* findDialog(const DialogId& id) const;
      Dialog* findDialog(const DialogKey& key) const;
      // The dialog of `msg` (made, with its AppDialog, when new).
      Dialog& findOrCreateDialog(const SipMessage& msg);
      std::size_t dialogCount() const { return mDialogs.size(); }
      bool isEmpty() const
      {
         return !mClientRegistration && mDialogs.empty() && !mClientPagerMessage && !mServerRequest &&
                !mCreatorPending && !mInviteOutstanding;
      }

      // --- subscriptions, pager, requests answered outside dialogs ---
      // The request that makes this set's dialogs (our SUBSCRIBE); kept for
      // retries.
      void setCreatorRequest(std::shared_ptr<SipMessage> request);
      const std::shared_ptr<SipMessage>& getCreatorRequest() const { return mCreator; }
      // Sends the creator again (CSeq + 1, new branch): a new subscription.
      void resubscribe();
      // end() was called: no retry, and dialogs still to come end at once.
      bool isEnding() const { return mEnding; }
      ClientPagerMessage& makeClientPagerMessage(std::shared_ptr<SipMessage> request);
      ClientPagerMessage* getClientPagerMessage() const { return mClientPagerMessage.get(); }
      // A usage answering one received request (out-of-dialog, pager).
      template <class T>
      T& makeServerRequest(const SipMessage& request)
      {
         auto usage = std::make_unique<T>(mDum, *this, request);
         T& ref = *usage;
         mServerRequest = std::move(usage);
         return ref;
      }
      BaseUsage* getServerRequest() const { return mServerRequest.get(); }
      // Every usage of the set and of its dialogs.
      std::size_t usageCount() const;
      // Drops dialogs whose usages are all gone, and deletes the dialogs
      // ended during the step.
      void reapDialogs();
      // The kept request a 401 or 407 answers, and how to send it again.
      struct AuthRetry
      {
            SipMessage* request = nullptr;
            std::function<void(SipMessage&)> resend;
      };
      AuthRetry findAuthRetry(const SipMessage& response);

      // --- INVITE ---
      // UAC: sends the INVITE that makes the set and answers its responses.
      void sendInvite(std::shared_ptr<SipMessage> invite);
      const std::shared_ptr<SipMessage>& getInviteRequest() const { return mInvite; }
      // UAS: the dialog and session of an incoming INVITE answered with
      // `localTag`.
      ServerInviteSession& makeServerInviteSession(std::shared_ptr<const SipMessage> invite, const Data& localTag,
                                                   const NameAddr& localContact);
      // The transaction id of the INVITE the set was made for (either side).
      const Data& inviteTransactionId() const { return mInviteTid; }
      // UAC: CANCEL of the INVITE (sent once it has a 1xx); every early
      // dialog ends with the 487.
      void cancelInvite();
      bool isCancelled() const { return mCancelled; }
      // A dialog of the set has had a 2xx to the INVITE.
      bool hasConnectedDialog() const { return mConnected; }
      void dispatch(const DumTimeout& timeout);
      // The dialog's last usage is gone; it is deleted at the end of the step.
      void dialogEnded(const DialogId& id);
      std::size_t inviteSessionCount() const;
      std::vector<Dialog*> dialogs() const;

      // The INVITE again (after a challenge was answered).
      void resendInvite();

   private:
      bool dispatchSubscriptionCreation(const SipMessage& msg);
      void endOtherUsages();
      void destroyOtherUsages();
      void onInviteResponse(const SipMessage& response);
      void onInviteFailure(const SipMessage& response);
      Dialog* makeClientDialog(const SipMessage& response, bool& created);
      void endStaleFork(const SipMessage& response);
      void startSetTimer(int type, std::uint64_t ms);
      void endInviteUsages();
      void swapAnsweringFork(Dialog& answering, const SipMessage& response);
      // Tells the REFER that asked for the INVITE (if any) how it went.
      void reportReferProgress(int code, const Data& reason);

      DialogUsageManager& mDum;
      AppDialogSet* mAppDialogSet;
      DialogSetId mId;
      std::shared_ptr<UserProfile> mUserProfile;
      std::map<DialogId, std::unique_ptr<Dialog>, std::less<>> mDialogs;
      std::unique_ptr<ClientRegistration> mClientRegistration;
      std::shared_ptr<SipMessage> mCreator;
      bool mCreatorPending = false;
      bool mEnding = false;
      std::unique_ptr<ClientPagerMessage> mClientPagerMessage;
      std::unique_ptr<BaseUsage> mServerRequest;

      std::vector<std::unique_ptr<Dialog>> mDeadDialogs;
      std::shared_ptr<SipMessage> mInvite;
      Data mInviteTid;
      std::unique_ptr<RedirectManager> mRedirects;
      bool mInviteOutstanding = false; // UAC INVITE without final response
      bool mCancelled = false;
      bool mConnected = false;
      bool mStaleTimerStarted = false;
      std::uint64_t mTimerSeq = 0;
};

} // namespace resip
