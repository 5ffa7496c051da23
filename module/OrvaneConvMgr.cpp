#include "OrvaneConvMgr.h"

#include "EventRecords.h"
#include "OrvaneModule.h"
#include "recon/LibWebRTCMediaStackAdapter.hxx"

namespace Orvane {

namespace {

constexpr int kRingTone = 1;

orvn_rtc::Location from(const char* operation)
{
    return orvn_rtc::Location(operation, __FILE__);
}

} // namespace

OrvaneConvMgr::OrvaneConvMgr(OrvaneModule& owner, bool externalRinger)
    : module(owner), useExternalRinger(externalRinger)
{
}

OrvaneConvMgr::~OrvaneConvMgr()
{
    if (auto* adapter = dynamic_cast<recon::LibWebRTCMediaStackAdapter*>(getMediaStackAdapter())) {
        if (adapter->audioDevices())
            adapter->audioDevices()->SetDeviceChangeCallback({});
    }
    if (recon::MediaStackAdapter* adapter = getMediaStackAdapter())
        adapter->shutdown();
    setMediaStackAdapter(nullptr);
}

void OrvaneConvMgr::onAudioDevicesChanged()
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onAudioDevicesChanged"),
                               CallbackMsgId::devicesAudioChanged, int32_t{1});
}

bool OrvaneConvMgr::onPlayingInternalTone(int toneKind, bool start)
{
    if (!useExternalRinger || toneKind != kRingTone)
        return true;
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onPlayingInternalTone"), CallbackMsgId::ringerState,
                               RingerStateData{start});
    return false;
}

// Call events reach the host once the module keeps its call registry.
void OrvaneConvMgr::onIncomingParticipant(recon::ParticipantHandle, const resip::SipMessage&, bool,
                                          const std::shared_ptr<recon::ConversationProfile>&)
{
}
void OrvaneConvMgr::onFirstRtpPacketReceived(recon::ParticipantHandle) {}
void OrvaneConvMgr::onUpgradeToVideoRequested(recon::ParticipantHandle) {}
void OrvaneConvMgr::onRequestOutgoingParticipant(recon::ParticipantHandle, const resip::SipMessage&,
                                                 const std::shared_ptr<recon::ConversationProfile>&)
{
}
void OrvaneConvMgr::onParticipantTerminated(recon::ParticipantHandle, unsigned int) {}
void OrvaneConvMgr::onParticipantDestroyed(recon::ParticipantHandle) {}
void OrvaneConvMgr::onRelatedConversation(const resip::SipMessage&, recon::ParticipantHandle, recon::ParticipantHandle) {}
void OrvaneConvMgr::onParticipantAlerting(recon::ParticipantHandle, const resip::SipMessage&) {}
void OrvaneConvMgr::onParticipantConnected(recon::ParticipantHandle, const resip::SipMessage&, bool) {}
void OrvaneConvMgr::onParticipantRedirectSuccess(recon::ParticipantHandle) {}
void OrvaneConvMgr::onParticipantRedirectFailure(recon::ParticipantHandle, unsigned int) {}
void OrvaneConvMgr::onDtmfEvent(recon::ParticipantHandle, std::int32_t, std::int32_t, bool) {}
void OrvaneConvMgr::onCallSwitched(recon::ParticipantHandle) {}
void OrvaneConvMgr::onHoldStateChanged(recon::ParticipantHandle, bool, bool, std::int32_t) {}
void OrvaneConvMgr::onPlayerState(std::uint32_t, std::int32_t) {}
void OrvaneConvMgr::onPagerMessageSentState(recon::PagerMessageHandle, bool, const resip::Data&) {}
void OrvaneConvMgr::onPagerMessageReceived(recon::PagerMessageHandle, recon::ConversationProfileHandle,
                                           const resip::SipMessage&)
{
}

} // namespace Orvane
