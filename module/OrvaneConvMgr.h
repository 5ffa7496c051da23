#pragma once
// The module's conversation manager: owns the media stack adapter and turns
// the call layer's event callbacks into event records for the callback
// thread. This build carries what start and stop need (the adapter's
// ownership, the external-ringer choice, the audio-device change report and
// device names, pager messages and out-of-dialog NOTIFYs); the call events
// are not reported to the host yet.

#include "recon/ConversationManager.hxx"

#include <cstdint>
#include <string>

namespace resip {
class Data;
class Uri;
} // namespace resip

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
    void onReceivedRequestNotify(recon::ConversationProfileHandle, const resip::SipMessage&) override;

    // Name and GUID of an audio device into the host's buffers, each cut to
    // its size - 1 bytes and ended by a zero byte: 0, -1004 for a null
    // buffer or a size below 2, -1070 for an index the engine refuses.
    // Runs on the host's thread under the module mutex.
    int32_t getDeviceNameByIndex(bool playout, uint16_t index, char* name, uint32_t nameSize, char* id,
                                 uint32_t idSize);

    // "\"name\" <scheme:user@host:port>", or the bare address without a
    // display name; a name with percent escapes is decoded, an IPv6 host
    // bracketed, port 0 left out.
    static std::string formatDisplayAddress(const resip::Data& displayName, const resip::Uri& uri);

private:
    OrvaneModule& module;
    const bool useExternalRinger;
};

} // namespace Orvane
