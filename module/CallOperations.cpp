/*
 * Turns call requests and call events into changes of the registry's call records and orders to
 * the conversation manager. A request looks up the call, tests its state, moves the record to an
 * in-between state such as Holding or Accepting and then asks the manager to act. The on... and
 * apply... methods take the later reports and settle the record, so a request's success means only
 * that the work was asked for. Both sides share the registry's calls, renderers, mixerCallId and
 * conferenceMode. No lock is taken here, so callers must keep two operations from running on the
 * registry at once.
 */
#include "CallOperations.h"

#include "logging/Logger.h"
#include "orvane.h"
#include "recon/ConversationManager.hxx"
#include "resip/stack/NameAddr.hxx"
#include "video/HwndRendererAdapter.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Orvane {

namespace {

constexpr int32_t kNotConnected = ORVN_ERR_CALL_NOT_CONNECTED;

using State = CallRecordState;

int flag(bool value)
{
    return value ? 1 : 0;
}

} // namespace

// Keeps the accepted characters in their order and silently drops the rest: "12-34 x#" becomes
// "1234#". Null gives an empty string, which sendDtmf reports the same way as digits that were all
// dropped.
std::string filterDtmfDigits(const char* digits)
{
    static constexpr std::string_view allowed = ",0123456789*#ABCDabcd";
    std::string kept;
    for (const char* c = digits; c && *c; ++c)
        if (allowed.find(*c) != std::string_view::npos)
            kept.push_back(*c);
    return kept;
}

// length goes in as the buffer's capacity and comes out as the full size of the answer, even when
// less was copied. With a capacity of 4 and a 10-byte answer, 4 bytes are copied and length
// becomes 10, so the caller can see the cut and retry. A null buffer only asks for the size. No
// terminating zero is written.
void copyTextAnswer(const std::string& answer, char* buffer, uint32_t& length)
{
    if (buffer)
        std::memcpy(buffer, answer.data(), std::min<std::size_t>(length, answer.size()));
    length = static_cast<uint32_t>(answer.size());
}

CallOperations::CallOperations(ModuleRegistry& registry, recon::ConversationManager& conversationManager,
                               const IniData& settings)
    : registry(registry), manager(conversationManager), settings(settings)
{
}

// ---- Exports ----------------------------------------------------------------

int32_t CallOperations::invite(std::unique_ptr<DestData> destination, uint32_t* callId)
{
    if (!destination)
        return ORVN_ERR_ARGUMENT_NULL;
    DestData& d = *destination;
    // Counted before addCall below adds the new call; counted later, it could not tell whether
    // this is the first call.
    const std::size_t callsBefore = registry.calls.size();
    if (settings.singleCallMode && callsBefore != 0)
        return ORVN_ERR_SINGLE_CALL_MODE;
    resip::NameAddr target;
    if (const int32_t rc = registry.buildDestination(d.extension, d.accountId, d.destination, target, true))
        return rc;
    // A timeout below 5, including an unset 0, is raised to 5; larger values pass unchanged. The
    // timer's expiry comes back through applyInviteTimeout.
    const uint32_t timeout = std::max<uint32_t>(d.inviteTimeout, 5);
    recon::HeaderList headers;
    for (const auto& [name, value] : d.xHeaders)
        headers.emplace_back(resip::Data(name), resip::Data(value));
    const bool withVideo = d.videoCall && settings.videoCallEnabled;
    const uint32_t id =
        manager.createRemoteParticipant(target, withVideo, d.accountId, std::move(headers), d.displayName, 2);
    manager.startInviteTimeoutTimer(id, timeout);
    // The record has to exist before later reports for this id arrive, because the event methods
    // ignore ids they can't find.
    registry.addCall(id, d.accountId, false);
    // Only the first call goes to the mixer at once. A further outgoing call leaves the current
    // one there until switchToCall is asked for or switchToConnectedCall finds the mixer's call no
    // longer connected.
    if (callsBefore == 0 && (registry.conferenceMode || id != registry.mixerCallId))
        manager.switchToCall(id);
    ORVN_LOG(LogLevel::Info, " --- invite addr: " << target << " accId: " << d.accountId << " callId:" << id);
    if (callId)
        *callId = id;
    return ORVN_OK;
}

