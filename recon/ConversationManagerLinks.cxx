// The conversation manager's calls into pieces that are built elsewhere: the
// call legs (participants and their dialog sets), the media stack adapter's
// VU-meter switch, and the handling of the dialog-usage manager's events and
// of incoming SIP messages. Each is one small function so that it can be
// wired as its piece lands. Until then a leg operation finds no leg, and a
// handler leaves alone what it is told, except that requests that expect an
// answer are refused so that no peer waits for one.
#include "recon/ConversationManager.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"

#include "logging/Logger.h"
#include "resip/dum/InviteSession.hxx"
#include "resip/dum/ServerInviteSession.hxx"
#include "resip/dum/ServerOutOfDialogReq.hxx"
#include "resip/dum/ServerPagerMessage.hxx"
#include "resip/dum/ServerSubscription.hxx"
#include "resip/stack/SipMessage.hxx"

namespace recon
{

// ---------------------------------------------------------------- call legs

bool ConversationManager::hasRemoteParticipant(ParticipantHandle) const { return false; }
bool ConversationManager::hasInstantMessageParticipant(ParticipantHandle) const { return false; }
void ConversationManager::legDestroy(ParticipantHandle) {}
void ConversationManager::legSendDtmfAsInfo(ParticipantHandle, char, std::int32_t) {}
void ConversationManager::legSendDtmfAsRtp(ParticipantHandle, const DtmfRecord&) {}
void ConversationManager::legRenegotiateTimerTick(ParticipantHandle) {}
bool ConversationManager::legCanAcceptCall(ParticipantHandle) { return false; }
bool ConversationManager::legHasVideo(ParticipantHandle) { return false; }
std::string ConversationManager::legNonce(ParticipantHandle) { return {}; }
std::string ConversationManager::legCallStats(ParticipantHandle) { return {}; }
void ConversationManager::legSetExternalRenderer(ParticipantHandle, IRtcRenderer*, bool) {}
void ConversationManager::legMute(ParticipantHandle, bool, bool) {}
void ConversationManager::legAlert(ParticipantHandle, bool) {}
void ConversationManager::legAccept(ParticipantHandle, bool) {}
void ConversationManager::legReject(ParticipantHandle, std::int32_t) {}
void ConversationManager::legRedirect(ParticipantHandle, const resip::NameAddr&, std::int32_t, std::int32_t) {}
void ConversationManager::legRedirectToParticipant(ParticipantHandle, ParticipantHandle, std::int32_t) {}
void ConversationManager::legSetLocalHold(ParticipantHandle, bool) {}
void ConversationManager::legUpgrade(ParticipantHandle, bool) {}
void ConversationManager::legAcceptVideoUpgrade(ParticipantHandle, bool) {}
void ConversationManager::legReIce(ParticipantHandle) {}
void ConversationManager::legSendInstantMessage(ParticipantHandle, std::unique_ptr<resip::Contents>) {}
void ConversationManager::legRenegotiateCall(ParticipantHandle, ConversationProfileHandle) {}
ConversationProfileHandle ConversationManager::legAccount(ParticipantHandle) const { return 0; }

bool ConversationManager::legCreateOutgoing(ParticipantHandle handle, const resip::NameAddr&, bool,
                                            const std::shared_ptr<ConversationProfile>&, std::int32_t, HeaderList,
                                            std::string)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "outgoing calls not available; call " << handle << " is not made");
   return false;
}

RemoteParticipant* ConversationManager::createRemoteParticipantInstance(ParticipantHandle, resip::DialogUsageManager&,
                                                                        RemoteParticipantDialogSet&, bool)
{
   return nullptr;
}

// createRemoteParticipantDialogSet comes with the call dialog set itself.

// The switch lives with the engine's adapter; a test adapter has none.
bool ConversationManager::vuMeterEnabled() const
{
   const auto* adapter = dynamic_cast<const LibWebRTCMediaStackAdapter*>(mMediaStackAdapter.get());
   return adapter && adapter->vuMeterEnabled();
}

// ---------------------------------------------------------------- SIP messages

void ConversationManager::SipMessageLoggingHandler::inboundMessage(const resip::Tuple&, const resip::Tuple&,
                                                                   const resip::SipMessage&)
{
}

// ---------------------------------------------------------------- INVITE sessions

void ConversationManager::onNewSession(resip::ClientInviteSessionHandle, OfferAnswerType, const resip::SipMessage&) {}

void ConversationManager::onNewSession(resip::ServerInviteSessionHandle h, OfferAnswerType, const resip::SipMessage&)
{
   ORVN_STACK_LOG(Orvane::LogLevel::Detail, "incoming calls not available; answering 480");
   h->reject(480);
}

