/*
 * Keeps the state of one SIP dialog and routes its messages to the usages living in it. A
 * constructor sets the id; the one taking only a message leaves addresses, route set and remote
 * target empty, so initAsUas() or initAsUac() has to follow before makeRequest() is of use.
 * Incoming messages enter at dispatch(), which tries the subscriptions first, then the INVITE
 * session, and otherwise refuses or drops. A finished usage is handed to the DUM for later
 * deletion instead of being deleted in place, because its own code may be what called in.
 */
#include "resip/dum/Dialog.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/ClientSubscription.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <algorithm>

namespace resip
{

namespace
{

// Empty stands both for no Event header and for an Event without an id; findByEvent() treats the
// two alike.
Data eventId(const SipMessage& msg)
{
   if (!msg.exists(h_Event)) return Data::Empty;
   const Token& event = msg.header(h_Event);
   return event.exists(p_id) ? event.param(p_id) : Data::Empty;
}

Data eventType(const SipMessage& msg)
{
   // An Event header wins, even on a REFER. A response to a REFER without one gives an empty type,
   // since the fallback is for requests.
   if (msg.exists(h_Event)) return msg.header(h_Event).value();
   // A REFER creates the "refer" package's subscription.
   if (msg.isRequest() && msg.method() == REFER) return Data("refer");
   return Data::Empty;
}

// An id matches exactly; a missing id on either side matches the first
// subscription of the package (the first REFER of a dialog may leave it out).
template <class T>
T* findByEvent(const std::vector<std::unique_ptr<T>>& list, const Data& event, const Data& id)
{
   // With ids "1" and "" in the list, a search for "" skips past "1" to the exact match, and one
   // for "7" falls back to the entry without an id. With ids "1" and "2", a search for "7" finds
   // nothing.
   T* loose = nullptr;
   for (const auto& s : list)
   {
      if (!s->getEventType().isEqualNoCase(event)) continue;
      if (s->getId() == id) return s.get();
      if ((id.empty() || s->getId().empty()) && !loose) loose = s.get();
   }
   return loose;
}

// Returns a reference into `na` when the tag exists, so the result must not outlive the address it
// came from.
const Data& tagOf(const NameAddr& na)
{
   return na.exists(p_tag) ? na.param(p_tag) : Data::Empty;
}

} // namespace

Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& msg)
   : mDum(dum), mDialogSet(dialogSet), mId(msg)
{
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(msg);
}

Dialog::~Dialog()
{
   // The session goes first: it may still name the application dialog.
   mInviteSession.reset();
   // Subscriptions outlive the dialog until the end of the step: code of
   // theirs may be on the stack (a handler that destroyed the set).
   for (auto& s : mClientSubscriptions)
   {
      // The usage was built with a reference to this dialog and now outlives it, so it is told to
      // forget before it is handed over.
      s->forget();
      mDum.scheduleUsageRemoval(std::move(s));
   }
   for (auto& s : mServerSubscriptions)
   {
      s->forget();
      mDum.scheduleUsageRemoval(std::move(s));
   }
   // Comes last, once the usages have been dealt with; it is null when no application dialog was
   // made, which delete accepts.
   delete mAppDialog;
}

void Dialog::dispatch(const SipMessage& msg)
{
   if (dispatchSubscription(msg)) return;
   if (mInviteSession)
   {
      mInviteSession->dispatch(msg);
      return;
   }
   // An ACK never gets a response in SIP, so a stray one falls through and is dropped with the
   // responses.
   if (msg.isRequest() && msg.method() != ACK)
   {
      mDum.getSipStack().send(MessageFactory::makeResponse(msg, 481), &mDum);
      return;
   }
   StackLog(LogLevel::Detail, "dialog " << mId << " dropped " << msg.brief());
}