int32_t CallOperations::reject(uint32_t callId, uint16_t statusCode)
{
    ORVN_LOG(LogLevel::Info, "reject callId:" << callId << " statusCode:" << statusCode);
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    // The state test also stops a second answer: once accept or reject has moved the call on from
    // Incoming, both return this error.
    if (!call->incoming || call->state != State::Incoming)
        return ORVN_ERR_CALL_NOT_INCOMING;
    // updateTones is given no call, only the manager, so it has to work from the registry. The new
    // state must be stored first, or the tones would be chosen as if the call were still waiting
    // for an answer.
    call->state = State::Rejecting;
    registry.updateTones(manager);
    // 700 is no SIP status: peers would refuse the answer.
    manager.rejectParticipant(callId, statusCode >= 400 && statusCode < 700 ? statusCode : 486);
    return ORVN_OK;
}

int32_t CallOperations::accept(uint32_t callId, bool withVideo)
{
    ORVN_LOG(LogLevel::Info, "accept callId:" << callId << " withVideo:" << flag(withVideo));
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (!call->incoming || call->state != State::Incoming)
        return ORVN_ERR_CALL_NOT_INCOMING;
    // Accepting lasts until onCallConnected sets Connected. Until then, operations that need a
    // connected call, such as mute and sendDtmf, refuse it.
    call->state = State::Accepting;
    registry.updateTones(manager);
    manager.answerParticipant(callId, withVideo && settings.videoCallEnabled);
    return ORVN_OK;
}

// Works as a toggle: it holds a call that isn't held locally and resumes one that is. The record
// waits in Holding until applyHoldState brings the result, and another request in the meantime
// gets ORVN_ERR_ALREADY_HOLDING.
int32_t CallOperations::hold(uint32_t callId)
{
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->state == State::Holding)
        return ORVN_ERR_ALREADY_HOLDING;
    if (call->state != State::Connected && call->state != State::Held)
        return kNotConnected;
    // Only the local bit decides the direction. A Held call whose holdState lacks ORVN_HOLD_LOCAL
    // is therefore asked to hold here as well, not to resume.
    const bool heldHere = (call->holdState & ORVN_HOLD_LOCAL) != 0;
    ORVN_LOG(LogLevel::Info, "hold callId:" << callId << " isLocalHold:" << flag(heldHere));
    call->state = State::Holding;
    manager.holdParticipant(callId, !heldHere);
    return ORVN_OK;
}

int32_t CallOperations::getHoldState(uint32_t callId, uint8_t& holdState)
{
    const CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    holdState = call->holdState;
    return ORVN_OK;
}

int32_t CallOperations::getVideoState(uint32_t callId, uint8_t& hasVideo)
{
    if (!find(callId))
        return ORVN_ERR_CALL_NOT_FOUND;
    // Asked of the manager at each request, unlike the hold state, which is answered from the
    // record.
    hasVideo = manager.getCallVideoState(callId).get() ? 1 : 0;
    return ORVN_OK;
}

int32_t CallOperations::mute(uint32_t callId, bool mute, bool microphone)
{
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->state != State::Connected)
        return kNotConnected;
    // A reference, so the assignment below changes the chosen flag in the record itself. The same
    // error answers either kind of repeat: muting what is muted and unmuting what isn't.
    bool& muted = microphone ? call->micMuted : call->camMuted;
    if (muted == mute)
        return ORVN_ERR_ALREADY_MUTED;
    ORVN_LOG(LogLevel::Info, (microphone ? "muteMic callId:" : "muteCam callId:") << callId << " mute:" << flag(mute));
    muted = mute;
    manager.muteParticipant(callId, mute, microphone);
    return ORVN_OK;
}

