// The conversation manager's calls into pieces that are built elsewhere: the
// call legs (participants and their dialog sets) and the media stack
// adapter's VU-meter switch. Each is one small function so that it can be
// wired as its piece lands. Until then a leg operation finds no leg.
#include "recon/ConversationManager.hxx"
#include "recon/ConversationProfile.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/LibWebRTCRemoteParticipant.hxx"
#include "recon/RemoteParticipant.hxx"
#include "recon/RemoteParticipantDialogSet.hxx"
#include "resip/stack/Contents.hxx"

#include "logging/Logger.h"
#include "resip/stack/Contents.hxx"

namespace recon
{

// ---------------------------------------------------------------- call legs

namespace
{
// Resolves a handle for the leg functions below. dynamic_cast turns a null pointer, or a
// participant of another kind, into null, so callers have a single test to make before they touch
// the leg. The manager is taken as const while the leg comes back non-const, which lets const
// queries and operations that change the leg share this lookup.
RemoteParticipant* remoteOf(const ConversationManager& manager, ParticipantHandle handle)
{
   return dynamic_cast<RemoteParticipant*>(manager.getParticipant(handle));
}
} // namespace

bool ConversationManager::hasRemoteParticipant(ParticipantHandle handle) const
{
   return remoteOf(*this, handle) != nullptr;
}
bool ConversationManager::hasInstantMessageParticipant(ParticipantHandle handle) const
{
   // Tests for IMParticipantBase, not RemoteParticipant, because this is the type
   // legSendInstantMessage casts to before sending. The two casts have to stay the same, or a
   // handle could pass here and then be ignored there.
   return dynamic_cast<IMParticipantBase*>(getParticipant(handle)) != nullptr;
}
void ConversationManager::legDestroy(ParticipantHandle handle)
{
   // The leg pointer is not touched again after this call, which matters for an operation that
   // ends the participant. An unknown handle does nothing.
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->destroyParticipant();
}
void ConversationManager::legSendDtmfAsInfo(ParticipantHandle handle, char digit, std::int32_t durationMs)
{
   // The cast goes through unsigned char because plain char is signed on some platforms, where a
   // value above 127 would otherwise widen to a negative number. Ordinary DTMF characters such as
   // '5' or '#' pass through unchanged.
   if (RemoteParticipant* leg = remoteOf(*this, handle))
      leg->sendDtmfAsInfo(static_cast<unsigned char>(digit), durationMs);
}
void ConversationManager::legSendDtmfAsRtp(ParticipantHandle handle, const DtmfRecord& dtmf)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->sendDtmfAsRtp(dtmf.digits, dtmf.durationMs, dtmf.gapMs);
}
void ConversationManager::legRenegotiateTimerTick(ParticipantHandle handle)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->renegotiateTimerTick();
}
bool ConversationManager::legCanAcceptCall(ParticipantHandle handle)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   // The && stops at a null leg, so an unknown handle gives false, the same answer as a leg that
   // cannot accept.
   return leg && leg->canAcceptCall();
}
bool ConversationManager::legHasVideo(ParticipantHandle handle)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   return leg && leg->hasVideo();
}
std::string ConversationManager::legNonce(ParticipantHandle handle)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   // An empty string stands for "no such leg". A caller cannot tell that from a leg whose own
   // nonce is empty.
   return leg ? leg->getLastNonce() : std::string();
}
std::string ConversationManager::legCallStats(ParticipantHandle handle)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   return leg ? leg->getCallStats() : std::string();
}
void ConversationManager::legSetExternalRenderer(ParticipantHandle handle, IRtcRenderer* renderer, bool window)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->setExternalRenderer(renderer, window);
}
void ConversationManager::legMute(ParticipantHandle handle, bool mute, bool mic)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   if (!leg) return;
   // mic picks the device and mute the new state, so mute = false with mic = true turns the
   // microphone back on and leaves the camera alone.
   if (mic) leg->muteMic(mute);
   else leg->muteCam(mute);
}
void ConversationManager::legAlert(ParticipantHandle handle, bool earlyMedia)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->alert(earlyMedia);
}
void ConversationManager::legAccept(ParticipantHandle handle, bool withVideo)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->accept(withVideo);
}
void ConversationManager::legReject(ParticipantHandle handle, std::int32_t code)
{
   // The status code arrives signed and the leg takes it unsigned. This is a plain conversion
   // without a range check, so callers must pass a real SIP status such as 486.
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->reject(static_cast<std::uint32_t>(code));
}
void ConversationManager::legRedirect(ParticipantHandle handle, const resip::NameAddr& destination,
                                      std::int32_t statusCode, std::int32_t transferMode)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle))
      leg->redirect(destination, static_cast<std::uint32_t>(statusCode), transferMode);
}
void ConversationManager::legRedirectToParticipant(ParticipantHandle handle, ParticipantHandle destination,
                                                   std::int32_t transferMode)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   RemoteParticipant* target = remoteOf(*this, destination);
   // Both handles must name remote participants, since the leg is redirected to the invite session
   // of the target, not to its handle. If either lookup gives null, nothing is sent and the caller
   // gets no sign of it.
   if (leg && target) leg->redirectToParticipant(target->getInviteSessionHandle(), transferMode);
}
void ConversationManager::legSetLocalHold(ParticipantHandle handle, bool hold)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->setLocalHold(hold);
}
void ConversationManager::legUpgrade(ParticipantHandle handle, bool withVideo)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->upgrade(withVideo);
}
void ConversationManager::legAcceptVideoUpgrade(ParticipantHandle handle, bool withVideo)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->acceptVideoUpgrade(withVideo);
}
void ConversationManager::legReIce(ParticipantHandle handle)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->reIce();
}
void ConversationManager::legSendInstantMessage(ParticipantHandle handle, std::unique_ptr<resip::Contents> body)
{
   // The body is moved on only when a participant is found. Otherwise it still belongs to the
   // parameter and is freed on return.
   if (auto* leg = dynamic_cast<IMParticipantBase*>(getParticipant(handle))) leg->sendInstantMessage(std::move(body));
}
void ConversationManager::legRenegotiateCall(ParticipantHandle handle, ConversationProfileHandle account)
{
   if (RemoteParticipant* leg = remoteOf(*this, handle)) leg->renegotiateCall(account);
}
ConversationProfileHandle ConversationManager::legAccount(ParticipantHandle handle) const
{
   const RemoteParticipant* leg = remoteOf(*this, handle);
   // && binds tighter than ?:, so the leg and its profile are both checked before the handle is
   // read. The result 0 covers no leg, a leg without a profile, and a profile whose handle is
   // still at its default of 0.
   return leg && leg->getMediaSettings().profile ? leg->getMediaSettings().profile->getHandle() : 0;
}