// We are the UAC: our tag is in the request's From, the peer's in the response's To. The local
// CSeq starts at the INVITE's number, so the next request made here takes the one after it. The
// remote CSeq stays unset, which lets the peer's first request carry any number.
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
   // The address we called is only the fallback; updateRemoteTarget() below replaces it when the
   // response has a single usable Contact.
   mRemoteTarget = request.header(h_RequestLine).uri();
   setRouteSetFromResponse(response);
   updateRemoteTarget(response);
   if (!withAppDialog) return;
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(response);
}

// We are the UAS, so the roles of From and To are swapped against the constructor above, and the
// peer's CSeq is already known from its request.
Dialog::Dialog(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request, const Data& localTag,
               const NameAddr& localContact)
   : mDum(dum), mDialogSet(dialogSet), mId(request.header(h_CallId).value(), localTag, tagOf(request.header(h_From))),
     mLocalNameAddr(request.header(h_To)), mRemoteNameAddr(request.header(h_From)), mLocalContact(localContact),
     mRemoteCSeq(request.header(h_CSeq).sequence())
{
   // The To header of a dialog-creating request has no tag yet; requests we send later must carry
   // ours in From or the peer cannot match the dialog.
   mLocalNameAddr.param(p_tag) = localTag;
   // Our CSeq space starts anywhere (RFC 3261 12.1.1); keep it small.
   mLocalCSeq = static_cast<std::uint32_t>(Random::getRandom() % 10000);
   // A UAS keeps the Record-Route order as received; only a UAC reverses that of a response.
   if (request.exists(h_RecordRoutes))
   {
      for (const NameAddr& r : request.header(h_RecordRoutes)) mRouteSet.push_back(r);
   }
   updateRemoteTarget(request);
   if (AppDialogSet* set = dialogSet.getAppDialogSet()) mAppDialog = set->createAppDialog(request);
}

void Dialog::initAsUas(const SipMessage& request)
{
   mLocalNameAddr = request.header(h_To);
   mRemoteNameAddr = request.header(h_From);
   if (request.exists(h_Contacts) && !request.header(h_Contacts).empty())
   {
      mRemoteTarget = request.header(h_Contacts).front().uri();
   }
   else
   {
      mRemoteTarget = request.header(h_From).uri();
   }
   mRouteSet.clear();
   if (request.exists(h_RecordRoutes))
   {
      for (const NameAddr& r : request.header(h_RecordRoutes)) mRouteSet.push_back(r);
   }
   // makeRequest() counts up before it writes the number, so the first request sent from here has
   // CSeq 1.
   mLocalCSeq = 0;
}

void Dialog::initAsUac(const SipMessage& ours, const SipMessage& answer)
{
   mLocalNameAddr = ours.header(h_From);
   // Taking the larger value keeps the counter from moving back if this dialog has already sent
   // something newer than `ours`.
   mLocalCSeq = std::max(mLocalCSeq, ours.header(h_CSeq).sequence());
   mRouteSet.clear();
   if (answer.isRequest())
   {
      // A NOTIFY that makes the dialog: we are its UAS (RFC 6665 4.1.2.4).
      mRemoteNameAddr = answer.header(h_From);
      if (answer.exists(h_RecordRoutes))
      {
         for (const NameAddr& r : answer.header(h_RecordRoutes)) mRouteSet.push_back(r);
      }
   }
   else
   {
      mRemoteNameAddr = answer.header(h_To);
      if (answer.exists(h_RecordRoutes))
      {
         // Inserting at the front reverses the list: Record-Route p1, p2 becomes the route set p2,
         // p1, nearest proxy first. The NOTIFY branch above appends, since a UAS uses the order as
         // it stands.
         for (const NameAddr& r : answer.header(h_RecordRoutes)) mRouteSet.insert(mRouteSet.begin(), r);
      }
   }
   if (answer.exists(h_Contacts) && !answer.header(h_Contacts).empty())
   {
      mRemoteTarget = answer.header(h_Contacts).front().uri();
   }
   else
   {
      mRemoteTarget = ours.header(h_RequestLine).uri();
   }
}

