#pragma once
// The one module object of the process: the call frame of every operation
// (argument tests, the module mutex, the initialisation test) and the small
// operations that need no running system.

#include "SettingsRecords.h"
#include "orvane.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {

// Message ids of the callback setters on the callback thread.
enum class CallbackSetterId : int32_t {
    devicesAudioChanged = 0,
    accountRegState = 1,
    subscriptionState = 2,
    networkState = 3,
    playerState = 4,
    ringerState = 5,
    callProceeding = 6,
    callTerminated = 7,
    callConnected = 8,
    callIncoming = 9,
    callDtmfReceived = 10,
    callTransferred = 11,
    callRedirected = 12,
    callSwitched = 13,
    callHeld = 14,
    eventHandler = 15,
    messageSentState = 17,
    messageIncoming = 18,
    sipNotify = 19,
    vuMeterLevel = 20,
    callVideoUpgraded = 21,
    callVideoUpgradeRequested = 22,
};

class OrvaneModule final : public IOrvaneModule {
public:
    OrvaneModule() = default;
    ~OrvaneModule() override;
    OrvaneModule(const OrvaneModule&) = delete;
    OrvaneModule& operator=(const OrvaneModule&) = delete;

    int32_t initialize(IniData* settings) noexcept override;
    int32_t unInitialize() noexcept override;
    uint8_t isInitialized() noexcept override;
    const char* homeFolder() noexcept override;
    const char* version() noexcept override;
    int32_t versionCode() noexcept override;
    uint8_t zipLogFile() noexcept override;
    void reserved1() noexcept override;
    int32_t reserved2() noexcept override;
    void writeLog(const char* text) noexcept override;
    void reserved3() noexcept override;
    void reserved4() noexcept override;

    int32_t accAdd(AccData* account, uint32_t* accId) noexcept override;
    int32_t accUpdate(AccData* account, uint32_t accId) noexcept override;
    int32_t accGetRegState(uint32_t accId, uint8_t* regState) noexcept override;
    int32_t accRegister(uint32_t accId, uint32_t expireSeconds) noexcept override;
    int32_t accUnRegister(uint32_t accId) noexcept override;
    int32_t accDelete(uint32_t accId) noexcept override;

