/*
 * Holds a copy of one request until it gets a final answer or times out. accept() and reject()
 * only build responses from it; send() transmits one and, if it is final, removes the usage from
 * its dialog set. mAnswered makes later sends and the timer do nothing.
 */
#include "resip/dum/ServerRequestUsage.hxx"

#include "resip/dum/DialogSet.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

ServerRequestUsage::ServerRequestUsage(DialogUsageManager& dum, DialogSet& dialogSet, const SipMessage& request)
   : NonDialogUsage(dum, dialogSet), mRequest(std::make_shared<SipMessage>(request))
{
   // Fires after 64 * 500 = 32000 ms.
   mDum.addTimerMs(DumTimeout(DumTimeout::UnansweredRequest, getHandledId(), 1), UnansweredMs);
}

ServerRequestUsage::~ServerRequestUsage() = default;

std::shared_ptr<SipMessage> ServerRequestUsage::accept(int code)
{
   return std::shared_ptr<SipMessage>(MessageFactory::makeResponse(*mRequest, code));
}

std::shared_ptr<SipMessage> ServerRequestUsage::reject(int code)
{
   return std::shared_ptr<SipMessage>(MessageFactory::makeResponse(*mRequest, code));
}

void ServerRequestUsage::send(std::shared_ptr<SipMessage> response)
{
   // Null is ignored, and so is a second final answer.
   if (!response || mAnswered) return;
   const int code = response->header(h_StatusLine).statusCode();
   mDum.getSipStack().send(std::make_unique<SipMessage>(*response), &mDum);
   // A provisional such as 180 leaves the usage open for the final answer.
   if (code < 200) return;
   mAnswered = true;
   mDialogSet.removeUsage(this);
}

void ServerRequestUsage::end()
{
   if (mAnswered) return;
   send(reject(480));
}

// mAnswered silences send(), end() and the pending timer; mDetached keeps getUserProfile() away
// from a dialog set that is going.
void ServerRequestUsage::forget()
{
   mAnswered = true;
   mDetached = true;
}

std::shared_ptr<UserProfile> ServerRequestUsage::getUserProfile()
{
   if (mDetached) return nullptr;
   return mDialogSet.getUserProfile();
}

void ServerRequestUsage::dispatch(const SipMessage&)
{
}

// Drops the usage without a response.
void ServerRequestUsage::dispatch(const DumTimeout& timeout)
{
   if (timeout.type() != DumTimeout::UnansweredRequest || mAnswered) return;
   StackLog(LogLevel::Info, "unanswered " << mRequest->brief() << " dropped");
   mAnswered = true;
   mDialogSet.removeUsage(this);
}

} // namespace resip