void Dialog::setRouteSetFromResponse(const SipMessage& response)
{
   // Cleared before the check, so a response without Record-Route leaves an empty route set, not
   // the previous one.
   mRouteSet.clear();
   if (!response.exists(h_RecordRoutes)) return;
   for (const NameAddr& r : response.header(h_RecordRoutes)) mRouteSet.push_back(r);
   std::reverse(mRouteSet.begin(), mRouteSet.end());
}

// Only a single, real Contact moves the target. With none, several or "*", the old target stays in
// use.
void Dialog::updateRemoteTarget(const SipMessage& msg)
{
   if (msg.exists(h_Contacts) && msg.header(h_Contacts).size() == 1 && !msg.header(h_Contacts).front().isAllContacts())
   {
      mRemoteTarget = msg.header(h_Contacts).front().uri();
   }
}

// ACK and CANCEL reuse the number of their INVITE, so they pass unchecked and unrecorded.
// Otherwise the number must grow: after 7, both 6 and 7 are refused, while 9 is accepted and
// becomes the new mark. Gaps are allowed. A true result changes state, so asking twice about the
// same request gives false the second time.
bool Dialog::acceptRemoteCSeq(const SipMessage& request)
{
   const std::uint32_t seq = request.header(h_CSeq).sequence();
   if (request.method() == ACK || request.method() == CANCEL) return true;
   if (mRemoteCSeq && seq <= *mRemoteCSeq) return false;
   mRemoteCSeq = seq;
   return true;
}

void Dialog::seenLocalCSeq(std::uint32_t cseq)
{
   mLocalCSeq = std::max(mLocalCSeq, cseq);
}

std::unique_ptr<SipMessage> Dialog::makeRequest(MethodTypes method)
{
   // Dialogs made for subscriptions learn our Contact on first use.
   if (mLocalContact.uri().scheme().empty()) mLocalContact = mDum.makeOurContact(mDialogSet.getUserProfile());
   NameAddr target(mRemoteNameAddr);
   auto req = MessageFactory::makeRequest(target, mLocalNameAddr, mLocalContact, method);
   // The factory was given the peer's address as target; inside a dialog the Request-URI has to be
   // the remote target learned from its Contact.
   req->header(h_RequestLine).uri() = mRemoteTarget;
   req->header(h_CallId).setValue(mId.getCallId());
   req->header(h_From) = mLocalNameAddr;
   req->header(h_To) = mRemoteNameAddr;
   // ACK and CANCEL take the current number without using up a new one. A caller sending an ACK
   // after other requests has to set the INVITE's number itself, as DialogSet::endStaleFork()
   // does.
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
   auto response = MessageFactory::makeDialogResponse(request, code, mId.getLocalTag());
   // These answers can set or refresh the peer's remote target, so they carry exactly one Contact,
   // ours. A 100 and failures keep what the factory made, as does a dialog that has not learned
   // its Contact.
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
   // Never reset, even when the session goes: isEmpty() uses it to tell a used-up dialog from one
   // that has had no usage yet.
   if (session) mHadUsage = true;
   mInviteSession = std::move(session);
}

// The move leaves mInviteSession null, so a second call returns at once and dialogEnded() no
// longer counts the session. That order matters: with the session still in place, the dialog set
// would keep the dialog.
void Dialog::inviteSessionEnded()
{
   if (!mInviteSession) return;
   mDum.scheduleUsageRemoval(std::move(mInviteSession));
   mDialogSet.dialogEnded(mId);
}

ClientSubscription& Dialog::makeClientSubscription(const Data& event, const Data& id,
                                                   std::shared_ptr<SipMessage> subscribe)
{
   mHadUsage = true;
   mClientSubscriptions.push_back(std::make_unique<ClientSubscription>(mDum, *this, event, id, std::move(subscribe)));
   return *mClientSubscriptions.back();
}

ServerSubscription& Dialog::makeServerSubscription(const SipMessage& request)
{
   mHadUsage = true;
   mServerSubscriptions.push_back(std::make_unique<ServerSubscription>(mDum, *this, request));
   return *mServerSubscriptions.back();
}

