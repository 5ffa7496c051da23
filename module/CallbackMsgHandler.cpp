/*
 * Turns messages queued for the callback thread into stored callbacks or calls on the host.
 * onMessage takes the payload out of the message and owns it until it returns; handle sorts the id
 * into setter or event, and a false result ends as a warning in the log. Apart from the reserved
 * ids, an event's payload is first checked against the type its id calls for, then given to the
 * module's bookkeeping if the event concerns module state, and last, if the host is to hear of it,
 * passed to deliver, which picks one receiver. Records are read in place, so a pointer into one is
 * good only until onMessage returns.
 */
#include "CallbackMsgHandler.h"

#include "CallGuard.h"
#include "EventRecords.h"
#include "logging/Logger.h"
#include "orvn_rtc/messagedata.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace Orvane {

namespace {

// The value a payload holds when it is of type T, else null: a message whose
// payload does not match its id is dropped, never misread.
template <class T>
T* payload(orvn_rtc::MessageData* data)
{
    // The cast matches the exact T the message was posted with, and a null data gives null as
    // well. Two callback typedefs for the same function signature are one type to the compiler, so
    // a mix-up between such setters passes this test.
    auto* typed = dynamic_cast<orvn_rtc::TypedMessageData<T>*>(data);
    return typed ? &typed->data() : nullptr;
}

// Keeps a host callback for later events. A null function pointer is a valid value and switches
// the callback off, because deliver tests it before the call; a payload of the wrong type leaves
// the earlier callback in place.
template <class T>
bool store(T& field, orvn_rtc::MessageData* data)
{
    T* value = payload<T>(data);
    if (!value)
        return false;
    field = *value;
    return true;
}

// Called from inside catch handlers, so it must not throw itself: an exception leaving a noexcept
// function ends the process. A null what stands for something thrown that is not a std::exception.
void logHostThrow(CallbackMsgId id, const char* what) noexcept
{
    try {
        ORVN_LOG(LogLevel::Error,
                 "Callback:" << toWire(id) << " host handler threw: " << (what ? what : "unknown exception"));
    } catch (...) {
        // Out of memory while logging: the event is lost either way.
    }
}

} // namespace

// The bookkeeping is held by reference and must outlive this object. copyStrings is const, so
// whether the host has to release its texts cannot change during the handler's life.
CallbackMsgHandler::CallbackMsgHandler(CallbackBookkeeping& module, bool copyStrings)
    : module(module)
    , copyStrings(copyStrings)
{
}

// The array form of delete matches the char array that hostString allocates; null is allowed and
// does nothing. A pointer into a record must never come here, since its characters belong to a
// std::string.
void CallbackMsgHandler::releaseHostCopy(const char* text) noexcept
{
    delete[] text;
}

// Called inside the lambdas given to deliver, so a copy is allocated only when there is a receiver
// to take it. If the allocation fails, the exception is caught in deliver and the host misses that
// event.
const char* CallbackMsgHandler::hostString(const std::string& text) const
{
    // The pointer leads into the payload's own string, so the host may read it during the call but
    // must copy what it wants to keep.
    if (!copyStrings)
        return text.c_str();
    // The host gets a plain C string and cannot see past the first NUL. A five-byte text of "ab",
    // NUL, "cd" gives length 2, so three bytes are allocated and copied, the last being the
    // terminator; an empty text still gives a one-byte copy that has to be released.
    const std::size_t length = std::strlen(text.c_str()); // up to the first NUL
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text.c_str(), length + 1);
    return copy.release(); // the host's from here on
}

void CallbackMsgHandler::onMessage(orvn_rtc::Message& msg) noexcept
{
    // Released when this returns, on every path.
    const std::unique_ptr<orvn_rtc::MessageData> data = msg.takeData();
    const uint32_t id = msg.messageId;
    // Catches what the setters, the bookkeeping and the logging throw. What the host throws is
    // stopped earlier, in deliver or setEventHandler, where the log line can name the event.
    try {
        // While the module stops, events are dropped; a handler change is
        // still applied so that detach reaches an extended handler.
        if (module.isShuttingDown() && id != toWire(CallbackMsgId::setEventHandler))
            return;
        // handle only borrows the payload. False covers both an id without a case and a payload of
        // the wrong type, so the same warning appears for either.
        if (!handle(id, data.get()))
            ORVN_LOG(LogLevel::Warning, "!!! Unhandled callback: " << id);
    } catch (const std::exception& e) {
        logCaughtException("CallbackMsgHandler::onMessage", e.what());
    } catch (...) {
        logCaughtException("CallbackMsgHandler::onMessage", nullptr);
    }
}

