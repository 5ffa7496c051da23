/*
 * Sends queued MESSAGE bodies one after another, each as a fresh copy of a template request.
 * page() adds to mQueue and sendNext() builds mOutstanding from its front; the final response
 * takes that body off the queue, reports the result and lets the next one go. The body stays
 * queued while its request is out, so the queue's front and mOutstanding belong together. Once
 * mEnded is set, nothing more is sent or reported.
 */
#include "resip/dum/ClientPagerMessage.hxx"

#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ClientPagerMessageHandler.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/UsageUseException.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"

#include <algorithm>

namespace resip
{

namespace
{

ClientPagerMessageHandler& defaultPagerHandler()
{
   static ClientPagerMessageHandler handler;
   return handler;
}

} // namespace

// mTemplate is declared before mNextCSeq and so is initialized first, which lets the CSeq be read
// from it. The first MESSAGE uses the template's own number.
ClientPagerMessage::ClientPagerMessage(DialogUsageManager& dum, DialogSet& dialogSet,
                                       std::shared_ptr<SipMessage> request)
   : NonDialogUsage(dum, dialogSet), mTemplate(std::move(request)),
     mNextCSeq(mTemplate->header(h_CSeq).sequence())
{
}

ClientPagerMessage::~ClientPagerMessage() = default;

ClientPagerMessageHandle ClientPagerMessage::getHandle()
{
   return ClientPagerMessageHandle(mDum, getHandledId());
}

void ClientPagerMessage::page(std::unique_ptr<Contents> contents, EncryptionLevel level)
{
   if (level != EncryptionLevel::None) throw UsageUseException("only unencrypted MESSAGEs", __FILE__, __LINE__);
   if (mEnded || !contents) return;
   mQueue.push_back(std::move(contents));
   if (!mOutstanding) sendNext();
}

void ClientPagerMessage::sendNext()
{
   if (mQueue.empty() || mEnded) return;
   // Working on a copy keeps the credentials, body and branch of one MESSAGE off the template.
   mOutstanding = std::make_unique<SipMessage>(*mTemplate);
   mOutstanding->header(h_CSeq).sequence() = mNextCSeq++;
   mOutstanding->header(h_Vias).front().param(p_branch) = MessageFactory::computeBranch();
   mOutstanding->setContents(mQueue.front().get());
   if (ClientAuthManager* auth = mDum.getClientAuthManager()) auth->addAuthentication(*mOutstanding);
   mDum.sendRequest(mDialogSet, *mOutstanding);
}

SipMessage* ClientPagerMessage::requestForAuth(const SipMessage& response)
{
   if (!mOutstanding || response.header(h_CSeq).method() != MESSAGE) return nullptr;
   return mOutstanding.get();
}

void ClientPagerMessage::resendAfterAuth(SipMessage& request)
{
   // The retry has used up a number. If the first try had CSeq 5, mNextCSeq is 6; a retry with 6
   // moves it to 7.
   mNextCSeq = std::max(mNextCSeq, request.header(h_CSeq).sequence() + 1);
   mDum.sendRequest(mDialogSet, request);
}

void ClientPagerMessage::dispatch(const SipMessage& msg)
{
   if (!msg.isResponse() || !mOutstanding || mEnded) return;
   // After a digest retry mOutstanding has a new CSeq, so a late response to the earlier try is
   // ignored.
   if (msg.header(h_CSeq).sequence() != mOutstanding->header(h_CSeq).sequence()) return;
   const int code = msg.header(h_StatusLine).statusCode();
   if (code < 200) return;
   // Taken over here so that onFailure() can hand the body back to the application; on success it
   // is simply destroyed.
   std::unique_ptr<Contents> body = std::move(mQueue.front());
   mQueue.pop_front();
   mOutstanding.reset();
   ClientPagerMessageHandler* h = mDum.getClientPagerMessageHandler();
   ClientPagerMessageHandler& handler = h ? *h : defaultPagerHandler();
   if (code < 300) handler.onSuccess(getHandle(), msg);
   else handler.onFailure(getHandle(), msg, std::move(body));
   sendNext();
}

void ClientPagerMessage::dispatch(const DumTimeout&)
{
}

// Unlike end(), this leaves the dialog set alone, since the set or dialog is the one going away.
void ClientPagerMessage::forget()
{
   mEnded = true;
   mQueue.clear();
   mOutstanding.reset();
}

void ClientPagerMessage::end()
{
   if (mEnded) return;
   mEnded = true;
   mQueue.clear();
   mOutstanding.reset();
   mDialogSet.removeUsage(this);
}

} // namespace resip
