#include "resip/dum/Dialog.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <algorithm>

namespace resip
{

Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& msg)
   : mDum(dum), mDialogSet(dialogSet), mId(msg)
{
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(msg);
}

Dialog::~Dialog()
{
   // The session goes first: it may still name the application dialog.
   mInviteSession.reset();
   delete mAppDialog;
}

void Dialog::dispatch(const SipMessage& msg)
{
   if (mInviteSession)
   {
      mInviteSession->dispatch(msg);
      return;
   }
   if (msg.isRequest() && msg.method() != ACK)
   {
      mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
      return;
   }
   StackLog(1, "dialog " << mId << " dropped " << msg.brief());
}

namespace
{
const Data& tagOf(const NameAddr& na)
{
   return na.exists(p_tag) ? na.param(p_tag) : Data::Empty;
}
} // namespace

Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const SipMessage& response,
               bool withAppDialog)
   : mDum(dum), mDialogSet(dialogSet),
     mId(request.header(h_CallId).value(), tagOf(request.header(h_From)), tagOf(response.header(h_To))),
     mLocalNameAddr(request.header(h_From)), mRemoteNameAddr(response.header(h_To)),
     mLocalCSeq(request.header(h_CSeq).sequence())
{
   if (request.exists(h_Contacts) && !request.header(h_Contacts).empty())
   {
      mLocalContact = request.header(h_Contacts).front();
   }
   mRemoteTarget = request.header(h_RequestLine).uri();
   setRouteSetFromResponse(response);
   updateRemoteTarget(response);
   if (!withAppDialog) return;
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(response);
}

Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const Data& localTag,
               const NameAddr& localContact)
   : mDum(dum), mDialogSet(dialogSet), mId(request.header(h_CallId).value(), localTag, tagOf(request.header(h_From))),
     mLocalNameAddr(request.header(h_To)), mRemoteNameAddr(request.header(h_From)), mLocalContact(localContact),
     mRemoteCSeq(request.header(h_CSeq).sequence())
{
   mLocalNameAddr.param(p_tag) = localTag;
   // Our CSeq space starts anywhere (RFC 3261 12.1.1); keep it small.
   mLocalCSeq = static_cast<std::uint32_t>(Random::getRandom() % 10000);
   if (request.exists(h_RecordRoutes))
   {
      for (const NameAddr& r : request.header(h_RecordRoutes)) mRouteSet.push_back(r);
   }
   updateRemoteTarget(request);
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(request);
}

void Dialog::setRouteSetFromResponse(const SipMessage& response)
{
   mRouteSet.clear();
   if (!response.exists(h_RecordRoutes)) return;
   for (const NameAddr& r : response.header(h_RecordRoutes)) mRouteSet.push_back(r);
   std::reverse(mRouteSet.begin(), mRouteSet.end());
}

void Dialog::updateRemoteTarget(const SipMessage& msg)
{
   if (msg.exists(h_Contacts) && msg.header(h_Contacts).size() == 1 && !msg.header(h_Contacts).front().isAllContacts())
   {
      mRemoteTarget = msg.header(h_Contacts).front().uri();
   }
}

bool Dialog::acceptRemoteCSeq(const SipMessage& request)
{
   const std::uint32_t seq = request.header(h_CSeq).sequence();
   if (request.method() == ACK || request.method() == CANCEL) return true;
   if (mRemoteCSeq && seq <= *mRemoteCSeq) return false;
   mRemoteCSeq = seq;
   return true;
}

std::unique_ptr<SipMessage> Dialog::makeRequest(MethodTypes method)
{
   NameAddr target(mRemoteNameAddr);
   auto req = MessageFactory::makeRequest(target, mLocalNameAddr, mLocalContact, method);
   req->header(h_RequestLine).uri() = mRemoteTarget;
   req->header(h_CallId).setValue(mId.getCallId());
   req->header(h_From) = mLocalNameAddr;
   req->header(h_To) = mRemoteNameAddr;
   if (method != ACK && method != CANCEL) ++mLocalCSeq;
   req->header(h_CSeq).sequence() = mLocalCSeq;
   if (!mRouteSet.empty())
   {
      auto& routes = req->header(h_Routes);
      for (const NameAddr& r : mRouteSet) routes.push_back(r);
   }
   return req;
}

std::unique_ptr<SipMessage> Dialog::makeResponse(const SipMessage& request, int code)
{
   auto response = MessageFactory::makeResponse(request, code);
   if (code > 100) response->header(h_To).param(p_tag) = mId.getLocalTag();
   if (code > 100 && code < 300 && (request.method() == INVITE || request.method() == UPDATE) &&
       !mLocalContact.uri().scheme().empty())
   {
      response->header(h_Contacts).clear();
      response->header(h_Contacts).push_back(mLocalContact);
   }
   return response;
}

void Dialog::setInviteSession(std::unique_ptr<InviteSession> session)
{
   mInviteSession = std::move(session);
}

void Dialog::inviteSessionEnded()
{
   if (!mInviteSession) return;
   mDum.scheduleUsageRemoval(std::move(mInviteSession));
   mDialogSet.dialogEnded(mId);
}

} // namespace resip
