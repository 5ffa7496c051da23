// The conversation manager's calls into pieces that are built elsewhere: the
// call legs (participants and their dialog sets) and the media stack
// adapter's VU-meter switch. Each is one small function so that it can be
// wired as its piece lands. Until then a leg operation finds no leg.
#include "recon/ConversationManager.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"

#include "logging/Logger.h"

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

CallLegHandler* ConversationManager::legCreateForOODRefer(ParticipantHandle) { return nullptr; }

bool ConversationManager::legInboundAuthMessage(ParticipantHandle, const resip::Data&, const resip::Data&)
{
   return false;
}

// The switch lives with the engine's adapter; a test adapter has none.
bool ConversationManager::vuMeterEnabled() const
{
   const auto* adapter = dynamic_cast<const LibWebRTCMediaStackAdapter*>(mMediaStackAdapter.get());
   return adapter && adapter->vuMeterEnabled();
}

} // namespace recon