ClientSubscription* Dialog::findClientSubscription(const Data& event, const Data& id) const
{
   return findByEvent(mClientSubscriptions, event, id);
}

ServerSubscription* Dialog::findServerSubscription(const Data& event, const Data& id) const
{
   return findByEvent(mServerSubscriptions, event, id);
}

void Dialog::removeUsage(BaseUsage* usage)
{
   const auto take = [&](auto& list) {
      for (auto it = list.begin(); it != list.end(); ++it)
      {
         if (it->get() != usage) continue;
         // Ownership leaves the list before the erase; erasing a slot that still owned the usage
         // would delete it while it may be running.
         std::unique_ptr<BaseUsage> owned(it->release());
         list.erase(it);
         mDum.scheduleUsageRemoval(std::move(owned));
         return true;
      }
      return false;
   };
   if (!take(mClientSubscriptions)) take(mServerSubscriptions);
}

// The usage whose requestForAuth() returns a request is the sender; the session is asked first and
// the first match wins.
BaseUsage* Dialog::findUsageForAuth(const SipMessage& response) const
{
   if (mInviteSession && mInviteSession->requestForAuth(response)) return mInviteSession.get();
   for (const auto& s : mClientSubscriptions)
   {
      if (s->requestForAuth(response)) return s.get();
   }
   for (const auto& s : mServerSubscriptions)
   {
      if (s->requestForAuth(response)) return s.get();
   }
   return nullptr;
}

// A request of the dialog older than the last one is answered 500 (RFC 3261
// 12.2.2); the INVITE session checks its own requests.
bool Dialog::refusedOutOfOrder(const SipMessage& request)
{
   if (acceptRemoteCSeq(request)) return false;
   StackLog(LogLevel::Info, "dialog " << mId << " refused out of order " << request.brief());
   mDum.getSipStack().send(MessageFactory::makeResponse(request, 500), &mDum);
   return true;
}

// True means the message is dealt with, which includes a request refused with 500. False passes it
// on to the INVITE session or the 481 in dispatch().
bool Dialog::dispatchSubscription(const SipMessage& msg)
{
   if (msg.isRequest())
   {
      if (msg.method() == NOTIFY)
      {
         const Data event = eventType(msg);
         ClientSubscription* sub = findClientSubscription(event, eventId(msg));
         // Leaves before the CSeq check on purpose: acceptRemoteCSeq() records the number, and a
         // later check of the same request would then take it for a repeat. The SUBSCRIBE branch
         // keeps the same order.
         if (!sub && !mDum.getClientSubscriptionHandler(event)) return false;
         if (refusedOutOfOrder(msg)) return true;
         if (!sub)
         {
            // The first NOTIFY of a subscription we asked for in this
            // dialog (a REFER's may come before its 2xx).
            sub = &makeClientSubscription(event, eventId(msg));
         }
         // Done before the dispatch, so that a request the subscription sends while handling the
         // NOTIFY already goes to the new Contact.
         updateRemoteTarget(msg);
         sub->dispatch(msg);
         return true;
      }
      if (msg.method() == SUBSCRIBE)
      {
         ServerSubscription* sub = findServerSubscription(eventType(msg), eventId(msg));
         if (!sub) return false;
         if (refusedOutOfOrder(msg)) return true;
         updateRemoteTarget(msg);
         sub->dispatch(msg);
         return true;
      }
      return false;
   }
   const MethodTypes method = msg.header(h_CSeq).method();
   if (method == SUBSCRIBE || method == REFER)
   {
      for (const auto& s : mClientSubscriptions)
      {
         if (s->answers(msg))
         {
            // The loop must stop after this call: the dispatch can end in removeUsage(), which
            // erases from the vector being walked.
            s->dispatch(msg);
            return true;
         }
      }
   }
   else if (method == NOTIFY)
   {
      for (const auto& s : mServerSubscriptions)
      {
         if (s->answers(msg))
         {
            s->dispatch(msg);
            return true;
         }
      }
   }
   return false;
}

} // namespace resip
