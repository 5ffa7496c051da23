// A call leg's requests inside its dialog: DTMF digits by INFO out and in,
// instant messages (MESSAGE) out and in, and the nonce of the call's last
// digest challenge.
#include "recon/RemoteParticipant.hxx"

#include "recon/ConversationManager.hxx"

#include "logging/Logger.h"
#include "resip/dum/InviteSession.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/stack/DtmfPayloadContents.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <exception>

namespace recon
{

namespace
{
// A raw code, not a character. The keys '0' to '9' are 48 to 57 in ASCII, so no printable key can
// be mistaken for it.
constexpr char kHookFlash = 16;
} // namespace

void RemoteParticipant::sendDtmfAsInfo(char digit, std::int32_t durationMs)
{
   // A hook flash has its own content type and a fixed body; the duration is ignored.
   if (digit == kHookFlash)
   {
      info(resip::PlainContents(resip::Data("Signal=hf\r\n"), resip::Mime("application", "hook-flash")));
      return;
   }
   // Written as the host gave it: the body is text, not a parsed key.
   const std::string text = std::string("Signal=") + digit + "\r\nDuration=" + std::to_string(durationMs) + "\r\n";
   // Digit '5' with 160 ms gives the lines "Signal=5" and "Duration=160", each ended by CR LF.
   // Neither the digit nor the duration is checked here.
   info(resip::PlainContents(resip::Data(text), resip::Mime("application", "dtmf-relay")));
}

void RemoteParticipant::info(const resip::Contents& body)
{
   // An INFO goes out only on a connected call with no other request pending. Otherwise it is
   // dropped, not queued, and the caller gets no result. The log text is the same for all three
   // causes.
   if (mPendingRequest != PendingNone || mState != Connected || !mInviteSessionHandle.isValid())
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info error: request pending");
      return;
   }
   try
   {
      mInviteSessionHandle->info(body);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::info unknown exception");
   }
}

void RemoteParticipant::sendInstantMessage(std::unique_ptr<resip::Contents> body)
{
   // Looser than info: any state except Terminating will do, and a pending request does not block
   // the message.
   if (!body || mState == Terminating || !mInviteSessionHandle.isValid()) return;
   try
   {
      // The session gets a reference, and the body is freed when this method returns.
      // onMessageFailure therefore has to fetch the text from the session.
      mInviteSessionHandle->message(*body);
   }
   catch (const resip::BaseException& e)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::sendInstantMessage exception: " << e);
   }
   catch (...)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "RemoteParticipant::sendInstantMessage unknown exception");
   }
}

bool RemoteParticipant::onInboundAuthMessage(const resip::Data& callId, const std::string& nonce)
{
   // False tells the caller that the challenge belongs to another call. mCallId is set by
   // sendOutgoingInvite or onNewSession, so a leg matches only after one of them has run.
   if (callId != mCallId) return false;
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onInboundAuthMessage got nonce:" << nonce);
   // A later challenge overwrites the earlier one; just the latest nonce is kept.
   mLastNonce = nonce;
   return true;
}

// Each path through here answers the INFO exactly once, with 200 for a digit and 488 otherwise. A
// new branch must do the same, or the peer's request stays open.
void RemoteParticipant::onInfo(resip::InviteSessionHandle session, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onInfo: handle=" << mHandle << ", " << msg.brief());
   if (mHandle == 0)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "INFO message received, but mHandle not set, rejecting");
      session->rejectNIT(488);
      return;
   }
   // An INFO without a body also ends in the 488 below, because the cast of a null pointer gives
   // null.
   if (const auto* dtmf = dynamic_cast<const resip::DtmfPayloadContents*>(msg.getContents()))
   {
      mConversationManager.onDtmfEvent(mHandle, dtmf->getEventCode(), dtmf->getDuration(), true);
      session->acceptNIT(200);
      return;
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "INFO message without recognized payload content-type, rejecting");
   session->rejectNIT(488);
}

void RemoteParticipant::onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   // Logged only: the host does not learn whether the peer took a digit, neither here nor in
   // onInfoFailure.
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "(unhandled) onInfoSuccess: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "(unhandled) onInfoFailure: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onMessage(resip::InviteSessionHandle session, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessage: handle=" << mHandle << ", " << msg.brief());
   // The 200 confirms receipt, not delivery to the host. It is sent even if the leg has no handle
   // and the message goes no further, whereas onInfo rejects in that case.
   session->acceptNIT(200);
   if (mHandle != 0) mConversationManager.onReceiveIMFromParticipant(mHandle, msg);
}

void RemoteParticipant::onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessageSuccess: handle=" << mHandle << ", " << msg.brief());
}

void RemoteParticipant::onMessageFailure(resip::InviteSessionHandle session, const resip::SipMessage& msg)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "onMessageFailure: handle=" << mHandle << ", " << msg.brief());
   std::unique_ptr<resip::Contents> unsent;
   // The text is taken from the session's last request, as sendInstantMessage kept no copy. It is
   // cloned because that request still owns its body, and unsent stays null if there was none.
   if (const resip::Contents* body = session->lastSentNITRequest().getContents()) unsent = body->clone();
   // Ownership of the clone passes to the manager, so that the host can be given the message that
   // failed.
   if (mHandle != 0) mConversationManager.onParticipantSendIMFailure(mHandle, msg, std::move(unsent));
}

} // namespace recon
