#include "OrvaneConvMgr.h"

#include "EventRecords.h"
#include "OrvaneModule.h"
#include "logging/Logger.h"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Uri.hxx"
#include "orvane.h"

#include <algorithm>
#include <cstring>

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

void OrvaneConvMgr::onPagerMessageSentState(recon::PagerMessageHandle messageId, bool success,
                                            const resip::Data& response)
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onPagerMessageSentState"),
                               CallbackMsgId::messageSentState,
                               MessageSentData{messageId, success, std::string(response.data(), response.size())});
}

void OrvaneConvMgr::onPagerMessageReceived(recon::PagerMessageHandle messageId,
                                           recon::ConversationProfileHandle account, const resip::SipMessage& message)
{
    const resip::Contents* body = message.getContents();
    if (!body) {
        ORVN_LOG(LogLevel::Info, "skip message without body");
        return;
    }
    const resip::Data text = body->getBodyData();
    const auto& sender = message.header(resip::h_From);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onPagerMessageReceived"), CallbackMsgId::messageIncoming,
                               MessageReceivedData{messageId, account,
                                                   formatDisplayAddress(sender.displayName(), sender.uri()),
                                                   std::string(text.data(), text.size())});
}

void OrvaneConvMgr::onReceivedRequestNotify(recon::ConversationProfileHandle account, const resip::SipMessage& notify)
{
    const resip::Contents* body = notify.getContents();
    if (!body) {
        ORVN_LOG(LogLevel::Info, "skip notify without body");
        return;
    }
    std::string event;
    if (notify.exists(resip::h_Event)) {
        const resip::Data& value = notify.header(resip::h_Event).value();
        event.assign(value.data(), value.size());
    }
    const resip::Data text = body->getBodyData();
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onReceivedRequestNotify"), CallbackMsgId::sipNotify,
                               SipNotifyData{account, std::move(event), std::string(text.data(), text.size())});
}

int32_t OrvaneConvMgr::getDeviceNameByIndex(bool playout, uint16_t index, char* name, uint32_t nameSize, char* id,
                                            uint32_t idSize)
{
    if (!name || !id || nameSize < 2 || idSize < 2)
        return ORVN_ERR_ARGUMENT_NULL;
    auto* adapter = dynamic_cast<recon::LibWebRTCMediaStackAdapter*>(getMediaStackAdapter());
    if (!adapter || !adapter->audioDevices())
        return ORVN_ERR_BAD_DEVICE_INDEX;
    // Zero-filled, so the engine's texts always end inside them.
    char foundName[libwebrtc::AudioDevices::kNameSize] = {};
    char foundId[libwebrtc::AudioDevices::kNameSize] = {};
    const auto& devices = adapter->audioDevices();
    const int32_t answer = playout ? devices->PlayoutDeviceName(index, foundName, foundId)
                                   : devices->RecordingDeviceName(index, foundName, foundId);
    if (answer == -1)
        return ORVN_ERR_BAD_DEVICE_INDEX;
    // Never more than the text itself: the work buffers end after 128 bytes.
    const auto copy = [](char* to, uint32_t size, const char* text) {
        const std::size_t n = std::min<std::size_t>(size - 1, strnlen(text, sizeof(foundName) - 1));
        std::memcpy(to, text, n);
        to[n] = '\0';
        to[size - 1] = '\0';
    };
    copy(name, nameSize, foundName);
    copy(id, idSize, foundId);
    return ORVN_OK;
}

std::string OrvaneConvMgr::formatDisplayAddress(const resip::Data& displayName, const resip::Uri& uri)
{
    std::string name(displayName.data(), displayName.size());
    if (name.find('%') != std::string::npos) {
        const resip::Data decoded = displayName.urlDecoded();
        name.assign(decoded.data(), decoded.size());
    }
    std::string text;
    if (!name.empty())
        text += "\"" + name + "\" <";
    if (!uri.scheme().empty())
        text += std::string(uri.scheme().data(), uri.scheme().size()) + ":";
    if (!uri.user().empty())
        text += std::string(uri.user().data(), uri.user().size()) + "@";
    if (!uri.host().empty()) {
        const std::string host(uri.host().data(), uri.host().size());
        text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }
    if (uri.port() != 0)
        text += ":" + std::to_string(uri.port());
    if (!name.empty())
        text += ">";
    return text;
}

} // namespace Orvane
