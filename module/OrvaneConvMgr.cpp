/*
 * Turns the events of the recon conversation manager into self-contained records and hands them to
 * the module's callback gate, since they arise on SIP and media threads. Participant handles go
 * out as call ids and conversation profile handles as account ids. Texts are copied out of the SIP
 * message while the handler runs, so a record can outlive the message it came from. Besides the
 * events, the code chooses which object stands for a remote call leg, through a factory shared by
 * all managers, and looks up audio device names. The media adapter can be missing or of another
 * type, so its users test it first.
 */
#include "OrvaneConvMgr.h"

#include "EventRecords.h"
#include "OrvaneModule.h"
#include "logging/Logger.h"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "resip/stack/Contents.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "recon/ConversationProfile.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/PlainContents.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Uri.hxx"
#include "orvane.h"

#include <algorithm>
#include <cstring>
#include <mutex>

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

// Takes the media side down in order. The device change callback goes first, so that no report
// reaches a manager under destruction; shutdown runs while the adapter is still set, and only then
// is it dropped.
OrvaneConvMgr::~OrvaneConvMgr()
{
    if (auto* adapter = dynamic_cast<recon::LibWebRTCMediaStackAdapter*>(getMediaStackAdapter())) {
        if (adapter->audioDevices())
            adapter->audioDevices()->SetDeviceChangeCallback({});
    }
    // Looked up again through the base type, so an adapter that failed the cast above is shut down
    // too.
    if (recon::MediaStackAdapter* adapter = getMediaStackAdapter())
        adapter->shutdown();
    setMediaStackAdapter(nullptr);
}

// The value is a constant 1: the event says that the devices changed, not which, so the host has
// to read the lists again.
void OrvaneConvMgr::onAudioDevicesChanged()
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onAudioDevicesChanged"),
                               CallbackMsgId::devicesAudioChanged, int32_t{1});
}

// False tells the caller that the host takes over the tone, true leaves it to the stack. With an
// external ringer, tone kind 1 posts the ringer state for start and stop alike; another kind, or
// no external ringer, answers true and posts nothing.
bool OrvaneConvMgr::onPlayingInternalTone(int toneKind, bool start)
{
    if (!useExternalRinger || toneKind != kRingTone)
        return true;
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onPlayingInternalTone"), CallbackMsgId::ringerState,
                               RingerStateData{start});
    return false;
}

void OrvaneConvMgr::onInviteTimeout(recon::ParticipantHandle handle)
{
    ORVN_LOG(LogLevel::Info, "onInviteTimeout callId:" << handle);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onInviteTimeout"), CallbackMsgId::inviteTimeout,
                               CallIdData{handle});
}

void OrvaneConvMgr::onVideoUpgraded(recon::ParticipantHandle handle, bool withVideo)
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onVideoUpgraded"), CallbackMsgId::callVideoUpgraded,
                               CallVideoUpgradeData{handle, withVideo});
}

// Each run starts the timer for the next one, so a return before the last line would end the level
// reports. That is why a missing adapter or factory skips only the measuring.
void OrvaneConvMgr::onVuMeterTimer()
{
    VuMeterData levels;
    if (auto* adapter = dynamic_cast<recon::LibWebRTCMediaStackAdapter*>(getMediaStackAdapter()))
        if (adapter->factory())
            adapter->factory()->GetVuLevels(levels.micLevel, levels.spkLevel);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onVuMeterTimer"), CallbackMsgId::vuMeterLevel, levels);
    startVuMeterTimer();
}

void OrvaneConvMgr::onIncomingParticipant(recon::ParticipantHandle handle, const resip::SipMessage& invite, bool,
                                          const std::shared_ptr<recon::ConversationProfile>& profile)
{
    // Without a profile the account id is 0, and the call is still announced.
    const uint32_t account = profile ? profile->getHandle() : 0;
    ORVN_LOG(LogLevel::Info, "onIncomingParticipant callId:" << handle << " accId: " << account);
    CallIncomingData record;
    record.callId = handle;
    record.accId = account;
    record.withVideo = sdpOfferHasVideo(invite);
    formatFromTo(invite, record.from, record.to);
    record.sipMessage = sipMessageText(invite);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onIncomingParticipant"), CallbackMsgId::callIncoming,
                               std::move(record));
}

// On a media engine thread.
void OrvaneConvMgr::onFirstRtpPacketReceived(recon::ParticipantHandle handle)
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onFirstRtpPacketReceived"), CallbackMsgId::firstRtpPacket,
                               CallIdData{handle});
}

void OrvaneConvMgr::onUpgradeToVideoRequested(recon::ParticipantHandle handle)
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onUpgradeToVideoRequested"),
                               CallbackMsgId::callVideoUpgradeRequested, CallIdData{handle});
}