int32_t CallOperations::sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                                 uint8_t method)
{
    if (!digits)
        return ORVN_ERR_DTMF_EMPTY;
    const CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->state != State::Connected)
        return kNotConnected;
    recon::DtmfRecord dtmf;
    dtmf.digits = filterDtmfDigits(digits);
    if (dtmf.digits.empty())
        return ORVN_ERR_DTMF_EMPTY;
    // Out-of-range durations are pulled to the nearest limit instead of being refused: 20 becomes
    // 50 and 9000 becomes 5000.
    dtmf.durationMs = std::clamp<int32_t>(durationMs, 50, 5000);
    // A gap below 30 ms becomes 50, not 30.
    dtmf.gapMs = gapMs > 500 ? 500 : gapMs < 30 ? 50 : gapMs;
    manager.sendDtmf(callId, std::move(dtmf), method == 1);
    return ORVN_OK;
}

int32_t CallOperations::playFile(uint32_t callId, const char* path, bool loop, uint32_t* playerId)
{
    if (!path || !fileExists(path))
        return ORVN_ERR_FILE_NOT_FOUND;
    const std::string file(path);
    if (file.rfind(".mp3") == std::string::npos)
        return ORVN_ERR_FILE_NOT_MP3;
    CallRecord* call = nullptr;
    // Id 0 plays the file without a call, so neither the lookup nor the connected test applies and
    // no record remembers the player. The caller then needs the returned player id to stop it.
    if (callId != 0) {
        call = find(callId);
        if (!call)
            return ORVN_ERR_CALL_NOT_FOUND;
        if (call->state != State::Connected)
            return kNotConnected;
    }
    const uint32_t id = manager.playAudioFile(callId, file, loop);
    // Remembered so that byeUnlocked can stop the playback when the call is ended.
    if (call)
        call->playerId = id;
    if (playerId)
        *playerId = id;
    return ORVN_OK;
}

// Any id is taken: an unknown player is the media side's to ignore.
int32_t CallOperations::stopPlayFile(uint32_t playerId)
{
    manager.stopAudioFile(playerId);
    return ORVN_OK;
}

int32_t CallOperations::recordFile(uint32_t callId, const char* path)
{
    if (!path)
        return ORVN_ERR_ARGUMENT_NULL;
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->recording)
        return ORVN_ERR_RECORDING_STARTED;
    // The flag allows one recording per call at a time; stopRecordFile clears it. The call's state
    // isn't tested, so recording can be requested before the call connects.
    call->recording = true;
    manager.startRecording(callId, path);
    return ORVN_OK;
}

int32_t CallOperations::stopRecordFile(uint32_t callId)
{
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (!call->recording)
        return ORVN_ERR_RECORDING_NOT_STARTED;
    call->recording = false;
    manager.stopRecording(callId);
    return ORVN_OK;
}

int32_t CallOperations::transferBlind(uint32_t callId, const std::string& destination)
{
    ORVN_LOG(LogLevel::Info, "transferBlind callId:" << callId << " toExt:" << destination);
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->referPending)
        return ORVN_ERR_REFER_PENDING;
    // An incoming call that hasn't been answered may be redirected too, beside connected and held
    // ones. An outgoing call that is still being set up is refused.
    const bool unansweredIncoming = call->incoming && call->state == State::Incoming;
    if (!unansweredIncoming && call->state != State::Connected && call->state != State::Held)
        return ORVN_ERR_TRANSFER_BAD_STATE;
    DestData d;
    d.extension = destination;
    d.accountId = call->accId;
    resip::NameAddr target;
    if (const int32_t rc = registry.buildDestination(d.extension, d.accountId, d.destination, target, false))
        return rc;
    // Set only once the destination has been built, so a bad destination leaves the call free for
    // another try. applyTransferResult clears it.
    call->referPending = true;
    manager.redirectParticipant(callId, target, 302, 2);
    return ORVN_OK;
}

