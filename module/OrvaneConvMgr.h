#pragma once
// The module's conversation manager: owns the media stack adapter and turns
// the call layer's event callbacks into event records for the callback
// thread. No callback takes a lock: each copies what it needs into its record
// and posts it.

#include "recon/ConversationManager.hxx"

#include <cstdint>
#include <functional>
#include <string>

namespace resip {
class Contents;
class Data;
class DialogUsageManager;
class SipMessage;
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
    void onInviteTimeout(recon::ParticipantHandle) override;
    void onVideoUpgraded(recon::ParticipantHandle, bool withVideo) override;
    void onVuMeterTimer() override;

    void onIncomingParticipant(recon::ParticipantHandle, const resip::SipMessage&, bool,
                               const std::shared_ptr<recon::ConversationProfile>&) override;
    void onFirstRtpPacketReceived(recon::ParticipantHandle) override;
    void onUpgradeToVideoRequested(recon::ParticipantHandle) override;
    bool onReceiveIMFromParticipant(recon::ParticipantHandle, const resip::SipMessage&) override;
    void onParticipantSendIMFailure(recon::ParticipantHandle, const resip::SipMessage&,
                                    std::unique_ptr<resip::Contents>) override;
    void onRequestOutgoingParticipant(recon::ParticipantHandle, const resip::SipMessage&,
                                      const std::shared_ptr<recon::ConversationProfile>&) override;
    void onParticipantTerminated(recon::ParticipantHandle, unsigned int) override;
    void onParticipantDestroyed(recon::ParticipantHandle) override;
    void onRelatedConversation(const resip::SipMessage&, recon::ParticipantHandle, recon::ParticipantHandle) override;
    void onParticipantProceeding(recon::ParticipantHandle, const resip::SipMessage&) override;
    void onParticipantAlerting(recon::ParticipantHandle, const resip::SipMessage&) override;
    void onParticipantConnected(recon::ParticipantHandle, const resip::SipMessage&, bool) override;
    void onParticipantConnectedConfirmed(recon::ParticipantHandle, const resip::SipMessage&, bool) override;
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

    // Tests make their own call legs (a media side with fixed SDP) through
    // this; empty: the product's legs.
    using LegFactory = std::function<recon::RemoteParticipant*(recon::ConversationManager&, recon::ParticipantHandle,
                                                               resip::DialogUsageManager&,
                                                               recon::RemoteParticipantDialogSet&, bool outgoing)>;
    static void setLegFactory(LegFactory factory);
    recon::RemoteParticipant* createRemoteParticipantInstance(recon::ParticipantHandle handle,
                                                              resip::DialogUsageManager& dum,
                                                              recon::RemoteParticipantDialogSet& dialogSet,
                                                              bool outgoing) override;

    // The whole message as it goes on the wire.
    static std::string sipMessageText(const resip::SipMessage& message);
    static void formatFromTo(const resip::SipMessage& message, std::string& from, std::string& to);
    // "\"name\" <scheme:user@host:port>", or the bare address without a
    // display name; a name with percent escapes is decoded, an IPv6 host
    // bracketed, port 0 left out.
    static std::string formatDisplayAddress(const resip::Data& displayName, const resip::Uri& uri);

private:
    void sendCallProceedingCallback(recon::ParticipantHandle handle, const resip::SipMessage& response);
    void handleConnected(recon::ParticipantHandle handle, const resip::SipMessage& message, bool withVideo);

    OrvaneModule& module;
    const bool useExternalRinger;
};

} // namespace Orvane