bool OrvaneConvMgr::onReceiveIMFromParticipant(recon::ParticipantHandle handle, const resip::SipMessage& message)
{
    // The message is only logged and no record is posted. The cast gives null for a missing body
    // as well as for another content type, so both skip the text line and the answer is still
    // true.
    ORVN_LOG(LogLevel::Info, "onReceiveIMFromParticipant callId:" << handle << " msg:" << message.brief());
    if (const auto* text = dynamic_cast<const resip::PlainContents*>(message.getContents()))
        ORVN_LOG(LogLevel::Info, "onReceiveIMFromParticipant callId:" << handle << " IM Text=" << text->text());
    return true;
}

void OrvaneConvMgr::onParticipantSendIMFailure(recon::ParticipantHandle handle, const resip::SipMessage& response,
                                               std::unique_ptr<resip::Contents>)
{
    ORVN_LOG(LogLevel::Info, "onParticipantSendIMFailure callId:" << handle << " msg:" << response.brief());
}

// The host has no operation to take up such a REFER: it is declined, which
// also frees the waiting participant.
void OrvaneConvMgr::onRequestOutgoingParticipant(recon::ParticipantHandle handle, const resip::SipMessage& request,
                                                 const std::shared_ptr<recon::ConversationProfile>&)
{
    ORVN_LOG(LogLevel::Info, "onRequestOutgoingParticipant callId:" << handle << " msg:" << request.brief());
    // 603 is the SIP status Decline.
    rejectParticipant(handle, 603);
}

// One of two kinds of callTerminated record: this one carries the status code and a false flag,
// while onParticipantDestroyed sends status 0 and true. A handler has to tell them apart by the
// flag, not by the status.
void OrvaneConvMgr::onParticipantTerminated(recon::ParticipantHandle handle, unsigned int statusCode)
{
    ORVN_LOG(LogLevel::Info, "onParticipantTerminated callId:" << handle << ", statusCode:" << statusCode);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onParticipantTerminated"), CallbackMsgId::callTerminated,
                               CallTerminatedData{handle, statusCode, false});
}

void OrvaneConvMgr::onParticipantDestroyed(recon::ParticipantHandle handle)
{
    // The adapter lets go of the call before the record is posted, so the host hears of the end
    // after the release.
    if (recon::MediaStackAdapter* adapter = getMediaStackAdapter())
        adapter->releaseCall(handle);
    ORVN_LOG(LogLevel::Info, "onParticipantDestroyed callId:" << handle);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onParticipantDestroyed"), CallbackMsgId::callTerminated,
                               CallTerminatedData{handle, 0, true});
}

void OrvaneConvMgr::onRelatedConversation(const resip::SipMessage& message, recon::ParticipantHandle related,
                                          recon::ParticipantHandle origin)
{
    ORVN_LOG(LogLevel::Info,
             "onRelatedConversation: relatedPartHandle:" << related << " origPartHandle=" << origin);
    CallRedirectData record;
    record.origCallId = origin;
    record.relatedCallId = related;
    // Reading an absent header from a const message throws in resip, so exists comes first.
    // Without Refer-To the text stays empty and the redirect is still reported.
    if (message.exists(resip::h_ReferTo)) {
        const resip::NameAddr& referTo = message.header(resip::h_ReferTo);
        record.referTo = formatDisplayAddress(referTo.displayName(), referTo.uri());
    }
    record.sipMessage = sipMessageText(message);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onRelatedConversation"), CallbackMsgId::callRedirected,
                               std::move(record));
}

void OrvaneConvMgr::onParticipantProceeding(recon::ParticipantHandle handle, const resip::SipMessage& response)
{
    ORVN_LOG(LogLevel::Info, "onParticipantProceeding callId:" << handle << " msg:" << response.brief());
    sendCallProceedingCallback(handle, response);
}

void OrvaneConvMgr::onParticipantAlerting(recon::ParticipantHandle handle, const resip::SipMessage& response)
{
    ORVN_LOG(LogLevel::Info, "onParticipantAlerting callId:" << handle << " msg:" << response.brief());
    sendCallProceedingCallback(handle, response);
}

void OrvaneConvMgr::onParticipantConnected(recon::ParticipantHandle handle, const resip::SipMessage& message,
                                           bool withVideo)
{
    ORVN_LOG(LogLevel::Info, "onParticipantConnected callId:" << handle);
    handleConnected(handle, message, withVideo);
}

// Here the message is the ACK, so the texts in the record come from that request.
void OrvaneConvMgr::onParticipantConnectedConfirmed(recon::ParticipantHandle handle, const resip::SipMessage& ack,
                                                    bool withVideo)
{
    ORVN_LOG(LogLevel::Info, "onParticipantConnectedConfirmed callId:" << handle);
    handleConnected(handle, ack, withVideo);
}