int32_t CallOperations::transferAttended(uint32_t callId, uint32_t destCallId)
{
    ORVN_LOG(LogLevel::Info, "transferAttended fromCallId:" << callId << " toCallId:" << destCallId);
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->referPending)
        return ORVN_ERR_REFER_PENDING;
    CallRecord* dest = find(destCallId);
    if (!dest)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (dest->referPending)
        return ORVN_ERR_REFER_PENDING;
    // Both calls are tested before either is marked, so a refusal never leaves one of them
    // pending. The partner's id is kept on the first call because the result is reported for that
    // call alone, and applyTransferResult has to release both.
    call->referPending = true;
    dest->referPending = true;
    call->transferPartnerId = destCallId;
    manager.redirectToParticipant(callId, destCallId, 2);
    return ORVN_OK;
}

int32_t CallOperations::setVideoRenderer(uint32_t callId, void* target, bool window)
{
    // Renderer 0 is the local preview and belongs to no call, so it skips the lookup.
    if (callId != 0 && !find(callId))
        return ORVN_ERR_CALL_NOT_FOUND;
    // One output may serve only one adapter. The search includes the adapter of this same callId,
    // so setting its current target again is also refused. A null target, which clears the output,
    // skips the search.
    if (target)
        for (const auto& [id, adapter] : registry.renderers)
            if (adapter->target() == target)
                return ORVN_ERR_RENDERER_ASSIGNED;
    ORVN_LOG(LogLevel::Info, "set video renderer callId:" << callId << " appVR:" << target << (window ? " wnd" : ""));
    // A window handle must never reach an adapter that calls a host object,
    // nor the reverse: an adapter of the other kind is replaced.
    if (auto found = registry.renderers.find(callId); found != registry.renderers.end()) {
        const bool drawsWindow = dynamic_cast<const HwndRendererAdapter*>(found->second.get()) != nullptr;
        if (drawsWindow != window)
            dropRenderer(callId, true);
    }
    RendererAdapter& adapter = registry.getRendererAdapter(callId, window);
    // A non-null target already held by an adapter was refused above, so this covers clearing an
    // output that isn't set.
    if (adapter.target() == target)
        return ORVN_OK;
    if (adapter.target()) {
        // The old output leaves its track before the target changes: the
        // adapter is never retargeted while a frame is inside it.
        manager.setExternalRenderer(callId, nullptr, window, true);
        adapter.setTarget(nullptr);
    }
    if (target) {
        adapter.setTarget(target);
        manager.setExternalRenderer(callId, &adapter, window, false);
    }
    return ORVN_OK;
}

// Removes the adapter from the registry. With detach it is first taken off its track, because the
// manager was given its address and must not keep using it once the entry is gone. Without a
// target there is nothing to take off.
void CallOperations::dropRenderer(uint32_t callId, bool detach)
{
    const auto found = registry.renderers.find(callId);
    if (found == registry.renderers.end())
        return;
    if (detach && found->second->target()) {
        const bool window = dynamic_cast<const HwndRendererAdapter*>(found->second.get()) != nullptr;
        manager.setExternalRenderer(callId, nullptr, window, true);
    }
    registry.renderers.erase(found);
}

int32_t CallOperations::acceptVideoUpgrade(uint32_t callId, bool withVideo)
{
    const CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->state != State::Connected)
        return kNotConnected;
    ORVN_LOG(LogLevel::Info, "acceptVideoUpgrade callId:" << callId << " withVideo:" << flag(withVideo));
    manager.acceptUpgradeParticipant(callId, withVideo);
    return ORVN_OK;
}

