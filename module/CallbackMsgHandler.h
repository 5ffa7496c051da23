#pragma once
// The only code that calls the host. It runs on the callback thread and
// handles that thread's messages: setter messages store the host's C
// callbacks or its event-handler object, event messages go through the
// module's bookkeeping and are then delivered, to the event handler when one
// is set, else to the event's C callback. Because setters travel on the same
// queue as events, the callbacks are written and read on this thread only and
// need no lock, and a callback applies to every event posted after its setter.

#include "CallbackBookkeeping.h"
#include "CallbackMsgId.h"
#include "orvane.h"
#include "orvn_rtc/messagehandler.h"

#include <cstdint>
#include <string>

namespace Orvane {

class CallbackMsgHandler final : public orvn_rtc::MessageHandler {
public:
    // copyStrings: the registration, subscription, network and call texts
    // are handed out as copies that the host releases with freeHostString.
    CallbackMsgHandler(CallbackBookkeeping& module, bool copyStrings);

    // Handles one message and deletes its payload, on every path. Nothing
    // thrown by the host or the bookkeeping leaves it.
    void onMessage(orvn_rtc::Message& msg) noexcept override;

    bool copiesStrings() const noexcept { return copyStrings; }

    // Releases a text that a dispatcher copied for the host. Only for copies:
    // the caller knows whether copies were handed out.
    static void releaseHostCopy(const char* text) noexcept;

private:
    struct HostCallbacks {
        DevicesAudioChangedCallback devicesAudioChanged = nullptr;
        SubscriptionStateCallback subscriptionState = nullptr;
        AccountRegStateCallback accountRegState = nullptr;
        NetworkStateCallback networkState = nullptr;
        PlayerStateCallback playerState = nullptr;
        RingerStateCallback ringerState = nullptr;
        CallIncomingCallback callIncoming = nullptr;
        CallConnectedCallback callConnected = nullptr;
        CallTerminatedCallback callTerminated = nullptr;
        CallProceedingCallback callProceeding = nullptr;
        CallTransferredCallback callTransferred = nullptr;
        CallRedirectedCallback callRedirected = nullptr;
        CallDtmfReceivedCallback callDtmfReceived = nullptr;
        CallSwitchedCallback callSwitched = nullptr;
        CallHeldCallback callHeld = nullptr;
        CallVideoUpgradedCallback callVideoUpgraded = nullptr;
        CallVideoUpgradeRequestedCallback callVideoUpgradeRequested = nullptr;
        MessageSentStateCallback messageSentState = nullptr;
        MessageIncomingCallback messageIncoming = nullptr;
        SipNotifyCallback sipNotify = nullptr;
        VuMeterLevelCallback vuMeterLevel = nullptr;
    };

    // False when the id has no case or its payload is not of the id's type.
    bool handle(uint32_t id, orvn_rtc::MessageData* data);
    bool handleSetter(CallbackMsgId id, orvn_rtc::MessageData* data);
    bool handleEvent(CallbackMsgId id, orvn_rtc::MessageData* data);
    void setEventHandler(IOrvaneEventHandler* handler);

    // Calls the host through toHandler when an event handler is set, else
    // through toCallback when that C callback is set. Anything the host
    // throws is logged and swallowed.
    template <class Callback, class ToHandler, class ToCallback>
    void deliver(CallbackMsgId id, Callback callback, ToHandler&& toHandler, ToCallback&& toCallback);

    // The text for the host: a copy it owns when copyStrings, else the
    // record's own characters.
    const char* hostString(const std::string& text) const;

    CallbackBookkeeping& module;
    const bool copyStrings;
    HostCallbacks callbacks;
    IOrvaneEventHandler* eventHandler = nullptr; // not owned
};

} // namespace Orvane
