#pragma once
// The module's conversation manager: owns the media stack adapter and turns
// the call layer's event callbacks into event records for the callback
// thread. This build carries what start and stop need (the adapter's
// ownership, the external-ringer choice and the audio-device change report);
// the call events are not reported to the host yet.

#include "recon/ConversationManager.hxx"

namespace Orvane {

class OrvaneModule;

class OrvaneConvMgr final : public recon::ConversationManager {
public:
    OrvaneConvMgr(OrvaneModule& module, bool useExternalRinger);
    // Drops the audio-device callable, then shuts the adapter (and with it
    // the media engine) down before the base goes.
    ~OrvaneConvMgr() override;

    // The callable the adapter's audio devices object calls on an engine
    // thread: posts the devices-changed event.
    void onAudioDevicesChanged();

    bool onPlayingInternalTone(int toneKind, bool start) override;

    void onIncomingParticipant(recon::ParticipantHandle, const resip::SipMessage&, bool,
                               const std::shared_ptr<recon::ConversationProfile>&) override;
    void onFirstRtpPacketReceived(recon::ParticipantHandle) override;
    void onUpgradeToVideoRequested(recon::ParticipantHandle) override;
    void onRequestOutgoingParticipant(recon::ParticipantHandle, const resip::SipMessage&,
                                      const std::shared_ptr<recon::ConversationProfile>&) override;
    void onParticipantTerminated(recon::ParticipantHandle, unsigned int) override;
    void onParticipantDestroyed(recon::ParticipantHandle) override;
    void onRelatedConversation(const resip::SipMessage&, recon::ParticipantHandle, recon::ParticipantHandle) override;
    void onParticipantAlerting(recon::ParticipantHandle, const resip::SipMessage&) override;
    void onParticipantConnected(recon::ParticipantHandle, const resip::SipMessage&, bool) override;
    void onParticipantRedirectSuccess(recon::ParticipantHandle) override;
    void onParticipantRedirectFailure(recon::ParticipantHandle, unsigned int) override;
    void onDtmfEvent(recon::ParticipantHandle, std::int32_t, std::int32_t, bool) override;
    void onCallSwitched(recon::ParticipantHandle) override;
    void onHoldStateChanged(recon::ParticipantHandle, bool, bool, std::int32_t) override;
    void onPlayerState(std::uint32_t, std::int32_t) override;
    void onPagerMessageSentState(recon::PagerMessageHandle, bool, const resip::Data&) override;
    void onPagerMessageReceived(recon::PagerMessageHandle, recon::ConversationProfileHandle,
                                const resip::SipMessage&) override;

private:
    OrvaneModule& module;
    const bool useExternalRinger;
};

} // namespace Orvane
