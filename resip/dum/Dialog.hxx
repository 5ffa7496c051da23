#pragma once

#include "resip/dum/DialogId.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/Uri.hxx"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace resip
{

class AppDialog;
class BaseUsage;
class ClientSubscription;
class DialogSet;
class DialogUsageManager;
class InviteSession;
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

      // A request or response for this dialog: to the subscription it
      // names, else to its INVITE session; otherwise requests are answered
      // 481 and responses dropped.
      void dispatch(const SipMessage& msg);

      // --- dialog state (RFC 3261 12.1) ---
      // Made by a 1xx/2xx (with tag) to our INVITE `request`; without an
      // application dialog for a fork that is only ended (ACK and BYE).
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const SipMessage& response,
             bool withAppDialog = true);
      // Made by a request from the peer that we answer with `localTag`.
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const Data& localTag,
             const NameAddr& localContact);
      // For dialogs made by the msg-only constructor (subscriptions): learns
      // tags, route set, remote target and CSeqs. `msg` is the peer's
      // dialog-creating request (we are UAS), or the response or request
      // that answered one of ours (we are UAC; `ours` is our request).
      void initAsUas(const SipMessage& request);
      void initAsUac(const SipMessage& ours, const SipMessage& answer);
      // A new request inside the dialog: Request-URI = remote target, route
      // set, tags, the next local CSeq, our Contact.
      std::unique_ptr<SipMessage> makeRequest(MethodTypes method);
      // A response to a request of the peer, with our tag and Contact.
      std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code);
      // The Contact (and, for a UAC, the Record-Route of a 2xx) of `msg`
      // becomes the remote target.
      void updateRemoteTarget(const SipMessage& msg);
      void setRouteSetFromResponse(const SipMessage& response);
      // False for a request older than the last one (answer 500).
      bool acceptRemoteCSeq(const SipMessage& request);
      // Keeps the local CSeq above one a request was re-sent with.
      void seenLocalCSeq(std::uint32_t cseq);
      const NameAddr& localNameAddr() const { return mLocalNameAddr; }
      const NameAddr& remoteNameAddr() const { return mRemoteNameAddr; }
      const NameAddr& localContact() const { return mLocalContact; }
      const Uri& remoteTarget() const { return mRemoteTarget; }
      std::uint32_t& localCSeq() { return mLocalCSeq; }

      // --- the INVITE session ---
      InviteSession* getInviteSession() const { return mInviteSession.get(); }
      void setInviteSession(std::unique_ptr<InviteSession> session);
      // The session is over: deleted at the end of the step, and the dialog
      // with it when it holds nothing else.
      void inviteSessionEnded();
      bool hasUsage() const { return usageCount() != 0; }
      // Trades application dialogs with `other` (the answering-fork hook).
      void swapAppDialog(Dialog& other) { std::swap(mAppDialog, other.mAppDialog); }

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
      std::size_t usageCount() const
      {
         return mClientSubscriptions.size() + mServerSubscriptions.size() + (mInviteSession ? 1 : 0);
      }
      // Its usages are all gone: the dialog set drops the dialog. (A dialog
      // that never had one is left to whoever made it.)
      bool isEmpty() const { return mHadUsage && usageCount() == 0; }
      // For digest answers: the usage that sent the request `response`
      // answers.
      BaseUsage* findUsageForAuth(const SipMessage& response) const;

   private:
      bool dispatchSubscription(const SipMessage& msg);
      bool refusedOutOfOrder(const SipMessage& request);

      DialogUsageManager& mDum;
      DialogSet& mDialogSet;
      DialogId mId;
      AppDialog* mAppDialog = nullptr; // deleted with the dialog

      NameAddr mLocalNameAddr;
      NameAddr mRemoteNameAddr;
      NameAddr mLocalContact;
      Uri mRemoteTarget;
      std::vector<NameAddr> mRouteSet;
      std::uint32_t mLocalCSeq = 0;
      std::optional<std::uint32_t> mRemoteCSeq;
      bool mHadUsage = false;
      unsigned mServerRefers = 0;
      std::unique_ptr<InviteSession> mInviteSession;
      std::vector<std::unique_ptr<ClientSubscription>> mClientSubscriptions;
      std::vector<std::unique_ptr<ServerSubscription>> mServerSubscriptions;
};

} // namespace resip
