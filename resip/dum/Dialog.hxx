#pragma once

#include "resip/dum/DialogId.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <memory>
#include <vector>

namespace resip
{

class AppDialog;
class BaseUsage;
class ClientSubscription;
class DialogSet;
class DialogUsageManager;
class ServerSubscription;
class SipMessage;

// One dialog (RFC 3261 12) of a dialog set: its id and its application
// object. Made from the first message carrying the remote tag; owned by the
// dialog set. Session and subscription usages attach here.
class Dialog
{
   public:
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& msg);
      ~Dialog();
      Dialog(const Dialog&) = delete;
      Dialog& operator=(const Dialog&) = delete;

      const DialogId& getId() const { return mId; }
      DialogSet& getDialogSet() { return mDialogSet; }
      AppDialog* getAppDialog() const { return mAppDialog; }

      // A request or response for this dialog. Requests no usage takes are
      // answered 481; responses no usage takes are dropped.
      void dispatch(const SipMessage& msg);

      // --- dialog state (RFC 3261 12.1), for requests inside the dialog ---
      // Learns tags, route set, remote target and CSeqs. `msg` is the
      // peer's dialog-creating request (we are UAS), or the response or
      // request that answered one of ours (we are UAC; `ours` is our
      // request).
      void initAsUas(const SipMessage& request);
      void initAsUac(const SipMessage& ours, const SipMessage& answer);
      // A new request inside the dialog: Request-URI = remote target, route
      // set, tags, the next local CSeq, our Contact.
      std::unique_ptr<SipMessage> makeRequest(MethodTypes method);
      // A request the peer sent in the dialog refreshes the remote target.
      void updateRemoteTarget(const SipMessage& msg);
      // Keeps the local CSeq above one a request was re-sent with.
      void seenLocalCSeq(std::uint32_t cseq);

      // --- subscriptions of this dialog ---
      // A NOTIFY of `event` (with `id`, may be empty) goes here.
      ClientSubscription& makeClientSubscription(const Data& event, const Data& id,
                                                 std::shared_ptr<SipMessage> subscribe = nullptr);
      // `request` is the SUBSCRIBE or REFER received.
      ServerSubscription& makeServerSubscription(const SipMessage& request);
      // How many REFERs made a subscription here before this one (their
      // NOTIFYs name theirs with an id from the second on).
      unsigned countServerRefer() { return mServerRefers++; }
      ClientSubscription* findClientSubscription(const Data& event, const Data& id) const;
      ServerSubscription* findServerSubscription(const Data& event, const Data& id) const;
      const std::vector<std::unique_ptr<ClientSubscription>>& clientSubscriptions() const
      {
         return mClientSubscriptions;
      }
      const std::vector<std::unique_ptr<ServerSubscription>>& serverSubscriptions() const
      {
         return mServerSubscriptions;
      }
      // The usage is done: it is deleted at the end of the current step.
      void removeUsage(BaseUsage* usage);
      std::size_t usageCount() const { return mClientSubscriptions.size() + mServerSubscriptions.size(); }
      // Its subscriptions are all gone: the dialog set drops the dialog.
      // (A dialog that never had one is left to whoever made it; another
      // kind of usage added here must count in usageCount.)
      bool isEmpty() const { return mHadUsage && usageCount() == 0; }
      // For digest answers: the usage that sent the request `response`
      // answers.
      BaseUsage* findUsageForAuth(const SipMessage& response) const;

   private:
      bool dispatchSubscription(const SipMessage& msg);

      DialogUsageManager& mDum;
      DialogSet& mDialogSet;
      DialogId mId;
      AppDialog* mAppDialog = nullptr; // deleted with the dialog

      NameAddr mLocalNameAddr;
      NameAddr mRemoteNameAddr;
      NameAddr mRemoteTarget;
      std::vector<NameAddr> mRouteSet;
      std::uint32_t mLocalCSeq = 0;
      bool mHadUsage = false;
      unsigned mServerRefers = 0;
      std::vector<std::unique_ptr<ClientSubscription>> mClientSubscriptions;
      std::vector<std::unique_ptr<ServerSubscription>> mServerSubscriptions;
};

} // namespace resip