int32_t CallOperations::upgradeToVideo(uint32_t callId, bool withVideo)
{
    const CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    if (call->state != State::Connected)
        return kNotConnected;
    ORVN_LOG(LogLevel::Info, "upgrade callId:" << callId << " withVideo:" << flag(withVideo));
    manager.upgradeParticipant(callId, withVideo);
    return ORVN_OK;
}

int32_t CallOperations::renegotiate(uint32_t callId)
{
    if (!find(callId))
        return ORVN_ERR_CALL_NOT_FOUND;
    ORVN_LOG(LogLevel::Info, "renegotiate callId:" << callId);
    manager.renegotiateParticipant(callId);
    return ORVN_OK;
}

// An empty or null name returns the whole last SIP message; otherwise the value of that header.
// Errors set length to 0, so a caller who looks only at the length sees no data.
int32_t CallOperations::getSipHeader(uint32_t callId, const char* name, char* buffer, uint32_t& length)
{
    const CallRecord* call = find(callId);
    if (!call) {
        length = 0;
        return ORVN_ERR_CALL_NOT_FOUND;
    }
    const std::string header = name ? name : "";
    std::string answer;
    if (header.empty()) {
        answer = call->lastSipMessage;
    } else if (!getSipHeaderValue(call->lastSipMessage, header, answer)) {
        length = 0;
        return ORVN_ERR_SIP_HEADER_NOT_FOUND;
    }
    copyTextAnswer(answer, buffer, length);
    return ORVN_OK;
}

int32_t CallOperations::getNonce(uint32_t callId, char* buffer, uint32_t& length)
{
    if (!find(callId)) {
        length = 0;
        return ORVN_ERR_CALL_NOT_FOUND;
    }
    copyTextAnswer(manager.getCallNonce(callId).get(), buffer, length);
    return ORVN_OK;
}

int32_t CallOperations::getStats(uint32_t callId, char* buffer, uint32_t& length)
{
    if (!find(callId)) {
        length = 0;
        return ORVN_ERR_CALL_NOT_FOUND;
    }
    copyTextAnswer(manager.getCallStats(callId).get(), buffer, length);
    return ORVN_OK;
}

void CallOperations::stopRingtone()
{
    manager.switchInternalTone(recon::ConversationManager::RingTone, registry.ringToneId, false, std::string());
}

int32_t CallOperations::switchToCall(uint32_t callId)
{
    ORVN_LOG(LogLevel::Info, " --- switchToCall callId:" << callId);
    if (!find(callId))
        return ORVN_ERR_CALL_NOT_FOUND;
    // In conference mode the mixer's own call may be chosen again, since that is how a conference
    // is narrowed back to one call.
    if (!registry.conferenceMode && callId == registry.mixerCallId)
        return ORVN_ERR_MIXER_ALREADY_SWITCHED;
    manager.switchToCall(callId);
    return ORVN_OK;
}

// Held calls count as well as connected ones, so one connected and one held call are enough. The
// mode stays set until applyCallSwitched reports a switch to a single call.
int32_t CallOperations::makeConference()
{
    const auto inMix = std::count_if(registry.calls.begin(), registry.calls.end(), [](const auto& entry) {
        return entry.second.state == State::Connected || entry.second.state == State::Held;
    });
    ORVN_LOG(LogLevel::Info, " --- makeConference has2CallsConnected:" << flag(inMix >= 2));
    if (inMix < 2)
        return ORVN_ERR_CONFERENCE_NEEDS_TWO;
    registry.conferenceMode = true;
    manager.makeConference();
    return ORVN_OK;
}

// ---- Shared steps -----------------------------------------------------------

int32_t CallOperations::byeUnlocked(uint32_t callId)
{
    ORVN_LOG(LogLevel::Info, " --- bye callId:" << callId);
    CallRecord* call = find(callId);
    if (!call)
        return ORVN_ERR_CALL_NOT_FOUND;
    call->state = State::Disconnecting;
    if (call->playerId != 0) {
        manager.stopAudioFile(call->playerId);
        call->playerId = 0;
    }
    registry.updateTones(manager);
    manager.destroyParticipant(callId);
    return ORVN_OK;
}

