#pragma once
// Ids of the messages of the callback thread: setter messages (0 to 22) carry
// one host callback or the event handler, event messages (30 to 103) one
// event record.

#include <cstdint>

namespace Orvane {

enum class CallbackMsgId : uint32_t {
    // Setters: the payload is the pointer being set (null clears).
    setDevicesAudioChanged = 0,
    setAccountRegState = 1,
    setSubscriptionState = 2,
    setNetworkState = 3,
    setPlayerState = 4,
    setRingerState = 5,
    setCallProceeding = 6,
    setCallTerminated = 7,
    setCallConnected = 8,
    setCallIncoming = 9,
    setCallDtmfReceived = 10,
    setCallTransferred = 11,
    setCallRedirected = 12,
    setCallSwitched = 13,
    setCallHeld = 14,
    setEventHandler = 15,
    setMessageSentState = 17,
    setMessageIncoming = 18,
    setSipNotify = 19,
    setVuMeterLevel = 20,
    setCallVideoUpgraded = 21,
    setCallVideoUpgradeRequested = 22,

    // Events: the payload is the record named in the comment.
    regState = 30,           // RegStateData
    networkChange = 31,      // NetworkChangeData
    netMonitor = 32,         // NetMonitorData
    playerState = 33,        // PlayerStateData
    ringerState = 34,        // RingerStateData
    reserved35 = 35,         // no payload; never posted
    reserved36 = 36,         // no payload; never posted
    reserved37 = 37,         // no payload; never posted
    subscriptionState = 38,  // SubscriptionStateData
    callIncoming = 40,       // CallIncomingData
    callConnected = 41,      // CallConnectedData
    callTerminated = 42,     // CallTerminatedData
    callProceeding = 43,     // CallProceedingData
    callDtmfReceived = 44,   // CallDtmfReceivedData
    callTransferred = 45,    // CallTrasferredData
    firstRtpPacket = 46,     // CallIdData
    callSwitched = 47,       // CallIdData
    callHeld = 48,           // CallHeldData
    inviteTimeout = 49,      // CallIdData
    callRedirected = 50,     // CallRedirectData
    callVideoUpgraded = 51,  // CallVideoUpgradeData
    callVideoUpgradeRequested = 52, // CallIdData
    devicesAudioChanged = 70, // int32_t, always 1
    transportCreated = 71,   // TransportData
    messageSentState = 100,  // MessageSentData
    messageIncoming = 101,   // MessageReceivedData
    sipNotify = 102,         // SipNotifyData
    vuMeterLevel = 103,      // VuMeterData
};

constexpr uint32_t toWire(CallbackMsgId id) noexcept
{
    return static_cast<uint32_t>(id);
}

} // namespace Orvane