bool ConversationManager::legCreateOutgoing(ParticipantHandle handle, const resip::NameAddr& destination,
                                            bool withVideo, const std::shared_ptr<ConversationProfile>& profile,
                                            std::int32_t forkMode, HeaderList extraHeaders, std::string displayName)
{
   // The dialog set comes first because it creates the participant, and the participant then
   // places the call. The caller chooses the handle beforehand. A true result means that the call
   // was started, not that the peer has answered.
   RemoteParticipantDialogSet* set = createRemoteParticipantDialogSet(forkMode, profile);
   if (!set) return false;
   RemoteParticipant* participant = set->createUACOriginalRemoteParticipant(handle);
   if (!participant)
   {
      // A set that got no participant has no call to carry, so it is taken down here through its
      // own destroy().
      set->destroy();
      return false;
   }
   // The headers and the display name are moved because this is their last use.
   participant->initiateRemoteCall(destination, withVideo, profile, std::move(extraHeaders), std::move(displayName));
   return true;
}

// A call leg needs our media engine's adapter; without one (a manager with a
// test adapter) no leg is made.
RemoteParticipant* ConversationManager::createRemoteParticipantInstance(ParticipantHandle handle,
                                                                        resip::DialogUsageManager& dum,
                                                                        RemoteParticipantDialogSet& dialogSet,
                                                                        bool outgoing)
{
   auto* adapter = dynamic_cast<LibWebRTCMediaStackAdapter*>(mMediaStackAdapter.get());
   // Two things are required: an adapter of the right type and a factory inside it. An adapter
   // whose factory is null is treated like no adapter at all.
   if (!adapter || !adapter->factory())
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no media engine; participant " << handle << " not made");
      return nullptr;
   }
   return new LibWebRTCRemoteParticipant(handle, *this, *adapter, dialogSet, dum, outgoing);
}

RemoteParticipantDialogSet* ConversationManager::createRemoteParticipantDialogSet(
   std::int32_t forkMode, std::shared_ptr<ConversationProfile> profile)
{
   // The dialog usage manager is reached through the user agent, so no set can be made before
   // there is one. Both callers check for null.
   if (!mUserAgent) return nullptr;
   return new RemoteParticipantDialogSet(*this, mUserAgent->getDialogUsageManager(),
                                         static_cast<std::uint32_t>(forkMode), std::move(profile));
}

CallLegHandler* ConversationManager::legCreateForOODRefer(ParticipantHandle handle)
{
   // The account is known only once the host accepts.
   RemoteParticipantDialogSet* set = createRemoteParticipantDialogSet(0, nullptr);
   if (!set) return nullptr;
   RemoteParticipant* participant = set->createUACOriginalRemoteParticipant(handle);
   // The null participant is still returned below, so the caller sees one failure value whether
   // the set or the participant could not be made.
   if (!participant) set->destroy();
   return participant;
}

bool ConversationManager::legInboundAuthMessage(ParticipantHandle handle, const resip::Data& callId,
                                                const resip::Data& nonce)
{
   RemoteParticipant* leg = remoteOf(*this, handle);
   // True means that this leg took the nonce, which ends the search in doInboundAuthMessage. An
   // unknown handle gives false and the search goes on.
   return leg && leg->onInboundAuthMessage(callId, nonce);
}

// The switch lives with the engine's adapter; a test adapter has none.
bool ConversationManager::vuMeterEnabled() const
{
   const auto* adapter = dynamic_cast<const LibWebRTCMediaStackAdapter*>(mMediaStackAdapter.get());
   return adapter && adapter->vuMeterEnabled();
}

} // namespace recon