// Gives the mixer to a call that has just connected or resumed, unless a connected call already
// has it. If call 3 is in the mixer and Held when call 5 connects, 5 takes over; if 3 is
// Connected, it stays.
void CallOperations::switchToConnectedCall(uint32_t callId)
{
    if (registry.conferenceMode || callId == registry.mixerCallId)
        return;
    if (const CallRecord* mixer = find(registry.mixerCallId); mixer && mixer->state == State::Connected)
        return;
    ORVN_LOG(LogLevel::Info, " --- swith to just connected/unheld callId:" << callId);
    manager.switchToCall(callId);
}

// ---- Call events ------------------------------------------------------------

bool CallOperations::onCallIncoming(uint32_t callId, uint32_t accId, std::string sipMessage)
{
    const std::size_t callsBefore = registry.calls.size();
    if (settings.singleCallMode && callsBefore != 0) {
        ORVN_LOG(LogLevel::Info, "Automatically reject incoming call because of 'singleCallMode'");
        manager.rejectParticipant(callId, 486);
        return false;
    }
    if (const AccountRecord* account = registry.findAccount(accId); account && account->verifyIncomingCall) {
        ORVN_LOG(LogLevel::Info, "Verify can accept incoming call");
        if (!manager.canAcceptCall(callId)) {
            ORVN_LOG(LogLevel::Warning, "Call can't be accepted, silently reject it");
            manager.rejectParticipant(callId, 488);
            return false;
        }
    }
    // Rejected calls return before this point, so they never enter the registry, and later events
    // for them find no record.
    registry.addCall(callId, accId, true);
    registry.setCallSipMessage(callId, std::move(sipMessage));
    if (settings.alertIncomingCalls)
        manager.alertParticipant(callId, settings.earlyMediaOnAlert != 0);
    if (callsBefore != 0)
        registry.updateTones(manager); // call waiting
    else if (registry.conferenceMode || callId != registry.mixerCallId)
        manager.switchToCall(callId); // its report starts the ring tone
    return true;
}

void CallOperations::onCallConnected(uint32_t callId, std::string sipMessage)
{
    CallRecord* call = find(callId);
    if (!call)
        return;
    call->state = State::Connected;
    // Non-zero when onCallRedirected created this call in place of another.
    const uint32_t replaced = call->linkedCallId;
    registry.updateTones(manager);
    registry.setCallSipMessage(callId, std::move(sipMessage));
    // Must come before the mixer step below. It moves the replaced call to Disconnecting, so if
    // that call still holds the mixer it no longer counts as connected and the new call can take
    // its place.
    if (replaced != 0)
        byeUnlocked(replaced);
    switchToConnectedCall(callId);
}

// The end of a call may be reported twice, first as terminated and then as destroyed. The result
// is true only for the first report: (7, false) gives true and a following (7, true) gives false,
// while (7, true) alone gives true.
bool CallOperations::onCallTerminated(uint32_t callId, bool destroyed)
{
    CallRecord* call = find(callId);
    if (!call)
        return false;
    // Read before the erase below, after which call points to a record that no longer exists.
    const bool toldBefore = call->terminatedReported;
    if (destroyed) {
        registry.calls.erase(callId);
        // The participant took the call's output off its track when it went.
        dropRenderer(callId, false);
        // The preview stays on the local track while a call without video
        // never made one: take it off before it goes.
        if (registry.calls.empty())
            dropRenderer(0, true);
    } else
        call->terminatedReported = true;
    // Chosen after the erase, so a destroyed call can't be picked. In conference mode the switch
    // is requested even when the id equals mixerCallId, because the mixer then holds more than
    // that one call.
    const uint32_t next = registry.pickNextMixerCall(callId);
    if (registry.conferenceMode || next != registry.mixerCallId)
        manager.switchToCall(next);
    registry.updateTones(manager);
    return !toldBefore;
}