// Splits on the number alone: 22 is still looked up among the setters, 23 already among the
// events. A new setter id above 22 would therefore never reach handleSetter.
bool CallbackMsgHandler::handle(uint32_t id, orvn_rtc::MessageData* data)
{
    // The number may be one that no enumerator has; it then falls to the default branch of the
    // switch it is sent to.
    const auto msgId = static_cast<CallbackMsgId>(id);
    if (id <= 22)
        return handleSetter(msgId, data);
    return handleEvent(msgId, data);
}

// Replaces one stored callback or the handler object. The change counts from the next message on,
// because setters and events are handled one after another on the same thread.
bool CallbackMsgHandler::handleSetter(CallbackMsgId id, orvn_rtc::MessageData* data)
{
    using Id = CallbackMsgId;
    switch (id) {
    case Id::setDevicesAudioChanged: return store(callbacks.devicesAudioChanged, data);
    case Id::setAccountRegState: return store(callbacks.accountRegState, data);
    case Id::setSubscriptionState: return store(callbacks.subscriptionState, data);
    case Id::setNetworkState: return store(callbacks.networkState, data);
    case Id::setPlayerState: return store(callbacks.playerState, data);
    case Id::setRingerState: return store(callbacks.ringerState, data);
    case Id::setCallProceeding: return store(callbacks.callProceeding, data);
    case Id::setCallTerminated: return store(callbacks.callTerminated, data);
    case Id::setCallConnected: return store(callbacks.callConnected, data);
    case Id::setCallIncoming: return store(callbacks.callIncoming, data);
    case Id::setCallDtmfReceived: return store(callbacks.callDtmfReceived, data);
    case Id::setCallTransferred: return store(callbacks.callTransferred, data);
    case Id::setCallRedirected: return store(callbacks.callRedirected, data);
    case Id::setCallSwitched: return store(callbacks.callSwitched, data);
    case Id::setCallHeld: return store(callbacks.callHeld, data);
    case Id::setMessageSentState: return store(callbacks.messageSentState, data);
    case Id::setMessageIncoming: return store(callbacks.messageIncoming, data);
    case Id::setSipNotify: return store(callbacks.sipNotify, data);
    case Id::setVuMeterLevel: return store(callbacks.vuMeterLevel, data);
    case Id::setCallVideoUpgraded: return store(callbacks.callVideoUpgraded, data);
    case Id::setCallVideoUpgradeRequested: return store(callbacks.callVideoUpgradeRequested, data);
    case Id::setEventHandler: {
        // Two levels of pointer with different meanings: a null outer pointer means the payload
        // has the wrong type, while a null inner pointer is a valid request to remove the handler.
        IOrvaneEventHandler** handler = payload<IOrvaneEventHandler*>(data);
        if (!handler)
            return false;
        setEventHandler(*handler);
        return true;
    }
    default: return false;
    }
}

// Sets, replaces or removes the handler object. Only handlers that also implement the Android
// interface hear of it; for others the dynamic_cast gives null and tell does nothing. A throwing
// attach is logged and the handler stays set.
void CallbackMsgHandler::setEventHandler(IOrvaneEventHandler* handler)
{
    // attach and detach are host code too: what they throw stays here.
    const auto tell = [](IOrvaneEventHandlerAndroid* extended, bool attach) {
        if (!extended)
            return;
        // Caught here and not in onMessage, so that a throwing detach cannot skip the line that
        // clears eventHandler; events would otherwise still go to a handler the host has taken
        // back.
        try {
            if (attach)
                extended->attach();
            else
                extended->detach();
        } catch (const std::exception& e) {
            logHostThrow(CallbackMsgId::setEventHandler, e.what());
        } catch (...) {
            logHostThrow(CallbackMsgId::setEventHandler, nullptr);
        }
    };
    // Removal only: detach is called while the pointer is still stored, then the pointer is
    // cleared. A null with no handler set falls through to the assignment below and has no effect.
    if (eventHandler && !handler) {
        tell(dynamic_cast<IOrvaneEventHandlerAndroid*>(eventHandler), false);
        eventHandler = nullptr;
        return;
    }
    // A handler replaced by another one is not detached.
    eventHandler = handler;
    // Attach comes after the pointer is stored. It is called for each non-null handler set,
    // including the one that is already in place.
    if (handler)
        tell(dynamic_cast<IOrvaneEventHandlerAndroid*>(handler), true);
}

