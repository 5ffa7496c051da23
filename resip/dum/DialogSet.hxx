#pragma once

#include "resip/dum/DialogId.hxx"
#include "resip/dum/DialogSetId.hxx"

#include <functional>
#include <map>
#include <memory>

namespace resip
{

class AppDialogSet;
class BaseUsage;
class ClientPagerMessage;
class ClientRegistration;
class Dialog;
class DialogUsageManager;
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
      // The dialog of `msg` (made, with its AppDialog, when new).
      Dialog& findOrCreateDialog(const SipMessage& msg);
      std::size_t dialogCount() const { return mDialogs.size(); }
      bool isEmpty() const
      {
         return !mClientRegistration && mDialogs.empty() && !mClientPagerMessage && !mServerRequest &&
                !mCreatorPending;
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
      // Drops dialogs whose usages are all gone.
      void reapDialogs();
      // The kept request a 401 or 407 answers, and how to send it again.
      struct AuthRetry
      {
            SipMessage* request = nullptr;
            std::function<void(SipMessage&)> resend;
      };
      AuthRetry findAuthRetry(const SipMessage& response);

   private:
      bool dispatchSubscriptionCreation(const SipMessage& msg);
      void endOtherUsages();
      void destroyOtherUsages();

      DialogUsageManager& mDum;
      AppDialogSet* mAppDialogSet;
      DialogSetId mId;
      std::shared_ptr<UserProfile> mUserProfile;
      std::map<DialogId, std::unique_ptr<Dialog>> mDialogs;
      std::unique_ptr<ClientRegistration> mClientRegistration;
      std::shared_ptr<SipMessage> mCreator;
      bool mCreatorPending = false;
      bool mEnding = false;
      std::unique_ptr<ClientPagerMessage> mClientPagerMessage;
      std::unique_ptr<BaseUsage> mServerRequest;
};

} // namespace resip
