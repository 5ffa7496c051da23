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
class DialogSet;
class DialogUsageManager;
class InviteSession;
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

      // A request or response for this dialog: to its INVITE session when
      // it has one; otherwise requests are answered 481 and responses dropped.
      void dispatch(const SipMessage& msg);

      // --- dialog state (RFC 3261 12.1) ---
      // Made by a 1xx/2xx (with tag) to our INVITE `request`; without an
      // application dialog for a fork that is only ended (ACK and BYE).
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const SipMessage& response,
             bool withAppDialog = true);
      // Made by a request from the peer that we answer with `localTag`.
      Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const Data& localTag,
             const NameAddr& localContact);
      // A new request inside the dialog with the next local CSeq.
      std::unique_ptr<SipMessage> makeRequest(MethodTypes method);
      // A response to a request of the peer, with our tag and Contact.
      std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code);
      // The Contact (and, for a UAC, the Record-Route of a 2xx) of `msg`
      // becomes the remote target.
      void updateRemoteTarget(const SipMessage& msg);
      void setRouteSetFromResponse(const SipMessage& response);
      // False for a request older than the last one (answer 500).
      bool acceptRemoteCSeq(const SipMessage& request);
      const NameAddr& localNameAddr() const { return mLocalNameAddr; }
      const NameAddr& remoteNameAddr() const { return mRemoteNameAddr; }
      const NameAddr& localContact() const { return mLocalContact; }
      const Uri& remoteTarget() const { return mRemoteTarget; }
      std::uint32_t& localCSeq() { return mLocalCSeq; }

      InviteSession* getInviteSession() const { return mInviteSession.get(); }
      void setInviteSession(std::unique_ptr<InviteSession> session);
      // The session is over: deleted at the end of the step, and the dialog
      // with it when it holds nothing else.
      void inviteSessionEnded();
      bool hasUsage() const { return mInviteSession != nullptr; }
      // Trades application dialogs with `other` (the answering-fork hook).
      void swapAppDialog(Dialog& other) { std::swap(mAppDialog, other.mAppDialog); }

   private:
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
      std::unique_ptr<InviteSession> mInviteSession;
};

} // namespace resip