void CallOperations::onCallProceeding(uint32_t callId, uint32_t statusCode, std::string sipMessage)
{
    CallRecord* call = find(callId);
    if (!call)
        return;
    call->state = State::Proceeding;
    call->status = statusCode;
    registry.updateTones(manager);
    registry.setCallSipMessage(callId, std::move(sipMessage));
}

// The new call starts clean of the old one's microphone route, recorder,
// REFER and player; the camera is shared by every call, so its flag stays.
void CallOperations::onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, std::string sipMessage)
{
    const CallRecord* orig = find(origCallId);
    if (!orig)
        return;
    CallRecord related;
    related.accId = orig->accId;
    related.incoming = orig->incoming;
    related.holdState = orig->holdState;
    related.camMuted = orig->camMuted;
    related.status = orig->status;
    related.lastSipMessage = orig->lastSipMessage;
    related.state = State::Initiated;
    // Links the new call to the old one, which stays alive until onCallConnected ends it. If the
    // new call fails first, the old one is left as it was.
    related.linkedCallId = origCallId;
    registry.calls[relatedCallId] = std::move(related);
    registry.setCallSipMessage(origCallId, std::move(sipMessage));
}

// Frees both calls of a transfer for another try. The partner may have ended in the meantime, so
// it is looked up again rather than assumed to exist. Status 0 also ends the transferred call;
// with another status it goes on.
void CallOperations::applyTransferResult(uint32_t callId, uint32_t statusCode)
{
    CallRecord* call = find(callId);
    if (!call)
        return;
    call->referPending = false;
    if (CallRecord* partner = call->transferPartnerId ? find(call->transferPartnerId) : nullptr)
        partner->referPending = false;
    call->transferPartnerId = 0;
    if (statusCode == 0)
        byeUnlocked(callId);
}

void CallOperations::applyFirstRtpPacket(uint32_t callId)
{
    if (CallRecord* call = find(callId)) {
        call->earlyMedia = true;
        registry.updateTones(manager);
    }
}

// The mixer id changes here, on the report, and not when switchToCall is requested. Until the
// report arrives, the comparisons with mixerCallId still see the previous call.
void CallOperations::applyCallSwitched(uint32_t callId)
{
    registry.mixerCallId = callId;
    registry.conferenceMode = false;
    registry.updateTones(manager);
}

// A late report must not revive a call that is being ended.
void CallOperations::applyHoldState(uint32_t callId, int32_t holdState)
{
    CallRecord* call = find(callId);
    if (!call)
        return;
    // Stored even when the state test below stops the rest, so getHoldState returns the last
    // reported value.
    call->holdState = static_cast<uint8_t>(holdState);
    if (call->state != State::Connected && call->state != State::Holding && call->state != State::Held)
        return;
    if (holdState == 0) {
        call->state = State::Connected;
        switchToConnectedCall(callId);
    } else {
        call->state = State::Held;
    }
}

void CallOperations::applyInviteTimeout(uint32_t callId)
{
    const CallRecord* call = find(callId);
    // The timer may expire after the call was answered or began to end; only a call still being
    // set up is ended.
    if (call && (call->state == State::Initiated || call->state == State::Proceeding))
        byeUnlocked(callId);
}

void CallOperations::applyVideoUpgraded(uint32_t callId)
{
    CallRecord* call = find(callId);
    if (!call)
        return;
    const AccountRecord* account = registry.findAccount(call->accId);
    // Mode 1, or an account that is no longer known, starts the upgraded call with its camera
    // flagged as muted. A later unmute through mute then counts as a change and is passed on
    // instead of being refused.
    if (!account || account->upgradeToVideoMode == 1)
        call->camMuted = true;
}

} // namespace Orvane