    int32_t invite(DestData* destination, uint32_t* callId) noexcept override;
    int32_t reject(uint32_t callId, uint16_t statusCode) noexcept override;
    int32_t accept(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t hold(uint32_t callId) noexcept override;
    int32_t getHoldState(uint32_t callId, uint8_t* holdState) noexcept override;
    int32_t getVideoState(uint32_t callId, uint8_t* hasVideo) noexcept override;
    int32_t muteMic(uint32_t callId, uint8_t mute) noexcept override;
    int32_t muteCam(uint32_t callId, uint8_t mute) noexcept override;
    int32_t sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                     uint8_t method) noexcept override;
    int32_t playFile(uint32_t callId, const char* mp3Path, uint8_t loop, uint32_t* playerId) noexcept override;
    int32_t stopPlayFile(uint32_t playerId) noexcept override;
    int32_t recordFile(uint32_t callId, const char* mp3Path) noexcept override;
    int32_t stopRecordFile(uint32_t callId) noexcept override;
    int32_t transferBlind(uint32_t callId, const char* extension) noexcept override;
    int32_t transferAttended(uint32_t callId, uint32_t destCallId) noexcept override;
    int32_t setVideoRenderer(uint32_t callId, void* target, uint8_t window) noexcept override;
    int32_t acceptVideoUpgrade(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t upgradeToVideo(uint32_t callId, uint8_t withVideo) noexcept override;
    int32_t renegotiate(uint32_t callId) noexcept override;
    int32_t bye(uint32_t callId) noexcept override;
    int32_t getSipHeader(uint32_t callId, const char* headerName, char* buffer, uint32_t* length) noexcept override;
    int32_t getNonce(uint32_t callId, char* buffer, uint32_t* length) noexcept override;
    int32_t getStats(uint32_t callId, char* buffer, uint32_t* length) noexcept override;
    int32_t stopRingtone() noexcept override;
    int32_t switchToCall(uint32_t callId) noexcept override;
    int32_t makeConference() noexcept override;

    int32_t subscriptionCreate(SubscrData* subscription, uint32_t* subscrId) noexcept override;
    int32_t subscriptionDestroy(uint32_t subscrId) noexcept override;
    int32_t messageSend(MsgData* message, uint32_t* msgId) noexcept override;

    int32_t getPlayoutDevices(int32_t* count) noexcept override;
    int32_t getRecordingDevices(int32_t* count) noexcept override;
    int32_t getVideoDevices(int32_t* count) noexcept override;
    int32_t getPlayoutDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                             uint32_t idSize) noexcept override;
    int32_t getRecordingDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                               uint32_t idSize) noexcept override;
    int32_t getVideoDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                           uint32_t idSize) noexcept override;
    int32_t setPlayoutDevice(uint16_t index) noexcept override;
    int32_t setRecordingDevice(uint16_t index) noexcept override;
    int32_t setVideoDevice(uint16_t index) noexcept override;
    int32_t setVideoParams(VdoData* params) noexcept override;

    int32_t callbackSetDevicesAudioChanged(DevicesAudioChangedCallback callback) noexcept override;
    int32_t callbackSetSubscriptionState(SubscriptionStateCallback callback) noexcept override;
    int32_t callbackSetAccountRegState(AccountRegStateCallback callback) noexcept override;
    int32_t callbackSetNetworkState(NetworkStateCallback callback) noexcept override;
    int32_t callbackSetPlayerState(PlayerStateCallback callback) noexcept override;
    int32_t callbackSetRingerState(RingerStateCallback callback) noexcept override;
    int32_t callbackSetCallIncoming(CallIncomingCallback callback) noexcept override;
    int32_t callbackSetCallConnected(CallConnectedCallback callback) noexcept override;
    int32_t callbackSetCallTerminated(CallTerminatedCallback callback) noexcept override;
    int32_t callbackSetCallProceeding(CallProceedingCallback callback) noexcept override;
    int32_t callbackSetCallDtmfReceived(CallDtmfReceivedCallback callback) noexcept override;
    int32_t callbackSetCallTransferred(CallTransferredCallback callback) noexcept override;
    int32_t callbackSetCallRedirected(CallRedirectedCallback callback) noexcept override;
    int32_t callbackSetCallVideoUpgradeRequested(CallVideoUpgradeRequestedCallback callback) noexcept override;
    int32_t callbackSetCallVideoUpgraded(CallVideoUpgradedCallback callback) noexcept override;
    int32_t callbackSetCallSwitched(CallSwitchedCallback callback) noexcept override;
    int32_t callbackSetCallHeld(CallHeldCallback callback) noexcept override;
    int32_t callbackSetMessageSentState(MessageSentStateCallback callback) noexcept override;
    int32_t callbackSetMessageIncoming(MessageIncomingCallback callback) noexcept override;
    int32_t callbackSetSipNotify(SipNotifyCallback callback) noexcept override;
    int32_t callbackSetVuMeterLevel(VuMeterLevelCallback callback) noexcept override;
    int32_t callbackSetEventHandler(IOrvaneEventHandler* handler) noexcept override;

    void freeHostString(const char* text) noexcept override;

    // Test seam: runs inside every locked frame, with the mutex held, before
    // the state tests; it may throw. nullptr removes it.
    using FrameProbe = void (*)();
    static void setFrameProbe(FrameProbe probe) noexcept;

private:
    // The module counts as initialised exactly while its callback thread
    // runs. Start cannot bring the system up yet, so that is never the case.
    bool initialized() const noexcept { return false; }

    // Takes the mutex, answers -1001 when not initialised, else runs work.
    template <class Work>
    int32_t lockedFrame(const char* where, Work&& work) noexcept;
    // The same frame for an operation whose work is not available yet.
    int32_t lockedFrame(const char* where) noexcept;
    // Frame of the text queries that answer -1040 with length 0 while there
    // is no call registry.
    int32_t textQueryFrame(const char* where, uint32_t* length) noexcept;
    // Frame of the device-name queries.
    int32_t deviceNameFrame(const char* where, char* name, uint32_t nameSize, char* id, uint32_t idSize) noexcept;
    // Frame of the device-count queries.
    int32_t deviceCountFrame(const char* where, int32_t* count) noexcept;

    // where: the setter's own name, for the exception line.
    template <class Pointer>
    int32_t callbackSet(const char* where, CallbackSetterId id, Pointer pointer) noexcept;

    // Fills the version text once. Start passes its brand so the first start
    // names the version; before any start the brand is "orvane".
    const char* versionFor(const std::string& brand) noexcept;

    std::unique_ptr<IniData> iniData; // settings of the last start
    std::mutex mutex;                 // the module mutex, not recursive
    std::atomic<bool> shuttingDown{false};
};

} // namespace Orvane