// Takes both ways of calling the host as lambdas and runs at most one, so the arguments, including
// any text copies, are built for that receiver alone.
template <class Callback, class ToHandler, class ToCallback>
void CallbackMsgHandler::deliver(CallbackMsgId id, Callback callback, ToHandler&& toHandler, ToCallback&& toCallback)
{
    try {
        // The handler object wins outright: while it is set, the C callback of the event is not
        // called even if the host registered one. With neither set the event ends here quietly and
        // still counts as handled.
        if (eventHandler)
            std::forward<ToHandler>(toHandler)(*eventHandler);
        else if (callback)
            std::forward<ToCallback>(toCallback)(callback);
    } catch (const std::exception& e) {
        // Swallowing the exception here lets the event case return true, so a throwing host is not
        // also reported as an unhandled callback.
        logHostThrow(id, e.what());
    } catch (...) {
        logHostThrow(id, nullptr);
    }
}

// Handles one event. The bookkeeping step comes before deliver, so a host that calls back into the
// module from its handler meets the updated state. Each r points into the payload that onMessage
// owns and stays valid through the whole case.
bool CallbackMsgHandler::handleEvent(CallbackMsgId id, orvn_rtc::MessageData* data)
{
    using Id = CallbackMsgId;
    using Handler = IOrvaneEventHandler;
    const uint32_t n = toWire(id);
    switch (id) {
    case Id::regState: {
        auto* r = payload<RegStateData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " accId:" << r->accId << " s:" << int(r->state));
        // Runs whether or not the host listens for registration states, so the registry does not
        // depend on a callback being set.
        module.applyRegState(r->accId, r->state);
        deliver(
            id, callbacks.accountRegState,
            [&](Handler& h) { h.onAccountRegState(r->accId, r->state, hostString(r->response)); },
            [&](AccountRegStateCallback cb) { cb(r->accId, r->state, hostString(r->response)); });
        return true;
    }
    case Id::networkChange: {
        auto* r = payload<NetworkChangeData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " network:" << r->name << " state:" << int(r->state));
        deliver(
            id, callbacks.networkState, [&](Handler& h) { h.onNetworkState(hostString(r->name), r->state); },
            [&](NetworkStateCallback cb) { cb(hostString(r->name), r->state); });
        return true;
    }
    // Stays inside the module: the raw report goes to the bookkeeping, and the host hears of the
    // network only through a networkChange message.
    case Id::netMonitor: {
        auto* r = payload<NetMonitorData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n);
        module.onInternalNetworkState(*r);
        return true;
    }
    case Id::playerState: {
        auto* r = payload<PlayerStateData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning,
                 "Callback:" << n << " playerId:" << r->playerId << " state:" << int(r->state));
        deliver(
            id, callbacks.playerState, [&](Handler& h) { h.onPlayerState(r->playerId, r->state); },
            [&](PlayerStateCallback cb) { cb(r->playerId, r->state); });
        return true;
    }
    case Id::ringerState: {
        auto* r = payload<RingerStateData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " started:" << int(r->started));
        deliver(
            id, callbacks.ringerState, [&](Handler& h) { h.onRingerState(r->started); },
            [&](RingerStateCallback cb) { cb(r->started); });
        return true;
    }
    // Logged and accepted without a look at the payload. Returning true keeps these ids from being
    // reported as unhandled.
    case Id::reserved35:
    case Id::reserved36:
    case Id::reserved37:
        ORVN_LOG(LogLevel::Warning, "Callback:" << n);
        return true;
    case Id::subscriptionState: {
        auto* r = payload<SubscriptionStateData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " subscrId:" << r->subscrId << " s:" << int(r->state));
        module.applySubscriptionState(r->subscrId, r->state);
        deliver(
            id, callbacks.subscriptionState,
            [&](Handler& h) { h.onSubscriptionState(r->subscrId, r->state, hostString(r->text)); },
            [&](SubscriptionStateCallback cb) { cb(r->subscrId, r->state, hostString(r->text)); });
        return true;
    }
    case Id::callIncoming: {
        auto* r = payload<CallIncomingData>(data);
        if (!r)
            return false;
        // The message text is moved out of the record, so r->sipMessage must not be read after
        // this line; from and to are untouched and still go to the host. The log line follows the
        // call because it prints the decision made here.
        const bool sendToApp = module.onCallIncoming(r->callId, r->accId, std::move(r->sipMessage));
        ORVN_LOG(LogLevel::Warning,
                 "Callback:" << n << " callId:" << r->callId << " sendToApp: " << int(sendToApp));
        if (sendToApp) {
            deliver(
                id, callbacks.callIncoming,
                [&](Handler& h) {
                    h.onCallIncoming(r->callId, r->accId, r->withVideo, hostString(r->from), hostString(r->to));
                },
                [&](CallIncomingCallback cb) {
                    cb(r->callId, r->accId, r->withVideo, hostString(r->from), hostString(r->to));
                });
        }
        return true;
    }
    case Id::callConnected: {
        auto* r = payload<CallConnectedData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId);
        // The SIP message is handed over to the bookkeeping and is not given to the host, which
        // gets only the two party texts and the video flag.
        module.onCallConnected(r->callId, std::move(r->sipMessage));
        deliver(
            id, callbacks.callConnected,
            [&](Handler& h) { h.onCallConnected(r->callId, hostString(r->from), hostString(r->to), r->withVideo); },
            [&](CallConnectedCallback cb) { cb(r->callId, hostString(r->from), hostString(r->to), r->withVideo); });
        return true;
    }
    case Id::callTerminated: {
        auto* r = payload<CallTerminatedData>(data);
        if (!r)
            return false;
        // The destroyed flag serves the bookkeeping alone. Since the answer is true once per call,
        // a later report for the same call is logged with sendToApp 0 and goes no further.
        const bool sendToApp = module.onCallTerminated(r->callId, r->destroyed);
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId << " statusCode:" << r->statusCode
                                                << " sendToApp:" << int(sendToApp));
        if (sendToApp) {
            deliver(
                id, callbacks.callTerminated, [&](Handler& h) { h.onCallTerminated(r->callId, r->statusCode); },
                [&](CallTerminatedCallback cb) { cb(r->callId, r->statusCode); });
        }
        return true;
    }
    case Id::callProceeding: {
        auto* r = payload<CallProceedingData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId);
        // The status code goes to the bookkeeping only; the host is given the response text
        // instead.
        module.onCallProceeding(r->callId, r->statusCode, std::move(r->sipMessage));
        deliver(
            id, callbacks.callProceeding,
            [&](Handler& h) { h.onCallProceeding(r->callId, hostString(r->response)); },
            [&](CallProceedingCallback cb) { cb(r->callId, hostString(r->response)); });
        return true;
    }
    case Id::callDtmfReceived: {
        auto* r = payload<CallDtmfReceivedData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId);
        deliver(
            id, callbacks.callDtmfReceived, [&](Handler& h) { h.onCallDtmfReceived(r->callId, r->tone); },
            [&](CallDtmfReceivedCallback cb) { cb(r->callId, r->tone); });
        return true;
    }
    case Id::callTransferred: {
        auto* r = payload<CallTrasferredData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId);
        // The host is told the status code of a failed transfer as well as of a successful one, so
        // it has to judge the code itself.
        module.applyTransferResult(r->callId, r->statusCode);
        deliver(
            id, callbacks.callTransferred, [&](Handler& h) { h.onCallTransferred(r->callId, r->statusCode); },
            [&](CallTransferredCallback cb) { cb(r->callId, r->statusCode); });
        return true;
    }
    // Two ids share one payload type, so the id has to be tested again to choose the step. Neither
    // is delivered to the host.
    case Id::firstRtpPacket:
    case Id::inviteTimeout: {
        auto* r = payload<CallIdData>(data);
        if (!r)
            return false;
        if (id == Id::firstRtpPacket)
            module.applyFirstRtpPacket(r->callId);
        else
            module.applyInviteTimeout(r->callId); // the host is not told of the timeout itself
        return true;
    }
    case Id::callSwitched: {
        auto* r = payload<CallIdData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId);
        module.applyCallSwitched(r->callId);
        deliver(
            id, callbacks.callSwitched, [&](Handler& h) { h.onCallSwitched(r->callId); },
            [&](CallSwitchedCallback cb) { cb(r->callId); });
        return true;
    }
    case Id::callHeld: {
        auto* r = payload<CallHeldData>(data);
        if (!r)
            return false;
        // Folds the two flags into one number before either side sees it, so the bookkeeping and
        // the host work from the same value. With 1 for local and 2 for remote, a call held at
        // both ends gives 3 and a call held at neither gives 0, which is how the end of a hold is
        // reported.
        const int32_t holdState = (r->localHold ? ORVN_HOLD_LOCAL : 0) | (r->remoteHold ? ORVN_HOLD_REMOTE : 0);
        module.applyHoldState(r->callId, holdState);
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " callId:" << r->callId << " holdState:" << holdState);
        deliver(
            id, callbacks.callHeld, [&](Handler& h) { h.onCallHeld(r->callId, holdState); },
            [&](CallHeldCallback cb) { cb(r->callId, holdState); });
        return true;
    }
    case Id::callRedirected: {
        auto* r = payload<CallRedirectData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning,
                 "Callback:" << n << " origCallId:" << r->origCallId << " relatedCallId:" << r->relatedCallId);
        // Moves sipMessage out of the record; referTo is a separate field and is still intact for
        // the host below.
        module.onCallRedirected(r->origCallId, r->relatedCallId, std::move(r->sipMessage));
        deliver(
            id, callbacks.callRedirected,
            [&](Handler& h) { h.onCallRedirected(r->origCallId, r->relatedCallId, hostString(r->referTo)); },
            [&](CallRedirectedCallback cb) { cb(r->origCallId, r->relatedCallId, hostString(r->referTo)); });
        return true;
    }
    case Id::callVideoUpgraded: {
        auto* r = payload<CallVideoUpgradeData>(data);
        if (!r)
            return false;
        // The bookkeeping gets only the call id; whether the call now has video is passed to the
        // host alone.
        module.applyVideoUpgraded(r->callId);
        deliver(
            id, callbacks.callVideoUpgraded, [&](Handler& h) { h.onCallVideoUpgraded(r->callId, r->withVideo); },
            [&](CallVideoUpgradedCallback cb) { cb(r->callId, r->withVideo); });
        return true;
    }
    // There is no bookkeeping step for a request: it goes straight to the host, and nothing in the
    // module changes here.
    case Id::callVideoUpgradeRequested: {
        auto* r = payload<CallIdData>(data);
        if (!r)
            return false;
        deliver(
            id, callbacks.callVideoUpgradeRequested, [&](Handler& h) { h.onCallVideoUpgradeRequested(r->callId); },
            [&](CallVideoUpgradeRequestedCallback cb) { cb(r->callId); });
        return true;
    }
    case Id::devicesAudioChanged: {
        // Only the type of the payload is tested; its value is not used, and the host is told
        // without arguments that the devices changed.
        if (!payload<int32_t>(data))
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n);
        deliver(
            id, callbacks.devicesAudioChanged, [&](Handler& h) { h.onDevicesAudioChanged(); },
            [&](DevicesAudioChangedCallback cb) { cb(); });
        return true;
    }
    // Records the port for the module's own use; the host is not told.
    case Id::transportCreated: {
        auto* r = payload<TransportData>(data);
        if (!r)
            return false;
        module.applyTransportPort(r->transportId, r->boundPort);
        return true;
    }
    // The pager and NOTIFY texts are never copied: valid during the call only.
    case Id::messageSentState: {
        // Because these texts bypass hostString, the host must not release them even when
        // copyStrings is set: they are the record's own characters and vanish with it when
        // onMessage returns.
        auto* r = payload<MessageSentData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " msgId:" << r->msgId << " success:" << int(r->success));
        deliver(
            id, callbacks.messageSentState,
            [&](Handler& h) { h.onMessageSentState(r->msgId, r->success, r->response.c_str()); },
            [&](MessageSentStateCallback cb) { cb(r->msgId, r->success, r->response.c_str()); });
        return true;
    }
    case Id::messageIncoming: {
        auto* r = payload<MessageReceivedData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " accId:" << r->accId << " msgId:" << r->msgId);
        deliver(
            id, callbacks.messageIncoming,
            [&](Handler& h) { h.onMessageIncoming(r->msgId, r->accId, r->from.c_str(), r->body.c_str()); },
            [&](MessageIncomingCallback cb) { cb(r->msgId, r->accId, r->from.c_str(), r->body.c_str()); });
        return true;
    }
    case Id::sipNotify: {
        auto* r = payload<SipNotifyData>(data);
        if (!r)
            return false;
        ORVN_LOG(LogLevel::Warning, "Callback:" << n << " accId:" << r->accId);
        // Event name and body follow the same rule as the pager texts: they are borrowed for the
        // length of the call, whatever copyStrings says.
        deliver(
            id, callbacks.sipNotify,
            [&](Handler& h) { h.onSipNotify(r->accId, r->event.c_str(), r->body.c_str()); },
            [&](SipNotifyCallback cb) { cb(r->accId, r->event.c_str(), r->body.c_str()); });
        return true;
    }
    case Id::vuMeterLevel: {
        auto* r = payload<VuMeterData>(data);
        if (!r)
            return false;
        deliver(
            id, callbacks.vuMeterLevel, [&](Handler& h) { h.onVuMeterLevel(r->micLevel, r->spkLevel); },
            [&](VuMeterLevelCallback cb) { cb(r->micLevel, r->spkLevel); });
        return true;
    }
    // Reached by ids above 22 that have no case. A new event id needs a case here, or its messages
    // are dropped with only the warning in onMessage.
    default: return false;
    }
}

} // namespace Orvane