void ConversationManager::onFailure(resip::ClientInviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onEarlyMedia(resip::ClientInviteSessionHandle, const resip::SipMessage&,
                                       const resip::SdpContents&)
{
}
void ConversationManager::onProvisional(resip::ClientInviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onConnected(resip::ClientInviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onConnected(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onConnectedConfirmed(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onStaleCallTimeout(resip::ClientInviteSessionHandle) {}
void ConversationManager::onTerminated(resip::InviteSessionHandle, TerminatedReason, const resip::SipMessage*) {}
void ConversationManager::onForkDestroyed(resip::ClientInviteSessionHandle) {}
void ConversationManager::onRedirected(resip::ClientInviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onAnswer(resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&) {}

void ConversationManager::onOffer(resip::InviteSessionHandle h, const resip::SipMessage&, const resip::SdpContents&)
{
   h->reject(488);
}

void ConversationManager::onRemoteSdpChanged(resip::InviteSessionHandle, const resip::SipMessage&,
                                             const resip::SdpContents&)
{
}
void ConversationManager::onOfferRequestRejected(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onOfferRequired(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onOfferRejected(resip::InviteSessionHandle, const resip::SipMessage*) {}
void ConversationManager::onInfo(resip::InviteSessionHandle h, const resip::SipMessage&) { h->rejectNIT(501); }
void ConversationManager::onInfoSuccess(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onInfoFailure(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onMessage(resip::InviteSessionHandle h, const resip::SipMessage&) { h->rejectNIT(501); }
void ConversationManager::onMessageSuccess(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onMessageFailure(resip::InviteSessionHandle, const resip::SipMessage&) {}

void ConversationManager::onRefer(resip::InviteSessionHandle, resip::ServerSubscriptionHandle ss,
                                  const resip::SipMessage&)
{
   ss->send(ss->reject(603));
}

void ConversationManager::onReferNoSub(resip::InviteSessionHandle h, const resip::SipMessage&)
{
   h->rejectReferNoSub(603);
}

void ConversationManager::onReferRejected(resip::InviteSessionHandle, const resip::SipMessage&) {}
void ConversationManager::onReferAccepted(resip::InviteSessionHandle, resip::ClientSubscriptionHandle,
                                          const resip::SipMessage&)
{
}

// ---------------------------------------------------------------- other handlers

void ConversationManager::onTrying(resip::AppDialogSetHandle, const resip::SipMessage&) {}
void ConversationManager::onNonDialogCreatingProvisional(resip::AppDialogSetHandle, const resip::SipMessage&) {}
void ConversationManager::onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) {}
void ConversationManager::onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&) {}

void ConversationManager::onReceivedRequest(resip::ServerOutOfDialogReqHandle h, const resip::SipMessage& request)
{
   switch (request.method())
   {
      case resip::OPTIONS:
         h->send(h->answerOptions());
         break;
      case resip::NOTIFY:
         h->send(h->accept(200));
         break;
      default:
         h->send(h->reject(603));
         break;
   }
}

void ConversationManager::onUpdatePending(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) {}
void ConversationManager::onUpdateActive(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) {}
void ConversationManager::onUpdateExtension(resip::ClientSubscriptionHandle, const resip::SipMessage&, bool) {}
void ConversationManager::onTerminated(resip::ClientSubscriptionHandle, const resip::SipMessage*) {}
void ConversationManager::onNewSubscription(resip::ClientSubscriptionHandle, const resip::SipMessage&) {}
int ConversationManager::onRequestRetry(resip::ClientSubscriptionHandle, int, const resip::SipMessage&) { return -1; }
void ConversationManager::onNotifyNotReceived(resip::ClientSubscriptionHandle h)
{
   resip::ClientSubscriptionHandler::onNotifyNotReceived(h);
}
void ConversationManager::onFlowTerminated(resip::ClientSubscriptionHandle h)
{
   resip::ClientSubscriptionHandler::onFlowTerminated(h);
}

void ConversationManager::onNewSubscription(resip::ServerSubscriptionHandle h, const resip::SipMessage&)
{
   h->send(h->reject(489));
}

void ConversationManager::onNewSubscriptionFromRefer(resip::ServerSubscriptionHandle, const resip::SipMessage&) {}
void ConversationManager::onRefresh(resip::ServerSubscriptionHandle, const resip::SipMessage&) {}
void ConversationManager::onNotifyRejected(resip::ServerSubscriptionHandle, const resip::SipMessage&) {}
void ConversationManager::onTerminated(resip::ServerSubscriptionHandle) {}
void ConversationManager::onError(resip::ServerSubscriptionHandle, const resip::SipMessage&) {}
void ConversationManager::onExpiredByClient(resip::ServerSubscriptionHandle, const resip::SipMessage&,
                                            resip::SipMessage&)
{
}
void ConversationManager::onExpired(resip::ServerSubscriptionHandle, resip::SipMessage&) {}
void ConversationManager::onRedirectReceived(resip::AppDialogSetHandle, const resip::SipMessage&) {}
bool ConversationManager::onTryingNextTarget(resip::AppDialogSetHandle, const resip::SipMessage&) { return true; }
void ConversationManager::onSuccess(resip::ClientPagerMessageHandle, const resip::SipMessage&) {}
void ConversationManager::onFailure(resip::ClientPagerMessageHandle, const resip::SipMessage&,
                                    std::unique_ptr<resip::Contents>)
{
}

void ConversationManager::onMessageArrived(resip::ServerPagerMessageHandle h, const resip::SipMessage&)
{
   h->send(h->reject(500));
}

} // namespace recon