// Posts the same event as the failure case, with status 0, which no SIP response uses, as their
// codes start at 100.
void OrvaneConvMgr::onParticipantRedirectSuccess(recon::ParticipantHandle handle)
{
    ORVN_LOG(LogLevel::Info, "onParticipantRedirectSuccess callId:" << handle);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onParticipantRedirectSuccess"),
                               CallbackMsgId::callTransferred, CallTrasferredData{handle, 0, {}});
}

void OrvaneConvMgr::onParticipantRedirectFailure(recon::ParticipantHandle handle, unsigned int statusCode)
{
    ORVN_LOG(LogLevel::Info, "onParticipantRedirectFailure callId:" << handle << " statusCode:" << statusCode);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onParticipantRedirectFailure"),
                               CallbackMsgId::callTransferred, CallTrasferredData{handle, statusCode, {}});
}

// On a media engine thread for RTP events, on the SIP processing thread for
// INFO.
void OrvaneConvMgr::onDtmfEvent(recon::ParticipantHandle handle, std::int32_t tone, std::int32_t, bool)
{
    // Of the event only the tone goes to the host, narrowed to 16 bits; the two unnamed arguments
    // are dropped.
    ORVN_LOG(LogLevel::Info, "onDtmfEvent callId: " << handle << " tone: " << tone);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onDtmfEvent"), CallbackMsgId::callDtmfReceived,
                               CallDtmfReceivedData{handle, static_cast<uint16_t>(tone)});
}

void OrvaneConvMgr::onCallSwitched(recon::ParticipantHandle handle)
{
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onCallSwitched"), CallbackMsgId::callSwitched,
                               CallIdData{handle});
}

void OrvaneConvMgr::onHoldStateChanged(recon::ParticipantHandle handle, bool localHold, bool remoteHold,
                                       std::int32_t status)
{
    // The record holds both directions at once, not just the one that changed, and both can be
    // true together. status goes into the record but not into the log.
    ORVN_LOG(LogLevel::Info, "onHoldStateChanged callId:" << handle << " localHold:" << (localHold ? 1 : 0)
                                                          << " remoteHold:" << (remoteHold ? 1 : 0));
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onHoldStateChanged"), CallbackMsgId::callHeld,
                               CallHeldData{handle, localHold, remoteHold, status});
}

// On a media engine thread.
void OrvaneConvMgr::onPlayerState(std::uint32_t playerId, std::int32_t state)
{
    // The state is narrowed to one byte, so its values have to stay within 0 to 255.
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::onPlayerState"), CallbackMsgId::playerState,
                               PlayerStateData{playerId, static_cast<uint8_t>(state)});
}

// Serves both proceeding and alerting, which the host tells apart by the status code. The message
// has to be a response, as a request has no status line. Status 180 with the reason Ringing gives
// the text 180 Ringing.
void OrvaneConvMgr::sendCallProceedingCallback(recon::ParticipantHandle handle, const resip::SipMessage& response)
{
    const auto& status = response.header(resip::h_StatusLine);
    CallProceedingData record;
    record.callId = handle;
    record.statusCode = static_cast<uint32_t>(status.statusCode());
    record.response = std::to_string(status.statusCode()) + " " + status.reason().str();
    record.sipMessage = sipMessageText(response);
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::sendCallProceedingCallback"),
                               CallbackMsgId::callProceeding, std::move(record));
}

void OrvaneConvMgr::handleConnected(recon::ParticipantHandle handle, const resip::SipMessage& message, bool withVideo)
{
    CallConnectedData record;
    record.callId = handle;
    formatFromTo(message, record.from, record.to);
    record.sipMessage = sipMessageText(message);
    record.withVideo = withVideo;
    module.callbackGate().post(from("Orvane::OrvaneConvMgr::handleConnected"), CallbackMsgId::callConnected,
                               std::move(record));
}

namespace {
// Process-wide, not per manager: one factory serves every OrvaneConvMgr, and the mutex covers a
// leg being created on one thread while another sets the factory.
std::mutex legFactoryMutex;
OrvaneConvMgr::LegFactory legFactory;
} // namespace

// An empty factory brings back the stock participants. Legs that already exist keep their type.
void OrvaneConvMgr::setLegFactory(LegFactory factory)
{
    std::lock_guard<std::mutex> lock(legFactoryMutex);
    legFactory = std::move(factory);
}

recon::RemoteParticipant* OrvaneConvMgr::createRemoteParticipantInstance(recon::ParticipantHandle handle,
                                                                         resip::DialogUsageManager& dum,
                                                                         recon::RemoteParticipantDialogSet& dialogSet,
                                                                         bool outgoing)
{
    // Copied under the lock and called outside it: the factory may then call setLegFactory without
    // blocking itself, and a replacement made meanwhile cannot destroy the copy that is running.
    LegFactory factory;
    {
        std::lock_guard<std::mutex> lock(legFactoryMutex);
        factory = legFactory;
    }
    if (factory)
        return factory(*this, handle, dum, dialogSet, outgoing);
    return recon::ConversationManager::createRemoteParticipantInstance(handle, dum, dialogSet, outgoing);
}

// Built with an explicit size, so a zero byte in a body does not cut the text short.
std::string OrvaneConvMgr::sipMessageText(const resip::SipMessage& message)
{
    const resip::Data text = message.encoded();
    return std::string(text.data(), text.size());
}

void OrvaneConvMgr::formatFromTo(const resip::SipMessage& message, std::string& fromText, std::string& toText)
{
    // Cleared first, so an absent header yields an empty text and not what the caller's string
    // held.
    fromText.clear();
    toText.clear();
    if (message.exists(resip::h_From)) {
        const resip::NameAddr& f = message.header(resip::h_From);
        fromText = formatDisplayAddress(f.displayName(), f.uri());
    }
    if (message.exists(resip::h_To)) {
        const resip::NameAddr& t = message.header(resip::h_To);
        toText = formatDisplayAddress(t.displayName(), t.uri());
    }
}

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
    // A message without a body is dropped and the host hears nothing of it. With a body, its raw
    // text is taken whatever its content type.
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
    // Unlike the body, the Event header may be missing: the notify is then posted with an empty
    // event name. Only the header's value is taken, without its parameters.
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
    // Two bytes are the least that hold one character and the terminator, and the check also keeps
    // size - 1 below from wrapping. Buffers that are too small get the same code as null ones.
    if (!name || !id || nameSize < 2 || idSize < 2)
        return ORVN_ERR_ARGUMENT_NULL;
    auto* adapter = dynamic_cast<recon::LibWebRTCMediaStackAdapter*>(getMediaStackAdapter());
    // Having no audio devices object at all looks to the host like a bad index.
    if (!adapter || !adapter->audioDevices())
        return ORVN_ERR_BAD_DEVICE_INDEX;
    // Zero-filled, so the engine's texts always end inside them.
    char foundName[libwebrtc::AudioDevices::kNameSize] = {};
    char foundId[libwebrtc::AudioDevices::kNameSize] = {};
    const auto& devices = adapter->audioDevices();
    const int32_t answer = playout ? devices->PlayoutDeviceName(index, foundName, foundId)
                                   : devices->RecordingDeviceName(index, foundName, foundId);
    // The output buffers are still untouched at this point, so on failure they keep their old
    // contents.
    if (answer == -1)
        return ORVN_ERR_BAD_DEVICE_INDEX;
    // Never more than the text itself: the work buffers end after 128 bytes.
    const auto copy = [](char* to, uint32_t size, const char* text) {
        // sizeof does not evaluate its operand, so the lambda can name foundName without capturing
        // it. A text of 11 characters into a size of 8 copies 7 and ends at to[7]; a text of 3
        // into 64 ends at to[3].
        const std::size_t n = std::min<std::size_t>(size - 1, strnlen(text, sizeof(foundName) - 1));
        std::memcpy(to, text, n);
        to[n] = '\0';
        to[size - 1] = '\0';
    };
    copy(name, nameSize, foundName);
    copy(id, idSize, foundId);
    return ORVN_OK;
}

// Name Desk, scheme sip, user 100, host pbx and port 5070 give "Desk" <sip:100@pbx:5070>. Without
// a name the quotes and angle brackets are left out, and an empty part takes its separator with
// it.
std::string OrvaneConvMgr::formatDisplayAddress(const resip::Data& displayName, const resip::Uri& uri)
{
    std::string name(displayName.data(), displayName.size());
    // Decoding runs only when a percent sign is present: A%20B becomes A B.
    if (name.find('%') != std::string::npos) {
        const resip::Data decoded = displayName.urlDecoded();
        name.assign(decoded.data(), decoded.size());
    }
    std::string text;
    // The bracket opened here is closed under the same test at the end, so name must not change in
    // between.
    if (!name.empty())
        text += "\"" + name + "\" <";
    if (!uri.scheme().empty())
        text += std::string(uri.scheme().data(), uri.scheme().size()) + ":";
    if (!uri.user().empty())
        text += std::string(uri.user().data(), uri.user().size()) + "@";
    if (!uri.host().empty()) {
        const std::string host(uri.host().data(), uri.host().size());
        // A colon in the host means an IPv6 address, which needs brackets, or its last group would
        // read as a port: ::1 becomes [::1].
        text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }
    // Port 0 stands for no port given.
    if (uri.port() != 0)
        text += ":" + std::to_string(uri.port());
    if (!name.empty())
        text += ">";
    return text;
}

} // namespace Orvane
